// The held input of a pipeline, whole-file reads and the safe replace.
//
// A file is resolved once and opened relative to its folder without following
// a link; both descriptors stay open while the pipeline runs. Every later read
// of the same path on that thread comes from the held descriptor, and the
// replace works inside the held folder: the new bytes go to a temporary file
// there, get the original's metadata, are flushed, and take the name only
// while that name still names the file that was read, checked before and,
// since the names are exchanged, once more after, down to its bytes. A read
// lease held across the exchange turns away a file that another program has
// open for writing, and shows one that a program begins to open for writing
// meanwhile. So a file saved again during the run, or a link swapped in to
// point elsewhere, is left alone instead of being overwritten with the old
// image. The files of the data folder are written relative to their opened
// folder as well, and a link in place of one is replaced by the rename, never
// followed.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "core/platform.h"
#include "core/platform_internal.h"

struct held_file {
    std::string path;  // as the pipeline names it
    int folder_fd = -1;
    std::string name;  // inside the folder
    int fd = -1;
    struct stat identity {};  // of the file as read (after a replace: the new file)
    file_info opened;
    bool replaced = false;
    // The bytes of the first whole read (after a replace: those written). A
    // later read that finds other bytes means the file was written meanwhile.
    std::vector<uint8_t> contents;
    bool contents_known = false;
    bool read_other_bytes = false;

    held_file() = default;
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    ~held_file() {
        if (fd >= 0) ::close(fd);
        if (folder_fd >= 0) ::close(folder_fd);
    }
};

