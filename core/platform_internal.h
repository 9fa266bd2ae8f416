// Shared by the source files of the platform layer only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/platform.h"

// Some write permission bit is set. access() says yes to root even for a file
// or folder marked read-only, so the bits are looked at too.
bool has_write_bit(mode_t mode);

// The file or folder open as `fd` carries the append-only or the immutable
// attribute. In such a folder, or over such a file, a rename is refused even
// to root, and in an append-only folder so is removing a file: a temporary
// made there could neither take the name nor go away. A file system without
// these attributes has none.
bool append_only_or_immutable(int fd);

// A read lease refused with `error` on a file system of type `fs_type`
// (statfs's f_type) says that another descriptor has the file open for
// writing. NFS and SMB clients grant a lease only while their server has
// handed them a delegation or oplock for the file and refuse it with EAGAIN
// otherwise, the error that elsewhere means a writer: there it says nothing
// of other programs, and the replace goes on with its other checks.
bool lease_refused_for_a_writer(int error, unsigned long fs_type);

// Writes all bytes, retrying short writes and interrupted calls.
bool write_all(int fd, const void* data, size_t size);

// The times for utimensat/futimens: access time now, modification time
// `mtime`.
void times_now_and_modified(const file_time& mtime, struct timespec times[2]);

// The modification time of a status.
file_time mtime_of(const struct stat& st);

// The file_info of a status (lstat's, stat's or fstat's).
file_info info_of(const struct stat& st);

// Opens a folder for the *at calls (platform_input.cpp), with `extra_flags`
// such as O_NOFOLLOW. A folder that may be written but not listed (mode -wx)
// is opened as a bare handle, which serves every *at call but cannot be
// flushed.
int open_folder(const std::string& folder, int extra_flags);
// The same relative to the folder open as `at` (or AT_FDCWD).
int open_folder_at(int at, const std::string& folder, int extra_flags);

// Live temporary files (platform_temp.cpp): every temporary file the engine
// makes is entered in a fixed table when it is created and taken out when it
// is removed or renamed into place. A handler for SIGINT, SIGTERM and SIGHUP
// removes the files still in the table with async-signal-safe calls only, then
// ends the process by the same signal, so its exit status stays honest. It
// first waits for creations under way to enter their files, and no file is
// created after it has begun.

// Creates a new file named `prefix` and six random characters in the folder
// open as `folder_fd` (O_CREAT | O_EXCL, never following a link), opened for
// reading and writing, and enters it in the table. When `lookup_folder` is
// not empty, remove_temp_file finds the file by that folder joined with its
// name; otherwise only by its slot.
// Returns the descriptor, its name and its slot, or -1 when no file could be
// made, the table is full or the process is ending on a signal.
int create_live_temp(int folder_fd, const char* prefix, mode_t mode, const std::string& lookup_folder,
                     std::string& name, int& slot);

// Takes a file out of the table without removing it (it was removed, or
// renamed into place).
void forget_live_temp(int slot);

// While one lives, no sweep of the table runs: the cleanup signals are
// blocked on this thread, the table is locked, and the thread counts as a
// creation under way, so a handler on another thread waits until it ends and
// then finds every live file as it was left. Lets a temporary's name hold
// something else for a moment (an exchange of names) without a sweep ever
// removing that. Nothing may allocate or take the table's lock meanwhile.
class sweep_held_off {
public:
    sweep_held_off();
    ~sweep_held_off();
    sweep_held_off(const sweep_held_off&) = delete;
    sweep_held_off& operator=(const sweep_held_off&) = delete;

    // The process is ending on a signal: make or change no file.
    bool closing() const;
    // Takes a file out of the table without removing it.
    void forget(int slot);
    // Removes the file of the slot (emptied where its folder refuses the
    // removal) and takes it out of the table.
    void remove(int slot);

private:
    sigset_t previous_mask_;
};

// The slot of the live file found by `path`, or -1.
int find_live_temp(const std::string& path);
