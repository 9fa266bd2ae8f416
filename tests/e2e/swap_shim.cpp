// Preloaded into the engine by replace_e2e_test: changes the input file at the
// moment the engine starts writing its replacement, which is after the input
// was read and before it is replaced, just before the replacement is renamed
// to (or exchanged with) the input's name, after the engine's last look at
// the input, or just after it took its name, so the tests see that moment
// without depending on timing. Configured by the environment:
//   VELTO_SWAP        "rename" (rename SOURCE over TARGET), "rewrite" (write
//                     SOURCE's bytes into TARGET in place), "rewrite-keep-times"
//                     (the same, then TARGET's access and modification times
//                     put back, as `touch -r` would), "symlink" (replace
//                     TARGET by a link to SOURCE; a folder TARGET is first
//                     moved aside to TARGET.moved), "append-only-folder"
//                     (give TARGET's folder the append-only attribute; root)
//                     "no-space" (that file is not created: the disk is
//                     full, ENOSPC) or "no-exchange" (every exchange of two
//                     names fails with EINVAL, as on a file system without
//                     it; acts always, VELTO_SWAP_AT and VELTO_SWAP_ON unused)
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
// It acts once, and a second time with VELTO_SWAP_THEN.
#include <atomic>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> seen{0};
std::atomic<bool> first_made{false}, second_made{false};

bool is_replace_temporary(const char* path) {
    const char* slash = strrchr(path, '/');
    return strncmp(slash ? slash + 1 : path, ".velto-", 7) == 0;
}

void copy_into(const char* from, const char* to) {
    char buffer[1 << 16];
    const int in = open(from, O_RDONLY);
    const int out = open(to, O_WRONLY | O_TRUNC);
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
        if (write(out, buffer, size_t(n)) != n) break;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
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
        copy_into(source, target);
    } else if (strcmp(mode, "rewrite-keep-times") == 0) {
        struct stat before;
        if (stat(target, &before) != 0) return;
        copy_into(source, target);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        (void)utimensat(AT_FDCWD, target, times, 0);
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

bool mode_is(const char* mode) {
    const char* set = getenv("VELTO_SWAP");
    return set && strcmp(set, mode) == 0;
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
    if ((flags & RENAME_EXCHANGE) && mode_is("no-exchange")) {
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