namespace {

thread_local held_file* thread_held = nullptr;

held_file* held_for(const std::string& path) {
    return thread_held && thread_held->path == path ? thread_held : nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Size, modification time and change time as they were. The change time
// catches a write whose modification time was put back afterwards (touch -r),
// since no program can set it back. Reading the file leaves it alone.
bool same_contents_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// Opens the file `h.name` inside the folder open as `h.folder_fd` without
// following a link. The status is read before opening so that a FIFO or
// device is never opened.
bool open_in_held_folder(const std::string& path, held_file& h) {
    struct stat named {};
    if (::fstatat(h.folder_fd, h.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return false;
    h.fd = ::openat(h.folder_fd, h.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (h.fd < 0) return false;
    if (::fstat(h.fd, &h.identity) != 0 || !S_ISREG(h.identity.st_mode) || !same_file(named, h.identity))
        return false;
    h.opened = info_of(h.identity);
    h.path = path;
    return true;
}

// Resolves `path` (links followed), opens its folder and then the file inside
// it without following a link.
bool open_held(const std::string& path, held_file& h) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string target(resolved);
    std::free(resolved);
    const size_t slash = target.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == target.size()) return false;
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    h.name = target.substr(slash + 1);

    // realpath gave a path without links; one here now was swapped in.
    h.folder_fd = open_folder(folder, O_NOFOLLOW);
    return h.folder_fd >= 0 && open_in_held_folder(path, h);
}

// The file or folder with status `st` is the one listed (or nothing was).
bool is_listed(const struct stat& st, const listed_identity& listed) {
    return !listed.known ||
           (static_cast<uint64_t>(st.st_dev) == listed.device && static_cast<uint64_t>(st.st_ino) == listed.inode);
}

// Opens an entry met in the walk of the folder named by the first
// `root_length` characters of `path`: that folder as it was named (a link
// the user gave is followed), then each further name relative to the folder
// before it, never following a link. A link put in place of the entry or of
// one of its sub-folders after the walk listed them is not followed, and a
// walked folder whose name now leads to another folder (`listed`) is not
// opened further.
bool open_walked(const std::string& path, size_t root_length, const listed_identity& listed, held_file& h) {
    if (root_length >= path.size()) return false;
    std::vector<std::string> names;
    for (size_t at = root_length; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (names.empty()) return false;
    int folder_fd = open_folder(path.substr(0, root_length), 0);
    struct stat root {};
    if (folder_fd >= 0 && (::fstat(folder_fd, &root) != 0 || !is_listed(root, listed))) {
        ::close(folder_fd);
        folder_fd = -1;
    }
    for (size_t i = 0; i + 1 < names.size() && folder_fd >= 0; ++i) {
        const int inner = open_folder_at(folder_fd, names[i], O_NOFOLLOW);
        ::close(folder_fd);
        folder_fd = inner;
    }
    if (folder_fd < 0) return false;
    h.folder_fd = folder_fd;
    h.name = names.back();
    return open_in_held_folder(path, h);
}

// The name in the held folder still names the file that was read, and that
// file has not been written since, as far as its status and the reads so far
// show.
bool still_the_held_file(const held_file& h) {
    struct stat named {}, now {};
    return !h.read_other_bytes && ::fstatat(h.folder_fd, h.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && same_file(named, h.identity) && same_contents_stamp(named, h.identity) &&
           ::fstat(h.fd, &now) == 0 && same_contents_stamp(now, h.identity);
}

// Reads exactly `size` bytes from the start of `fd`.
bool read_exactly(int fd, size_t size, std::vector<uint8_t>& bytes) {
    try {
        bytes.resize(size);
    } catch (const std::exception&) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keeps the first whole read of the held file, and notes a later one that
// found other bytes. False when there is no memory to keep them.
bool note_whole_read(held_file& h, const std::vector<uint8_t>& bytes) {
    if (h.contents_known) {
        if (bytes != h.contents) h.read_other_bytes = true;
        return true;
    }
    try {
        h.contents = bytes;
    } catch (const std::bad_alloc&) {
        return false;
    }
    h.contents_known = true;
    return true;
}

// The file open as `fd` holds exactly `bytes`, no more. Read in pieces into a
// buffer on the stack: it runs while no signal sweep may, when nothing may
// allocate.
bool holds_exactly(int fd, const std::vector<uint8_t>& bytes) {
    uint8_t piece[1 << 15];
    size_t done = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return done == bytes.size();
        const size_t got = static_cast<size_t>(n);
        if (got > bytes.size() - done || std::memcmp(piece, bytes.data() + done, got) != 0) return false;
        done += got;
    }
}

// Reads the whole regular file at `path`, opened with `extra_flags` added.
// On failure errno says why: the open's error, EINVAL for an entry that is no
// regular file, EIO for a read that fell short.
bool read_named_file(const std::string& path, int extra_flags, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags);
    if (fd < 0) return false;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        error = EINVAL;
    else if (!read_exactly(fd, static_cast<size_t>(st.st_size), bytes))
        error = EIO;
    ::close(fd);
    errno = error;
    return error == 0;
}

constexpr const char* access_acl_name = "system.posix_acl_access";

bool is_copied_attribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.posix_acl_", 17) == 0;
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Copies the user attributes and ACLs of `from` to `to`, and gives `to` no
// access ACL when `from` has none: a new file in a folder with a default ACL
// starts with that folder's entries, which the original never had. A file
// system without extended attributes is no failure; any other error is.
bool copy_extended_attributes(int from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t needed = ::flistxattr(from, nullptr, 0);
        if (needed < 0) return unsupported(errno);
        if (needed == 0) break;
        names.resize(static_cast<size_t>(needed));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return unsupported(errno);  // ERANGE: the list grew meanwhile
    }
    bool copied_access_acl = false;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!is_copied_attribute(name)) continue;
        ssize_t got = -1;
        do {
            const ssize_t needed = ::fgetxattr(from, name, nullptr, 0);
            if (needed < 0) break;
            value.resize(static_cast<size_t>(needed));
            got = ::fgetxattr(from, name, value.data(), value.size());
        } while (got < 0 && errno == ERANGE);
        if (got < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0 && !unsupported(errno))
            return false;
        if (std::strcmp(name, access_acl_name) == 0) copied_access_acl = true;
    }
    // The permission bits set afterwards are then the whole of the access rights.
    return copied_access_acl || ::fremovexattr(to, access_acl_name) == 0 || errno == ENODATA ||
           unsupported(errno);
}

// Gives `fd` the owner and group of `original` where the system allows it:
// both as root, the group alone for an owner who is a member of it.
void keep_owner(int fd, const struct stat& original) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || (now.st_uid == original.st_uid && now.st_gid == original.st_gid)) return;
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
}

