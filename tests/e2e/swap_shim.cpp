// Preloaded into the engine by replace_e2e_test: changes the input file at the
// moment the engine starts writing its replacement, which is after the input
// was read and before it is replaced, just before the replacement is renamed
// to (or exchanged with) the input's name, after the engine's last look at
// the input, or just after it took its name, so the tests see that moment
// without depending on timing. Configured by the environment:
//   VELTO_SWAP        "rename" (rename SOURCE over TARGET), "rewrite" (write
//                     SOURCE's bytes into TARGET in place), "rewrite-keep-times"
//                     (the same, then TARGET's access and modification times
//                     put back, as `touch -r` would), "hold-open" (open TARGET
//                     for writing and keep it open; when the engine exits,
//                     write SOURCE's bytes through that descriptor, as an
//                     editor saves into the file it opened), "symlink"
//                     (replace TARGET by a link to SOURCE; a folder TARGET is
//                     first moved aside to TARGET.moved), "append-only-folder"
//                     (give TARGET's folder the append-only attribute; root)
//                     or "no-space" (that file is not created: the disk is
//                     full, ENOSPC)
//   VELTO_SWAP_TARGET the engine's input file
//   VELTO_SWAP_SOURCE the other file
//   VELTO_SWAP_AT     on which of the files the engine creates with names
//                     starting ".velto-" to act, counting from 1 (default 1)
//   VELTO_SWAP_ON     "create" (default): when that file is created;
//                     "before-rename": just before it is renamed to its name
//                     or exchanged with it; "rename": just after that;
//                     "before-time": just before the engine sets a file's
//                     times through its descriptor (VELTO_SWAP_AT counts
//                     those)
//   VELTO_SWAP_THEN   a second change, made once just before the next rename
//                     or exchange of a ".velto-" file after the first change
//                     (the exchange that gives a save its name back, when
//                     the first was a save just before the exchange): one of
//                     VELTO_SWAP's changes from "rename" to
//                     "append-only-folder", with VELTO_SWAP_THEN_SOURCE as
//                     the other file, or "away" (TARGET renamed to
//                     TARGET.moved)
//   VELTO_SWAP_WITHOUT what the file system lacks, always, whatever else is
//                     set: "exchange" (every exchange of two names fails with
//                     EINVAL), "lease" (every lease is refused with EINVAL),
//                     or both, separated by a comma
// It acts once, and a second time with VELTO_SWAP_THEN.
//
// A program that opens TARGET for writing while the engine holds a read lease
// on it waits until the engine lets go. Here that program is the engine's own
// process, so such an open is first tried without waiting; when it would wait,
// the engine has been told to let go, and a thread finishes the open (of the
// file the name gave at that moment) and the change once it may, while the
// engine goes on. The process waits for that thread when it exits.
#include <atomic>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> seen{0};
std::atomic<bool> first_made{false}, second_made{false};

bool is_replace_temporary(const char* path) {
    const char* slash = strrchr(path, '/');
    return strncmp(slash ? slash + 1 : path, ".velto-", 7) == 0;
}

// Writes the whole file `from` into the descriptor `out`, from its start.
void copy_into_descriptor(const char* from, int out) {
    char buffer[1 << 16];
    const int in = open(from, O_RDONLY);
    ssize_t n = 0;
    off_t at = 0;
    while (in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
        if (pwrite(out, buffer, size_t(n), at) != n) break;
        at += n;
    }
    if (in >= 0) close(in);
}

// What happens to TARGET once it is open for writing.
struct writer_task {
    int fd = -1;
    char source[4096] = {};
    bool keep_open = false;       // "hold-open": the bytes go in when the process exits
    bool put_times_back = false;  // "rewrite-keep-times"
    struct timespec times[2] = {};
};

writer_task task;
pthread_t waiting_writer;
bool writer_waiting = false;
int path_fd = -1;  // the file TARGET named when the open had to wait

void finish_task() {
    if (task.keep_open) return;
    copy_into_descriptor(task.source, task.fd);
    // The system call itself: the engine's setting of times is watched below.
    if (task.put_times_back) (void)syscall(SYS_utimensat, task.fd, nullptr, task.times, 0);
    close(task.fd);
    task.fd = -1;
}

void* open_when_let_go(void*) {
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd);
    task.fd = open(proc_path, O_WRONLY | (task.keep_open ? 0 : O_TRUNC));
    close(path_fd);
    if (task.fd >= 0) finish_task();
    return nullptr;
}

// When the engine exits: the waiting open has finished, and a file held
// open gets the save.
void finish_writers() {
    if (writer_waiting) (void)pthread_join(waiting_writer, nullptr);
    writer_waiting = false;
    if (task.keep_open && task.fd >= 0) {
        (void)ftruncate(task.fd, 0);
        copy_into_descriptor(task.source, task.fd);
        close(task.fd);
        task.fd = -1;
    }
}

// Opens `target` for writing and does `task` with it: now, or, when the open
// would wait for the engine's lease, on a thread once the engine lets go.
void write_when_open(const char* target) {
    path_fd = open(target, O_PATH | O_CLOEXEC);
    if (path_fd < 0) return;
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd);
    task.fd = open(proc_path, O_WRONLY | O_NONBLOCK | (task.keep_open ? 0 : O_TRUNC));
    atexit(finish_writers);
    if (task.fd < 0 && errno == EWOULDBLOCK) {
        writer_waiting = pthread_create(&waiting_writer, nullptr, open_when_let_go, nullptr) == 0;
        return;
    }
    close(path_fd);
    if (task.fd >= 0) finish_task();
}

void start_writer(const char* target, const char* source, bool keep_open, bool put_times_back) {
    if (writer_waiting || task.fd >= 0) return;  // one writer at a time
    snprintf(task.source, sizeof task.source, "%s", source);
    task.keep_open = keep_open;
    task.put_times_back = false;
    if (put_times_back) {
        struct stat before;
        if (stat(target, &before) != 0) return;
        task.times[0] = before.st_atim;
        task.times[1] = before.st_mtim;
        task.put_times_back = true;
    }
    write_when_open(target);
}

// The folder holding `path` gets the append-only attribute.
void make_folder_append_only(const char* path) {
    char folder[4096];
    const char* slash = strrchr(path, '/');
    const size_t length = slash ? size_t(slash - path) : 0;
    if (!slash || length == 0 || length >= sizeof folder) return;
    memcpy(folder, path, length);
    folder[length] = '\0';
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_APPEND_FL;
        (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
}

bool acts_on(const char* moment) {
    const char* on = getenv("VELTO_SWAP_ON");
    return strcmp(on && *on ? on : "create", moment) == 0;
}

// Changes `target` as `mode` says, with `source` as the other file.
void make_change(const char* mode, const char* target, const char* source) {
    if (strcmp(mode, "rename") == 0) {
        (void)rename(source, target);
    } else if (strcmp(mode, "rewrite") == 0) {
        start_writer(target, source, false, false);
    } else if (strcmp(mode, "rewrite-keep-times") == 0) {
        start_writer(target, source, false, true);
    } else if (strcmp(mode, "hold-open") == 0) {
        start_writer(target, source, true, false);
    } else if (strcmp(mode, "symlink") == 0) {
        if (unlink(target) != 0 && errno == EISDIR) {
            char moved[4096];
            snprintf(moved, sizeof moved, "%s.moved", target);
            (void)rename(target, moved);
        }
        (void)symlink(source, target);
    } else if (strcmp(mode, "away") == 0) {
        char moved[4096];
        snprintf(moved, sizeof moved, "%s.moved", target);
        (void)rename(target, moved);
    } else if (strcmp(mode, "append-only-folder") == 0) {
        make_folder_append_only(target);
    }
}

// Acts on the chosen temporary at `moment` ("create", "before-rename",
// "rename"), or with no temporary (nullptr) on the chosen setting of file
// times ("before-time"); false when its creation is to fail.
bool change_input(const char* temporary, const char* moment) {
    if ((temporary && !is_replace_temporary(temporary)) || !acts_on(moment)) return true;
    const char* at = getenv("VELTO_SWAP_AT");
    if (++seen != (at ? atoi(at) : 1)) return true;
    const char* mode = getenv("VELTO_SWAP");
    const char* target = getenv("VELTO_SWAP_TARGET");
    const char* source = getenv("VELTO_SWAP_SOURCE");
    if (!mode || !target || !source) return true;
    if (strcmp(mode, "no-space") == 0) return false;
    make_change(mode, target, source);
    first_made = true;
    return true;
}

// Makes the second change before a rename or exchange of `temporary` that
// comes after the first change.
void change_input_again(const char* temporary) {
    const char* mode = getenv("VELTO_SWAP_THEN");
    const char* target = getenv("VELTO_SWAP_TARGET");
    const char* source = getenv("VELTO_SWAP_THEN_SOURCE");
    if (!mode || !*mode || !target || !is_replace_temporary(temporary) || !first_made || second_made.exchange(true))
        return;
    make_change(mode, target, source ? source : "");
}

using openat_fn = int (*)(int, const char*, int, ...);
openat_fn real_openat = nullptr;
using renameat_fn = int (*)(int, const char*, int, const char*);
renameat_fn real_renameat = nullptr;
using renameat2_fn = int (*)(int, const char*, int, const char*, unsigned);
renameat2_fn real_renameat2 = nullptr;
using futimens_fn = int (*)(int, const struct timespec*);
futimens_fn real_futimens = nullptr;
using fcntl_fn = int (*)(int, int, ...);
fcntl_fn real_fcntl = nullptr;

// The file system lacks `what` ("exchange" or "lease").
bool lacks(const char* what) {
    const char* without = getenv("VELTO_SWAP_WITHOUT");
    return without && strstr(without, what) != nullptr;
}

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    if ((flags & O_CREAT) && !change_input(path, "create")) {
        errno = ENOSPC;
        return -1;
    }
    if (!real_openat) real_openat = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, "openat"));
    return real_openat(dirfd, path, flags, mode);
}

// The same function under its large-file name (one and the same on 64-bit).
extern "C" int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int renameat(int from_fd, const char* from, int to_fd, const char* to) {
    if (!real_renameat) real_renameat = reinterpret_cast<renameat_fn>(dlsym(RTLD_NEXT, "renameat"));
    change_input_again(from);
    (void)change_input(from, "before-rename");
    const int result = real_renameat(from_fd, from, to_fd, to);
    if (result == 0) {
        const int saved = errno;
        (void)change_input(from, "rename");
        errno = saved;
    }
    return result;
}

extern "C" int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
    if (!real_renameat2) real_renameat2 = reinterpret_cast<renameat2_fn>(dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) && lacks("exchange")) {
        errno = EINVAL;
        return -1;
    }
    change_input_again(from);
    (void)change_input(from, "before-rename");
    const int result = real_renameat2(from_fd, from, to_fd, to, flags);
    if (result == 0) {
        const int saved = errno;
        (void)change_input(from, "rename");
        errno = saved;
    }
    return result;
}

extern "C" int futimens(int fd, const struct timespec times[2]) {
    if (!real_futimens) real_futimens = reinterpret_cast<futimens_fn>(dlsym(RTLD_NEXT, "futimens"));
    (void)change_input(nullptr, "before-time");
    return real_futimens(fd, times);
}

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);  // every argument of fcntl fits in a pointer
    va_end(args);
    if (!real_fcntl) real_fcntl = reinterpret_cast<fcntl_fn>(dlsym(RTLD_NEXT, "fcntl"));
    if (cmd == F_SETLEASE && reinterpret_cast<intptr_t>(arg) != F_UNLCK && lacks("lease")) {
        errno = EINVAL;
        return -1;
    }
    return real_fcntl(fd, cmd, arg);
}

// The same function under its large-file name (one and the same on 64-bit).
extern "C" int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));