// Removes a temporary file that did not take its name. A folder that became
// append-only after the check refuses this as it refused the rename; the
// temporary then stays, emptied, so that no copy of the image is left in it.
void discard_temp(int folder_fd, const std::string& temp_name, int fd, int slot) {
    if (::unlinkat(folder_fd, temp_name.c_str(), 0) != 0) (void)::ftruncate(fd, 0);
    forget_live_temp(slot);
}

// A file system without the exchange of two names refuses it with one of these.
bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

}  // namespace

bool lease_refused_for_a_writer(int error, unsigned long fs_type) {
    if (error != EAGAIN) return false;
    switch (fs_type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

namespace {

extern "C" void let_lease_break_pass(int) {}

// A program that opens a leased file for writing, or truncates it, makes the
// kernel signal the lease holder with SIGIO, whose default action ends the
// process. The replace learns of a break by asking (F_GETLEASE), so the
// signal needs no action: SIGIO gets a handler that does nothing, installed
// once and only while SIGIO still has its default action (ignored or handled
// by someone else, it stays so). SA_RESTART lets a call the signal meets on
// any thread go on.
void keep_lease_breaks_harmless() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction old {};
        if (::sigaction(SIGIO, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            return;
        struct sigaction action {};
        action.sa_handler = let_lease_break_pass;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)::sigaction(SIGIO, &action, nullptr);
    });
}

// A read lease on the held file from just before the last look at it until
// its old file is removed or has its name back. The kernel grants it only
// while no descriptor has the file open for writing (nor a writable shared
// mapping): one that does belongs to a program that may still save through
// it, into the file the replace would remove. While it is held, a program
// that opens the file for writing or truncates it waits until it is released
// (or the kernel's lease-break-time has passed), and the lease answers that
// it is being broken. Where it is refused otherwise (a file of another user
// without CAP_LEASE, a file system or system without leases) the replace
// goes on with its other checks.
class read_lease {
public:
    explicit read_lease(int fd) : fd_(fd) {
        keep_lease_breaks_harmless();
        if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0)
            state_ = lease_held;
        else if (refused_for_a_writer(errno))
            state_ = open_for_writing;
    }
    ~read_lease() {
        if (state_ == lease_held) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
    read_lease(const read_lease&) = delete;
    read_lease& operator=(const read_lease&) = delete;

    // Another descriptor has the file open for writing.
    bool busy() const { return state_ == open_for_writing; }
    // Someone has begun to open the file for writing or to truncate it since
    // the lease was taken (or the kernel took the lease back).
    bool broken() const { return state_ == lease_held && ::fcntl(fd_, F_GETLEASE) != F_RDLCK; }

private:
    bool refused_for_a_writer(int error) const {
        struct statfs fs {};
        return ::fstatfs(fd_, &fs) == 0 ? lease_refused_for_a_writer(error, static_cast<unsigned long>(fs.f_type))
                                        : error == EAGAIN;
    }

    int fd_;
    enum { no_lease, lease_held, open_for_writing } state_ = no_lease;
};

// The held file holds exactly the bytes that were read (where a read was
// made) and nobody has begun to open it for writing since the lease was
// taken. Its descriptor is read, so the caller checks first that the file is
// the held one.
bool unchanged_and_unclaimed(const held_file& h, const read_lease& lease) {
    return (!h.contents_known || holds_exactly(h.fd, h.contents)) && !lease.broken();
}

// How the temporary fared in take_held_name.
enum class placement {
    placed,     // it bears the held name; the file that bore it is gone
    displaced,  // the name bore another file; the temporary is no longer live (see take_held_name)
    failed,     // nothing happened; the temporary is still live
};

// The file with status `now` is the one with status `then`, and has not been
// written since: same size and modification time. The change time is not
// compared, since an exchange of names sets it.
bool same_file_as_then(const struct stat& now, const struct stat& then) {
    return S_ISREG(now.st_mode) && same_file(now, then) && now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim);
}

// Puts the live temporary `temp_name` (slot `slot`, status `ours`) in place
// of the held file, under `lease` on it. A save that lands after the last
// check and before the rename would be replaced by the result, so the two
// names are exchanged instead, and the file that then bears the temporary's
// name must be the one that was read, unchanged: same size and modification
// time, the bytes that were read, and nobody opening it for writing. It is
// removed then; another file - a save by rename or in place at that moment -
// is given its name back and the result removed. The name may change again
// before that (a newer save, by rename or in place, or the name renamed
// away): the newest save then keeps or takes the name, no file but our
// unchanged result is ever removed, and a save that does not get the name
// stays under the temporary's name, out of the table. While that name holds a
// file not ours no signal sweep runs, so a sweep never removes a save. Where
// the file system cannot exchange names the temporary is renamed over the
// name after the same checks of the held file, as the last look at it.
//
// The lease is released by the caller after this returns: a program that
// began to open the old file for writing meanwhile then writes into the file
// that has its name again. One that reaches the lease after its last look
// here, just before the old file is removed, still waits for the release and
// then writes into the removed file.
placement take_held_name(const held_file& h, const std::string& temp_name, const struct stat& ours, int slot,
                         const read_lease& lease) {
    sweep_held_off held_off;
    if (held_off.closing()) return placement::failed;
    const int folder = h.folder_fd;
    const char* temp = temp_name.c_str();
    const char* name = h.name.c_str();
    if (::renameat2(folder, temp, folder, name, RENAME_EXCHANGE) != 0) {
        if (!exchange_unsupported(errno) || !unchanged_and_unclaimed(h, lease) ||
            ::renameat(folder, temp, folder, name) != 0)
            return placement::failed;
        held_off.forget(slot);
        return placement::placed;
    }
    struct stat out {};
    if (::fstatat(folder, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && same_file_as_then(out, h.identity) &&
        unchanged_and_unclaimed(h, lease)) {
        held_off.remove(slot);
        return placement::placed;
    }
    // The exchange back is itself the look at what the name holds: a look
    // before it would leave a moment for a newer save to slip in. What comes
    // out under the temporary's name bore the name at that instant.
    if (::renameat2(folder, temp, folder, name, RENAME_EXCHANGE) == 0) {
        if (::fstatat(folder, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && same_file_as_then(out, ours)) {
            held_off.remove(slot);
            return placement::displaced;
        }
        // A newer save had replaced our result or written into it: undoing
        // the exchange gives it the name again and the older save its place.
        (void)::renameat2(folder, temp, folder, name, RENAME_EXCHANGE);
    } else if (errno == ENOENT) {
        // The name was renamed away: the save takes it, unless something has since.
        (void)::renameat2(folder, temp, folder, name, RENAME_NOREPLACE);
    }
    // A folder made append-only refuses every rename: the save stays beside
    // the result.
    held_off.forget(slot);
    return placement::displaced;
}

// A read-only descriptor of the file `name` in the folder open as
// `folder_fd`, which `fd` has open: -1 when the name holds another file now.
int open_reader(int folder_fd, const std::string& name, int fd) {
    const int reader = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat a {}, b {};
    if (reader >= 0 && ::fstat(reader, &a) == 0 && ::fstat(fd, &b) == 0 && same_file(a, b)) return reader;
    if (reader >= 0) ::close(reader);
    return -1;
}

// Writes `data` to a new temporary file in the held folder, puts the
// original's metadata on it and puts it in place of the held name; with
// `check_identity`, only while the name still names the file that was read
// (see take_held_name). On success the new file becomes the held one.
bool replace_held(held_file& h, const void* data, size_t size, bool check_identity) {
    if (append_only_or_immutable(h.folder_fd) || append_only_or_immutable(h.fd)) return false;
    // What the held file holds once replaced, for a later replace to compare
    // with. Copied now: nothing may allocate while the names are exchanged.
    std::vector<uint8_t> written_bytes;
    if (check_identity) {
        try {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            written_bytes.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::string temp_name;
    int slot = -1;
    const int fd = create_live_temp(h.folder_fd, ".velto-", 0600, "", temp_name, slot);
    if (fd < 0) return false;
    // The new file is held afterwards through a read-only descriptor: the
    // lease of a later replace is granted only on such a one, and only while
    // nobody, this process included, has the file open for writing. Opened
    // now, while the file is still ours to read.
    const int reader = check_identity ? open_reader(h.folder_fd, temp_name, fd) : -1;
    // fchown may clear set-id bits, so the mode comes after the owner.
    bool ok = (!check_identity || reader >= 0) && write_all(fd, data, size) && copy_extended_attributes(h.fd, fd);
    if (ok) keep_owner(fd, h.identity);
    ok = ok && ::fchmod(fd, h.identity.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    struct stat before_rename {};
    // take_held_name takes the slot out of the table itself; it may be
    // another file's by the time it returns.
    placement outcome = placement::failed;
    if (ok && check_identity) {
        // Taken before the last look at the file, released once its old file
        // is removed or has its name back.
        const read_lease lease(h.fd);
        if (!lease.busy() && still_the_held_file(h) && ::fstat(fd, &before_rename) == 0)
            outcome = take_held_name(h, temp_name, before_rename, slot, lease);
    } else if (ok && ::fstat(fd, &before_rename) == 0 &&
               ::renameat(h.folder_fd, temp_name.c_str(), h.folder_fd, h.name.c_str()) == 0) {
        forget_live_temp(slot);
        outcome = placement::placed;
    }
    if (outcome != placement::placed) {
        if (outcome == placement::failed) discard_temp(h.folder_fd, temp_name, fd, slot);
        ::close(fd);
        if (reader >= 0) ::close(reader);
        return false;
    }
    struct stat written {};
    // The rename or exchange sets the change time, so the stamp of the new
    // file is read after it. A file written in place by someone else as soon
    // as it took the name shows in its size or modification time; the stamp
    // from before then stands, so that no later check takes it for ours.
    if (::fstat(fd, &written) != 0 || written.st_size != before_rename.st_size ||
        !same_time(written.st_mtim, before_rename.st_mtim))
        written = before_rename;
    // Without this a power cut could leave the folder naming neither file.
    (void)::fsync(h.folder_fd);
    ::close(h.fd);
    if (reader >= 0) {
        ::close(fd);
        h.fd = reader;
    } else {
        h.fd = fd;
    }
    h.identity = written;
    h.replaced = true;
    h.contents.swap(written_bytes);
    h.contents_known = check_identity;
    h.read_other_bytes = false;
    return true;
}

// Writes a new file named `name` in the folder open as `folder_fd`: a
// temporary file there is renamed over the name when complete. Whatever held
// the name - nothing, a symbolic link, a FIFO - is replaced, never followed or
// opened; a folder there makes the rename fail.
bool write_new_file(int folder_fd, const std::string& name, const void* data, size_t size) {
    if (append_only_or_immutable(folder_fd)) return false;
    std::string temp_name;
    int slot = -1;
    const int fd = create_live_temp(folder_fd, ".velto-", 0666, "", temp_name, slot);
    if (fd < 0) return false;
    const bool ok = write_all(fd, data, size) && ::fsync(fd) == 0 &&
                    ::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) == 0;
    if (ok) {
        forget_live_temp(slot);
        (void)::fsync(folder_fd);
    } else {
        discard_temp(folder_fd, temp_name, fd, slot);
    }
    ::close(fd);
    return ok;
}

}  // namespace

int open_folder_at(int at, const std::string& folder, int extra_flags) {
    const int fd = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | extra_flags);
}

int open_folder(const std::string& folder, int extra_flags) { return open_folder_at(AT_FDCWD, folder, extra_flags); }

held_input::held_input(const std::string& path, size_t walk_root_length, const listed_identity& listed)
    : file_(new held_file), previous_(thread_held) {
    if (walk_root_length > 0 ? open_walked(path, walk_root_length, listed, *file_)
                             : open_held(path, *file_) && is_listed(file_->identity, listed)) {
        thread_held = file_;
    } else {
        delete file_;
        file_ = nullptr;
    }
}

held_input::~held_input() {
    if (!file_) return;
    thread_held = previous_;
    delete file_;
}

bool held_input::held() const { return file_ != nullptr; }

const file_info& held_input::opened() const {
    static const file_info none;
    return file_ ? file_->opened : none;
}

bool held_input::writable() const {
    // access() says yes to root even for a file or folder marked read-only,
    // so the permission bits are looked at too. The folder counts because the
    // replace puts a new file into it. An append-only or immutable file or
    // folder refuses the rename even to root.
    struct stat folder {};
    return file_ && has_write_bit(file_->identity.st_mode) &&
           ::faccessat(file_->folder_fd, file_->name.c_str(), W_OK, 0) == 0 &&
           ::fstat(file_->folder_fd, &folder) == 0 && has_write_bit(folder.st_mode) &&
           ::faccessat(file_->folder_fd, ".", W_OK, 0) == 0 && !append_only_or_immutable(file_->fd) &&
           !append_only_or_immutable(file_->folder_fd);
}

bool held_input::replaced() const { return file_ && file_->replaced; }

bool held_input::status_now(file_info& info) const {
    struct stat now {};
    if (!file_ || !still_the_held_file(*file_) || ::fstat(file_->fd, &now) != 0) return false;
    info = info_of(now);
    return true;
}

bool held_input::set_mtime(const file_time& mtime) {
    if (!file_ || !still_the_held_file(*file_)) return false;
    struct timespec times[2];
    times_now_and_modified(mtime, times);
    if (::futimens(file_->fd, times) != 0) return false;
    // The new times are ours: the file stays the held one as it was left.
    (void)::fstat(file_->fd, &file_->identity);
    return true;
}

bool held_file_unchanged(const std::string& path) {
    const held_file* h = held_for(path);
    return !h || still_the_held_file(*h);
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    held_file* h = held_for(path);
    const bool ok = h ? read_exactly(h->fd, static_cast<size_t>(h->identity.st_size), bytes) &&
                            note_whole_read(*h, bytes)
                      : read_named_file(path, 0, bytes);
    if (!ok) bytes.clear();
    return ok;
}

bool read_whole_entry(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const bool ok = read_named_file(path, O_NOFOLLOW, bytes);
    if (!ok) bytes.clear();
    return ok;
}

size_t read_file_head(const std::string& path, uint8_t* buffer, size_t size) {
    const held_file* h = held_for(path);
    const int fd = h ? h->fd : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (!h) ::close(fd);
    return done;
}

bool replace_file_contents(const std::string& path, const void* data, size_t size) {
    if (held_file* h = held_for(path)) return replace_held(*h, data, size, true);
    // A temporary file of ours (create_temp_file) is written as the data
    // folder's files are: a link found in its place is replaced, not followed.
    if (find_live_temp(path) >= 0) return write_whole_file(path, data, size);
    // Another file: the same safe replace, without a run to compare against.
    held_file h;
    return open_held(path, h) && replace_held(h, data, size, false);
}

bool write_whole_file(const std::string& path, const void* data, size_t size) {
    if (held_file* h = held_for(path)) return replace_held(*h, data, size, true);
    // The folder is opened once and the name looked at and written relative
    // to it, so a link put in place of the name at any moment is replaced by
    // the rename and never followed.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    held_file h;
    h.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (h.name.empty()) return false;
    h.folder_fd = open_folder(folder, 0);
    if (h.folder_fd < 0) return false;
    struct stat named {};
    if (::fstatat(h.folder_fd, h.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && write_new_file(h.folder_fd, h.name, data, size);
    // A regular file keeps its metadata; it is opened without following a
    // link, so one swapped in since the look above makes the write fail.
    if (S_ISREG(named.st_mode)) return open_in_held_folder(path, h) && replace_held(h, data, size, false);
    return !S_ISDIR(named.st_mode) && write_new_file(h.folder_fd, h.name, data, size);
}

bool remove_whole_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }
