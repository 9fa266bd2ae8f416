// Preloaded into the engine by signal_e2e_test: sends the engine a cleanup
// signal at the moment it creates a ".velto-" temporary, or puts one in
// place of the input, so the tests reach the moments around them without
// depending on timing. Configured by the environment:
//   VELTO_SIGNAL     the signal number
//   VELTO_SIGNAL_TO  "self": just after the file was created, to the thread
//                    that created it (before the engine can have entered it
//                    in its table of live files);
//                    "main": just before the file is created, to the main
//                    thread, which then runs the handler while the file is
//                    being made. The creation waits until that handler either
//                    waits for it (sched_yield) or is about to end the
//                    process (raise); in the latter case the process ends
//                    only once the file exists.
//   VELTO_SIGNAL_ON  "create" (default) or "place": "main" at the renaming
//                    (or exchange) of a ".velto-" file instead of its
//                    creation; the renaming waits as the creation does
//   VELTO_SIGNAL_AT  on which of the ".velto-" files to act, from 1 (default 1)
// It acts once.
#include <atomic>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> seen{0};
std::atomic<bool> armed{false};  // "main": the signal went out
int handler_moved[2] = {-1, -1};  // the handler reached sched_yield or raise
int file_made[2] = {-1, -1};      // the temporary exists

using openat_fn = int (*)(int, const char*, int, ...);
using renameat_fn = int (*)(int, const char*, int, const char*);
using renameat2_fn = int (*)(int, const char*, int, const char*, unsigned);
using raise_fn = int (*)(int);
using yield_fn = int (*)();
openat_fn real_openat = nullptr;
renameat_fn real_renameat = nullptr;
renameat2_fn real_renameat2 = nullptr;
raise_fn real_raise = nullptr;
yield_fn real_yield = nullptr;

// Before main, so that nothing is looked up inside a signal handler.
__attribute__((constructor)) void prepare() {
    real_openat = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, "openat"));
    real_renameat = reinterpret_cast<renameat_fn>(dlsym(RTLD_NEXT, "renameat"));
    real_renameat2 = reinterpret_cast<renameat2_fn>(dlsym(RTLD_NEXT, "renameat2"));
    real_raise = reinterpret_cast<raise_fn>(dlsym(RTLD_NEXT, "raise"));
    real_yield = reinterpret_cast<yield_fn>(dlsym(RTLD_NEXT, "sched_yield"));
    if (pipe(handler_moved) != 0 || pipe(file_made) != 0) abort();
}

bool is_replace_temporary(const char* path) {
    const char* slash = strrchr(path, '/');
    return strncmp(slash ? slash + 1 : path, ".velto-", 7) == 0;
}

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

void wait_for(int fd) {
    char c = 0;
    while (read(fd, &c, 1) < 0) {
    }
}

void tell(int fd) { (void)!write(fd, "x", 1); }

void send_to_thread(pid_t thread, int sig) { (void)syscall(SYS_tgkill, getpid(), thread, sig); }

bool acts_on(const char* moment) {
    const char* on = getenv("VELTO_SIGNAL_ON");
    return strcmp(on && *on ? on : "create", moment) == 0;
}

// This call on `path` at `moment` is the one to act on.
bool chosen(const char* path, const char* moment) {
    const char* at = getenv("VELTO_SIGNAL_AT");
    return is_replace_temporary(path) && getenv("VELTO_SIGNAL") && getenv("VELTO_SIGNAL_TO") && acts_on(moment) &&
           ++seen == (at ? atoi(at) : 1);
}

// "main": the signal goes to the main thread, whose handler either waits
// for this thread or is about to end the process; `act` runs then, and the
// process ends only after it.
template <typename Act>
int with_handler_under_way(Act act) {
    armed.store(true);
    send_to_thread(getpid(), atoi(getenv("VELTO_SIGNAL")));
    wait_for(handler_moved[0]);
    const int result = act();
    tell(file_made[1]);
    return result;
}

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    if (!real_openat) real_openat = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, "openat"));
    const openat_fn real = real_openat;
    if (!(flags & O_CREAT) || !chosen(path, "create")) return real(dirfd, path, flags, mode);
    if (strcmp(getenv("VELTO_SIGNAL_TO"), "self") == 0) {
        const int fd = real(dirfd, path, flags, mode);
        send_to_thread(static_cast<pid_t>(syscall(SYS_gettid)), atoi(getenv("VELTO_SIGNAL")));
        return fd;
    }
    if (on_main_thread()) return real(dirfd, path, flags, mode);  // the test needs a worker thread
    return with_handler_under_way([&] { return real(dirfd, path, flags, mode); });
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int sched_yield() {
    static std::atomic<bool> told{false};
    if (armed.load() && on_main_thread() && !told.exchange(true)) tell(handler_moved[1]);
    return real_yield();
}

extern "C" int raise(int sig) {
    if (armed.load() && on_main_thread()) {
        tell(handler_moved[1]);
        wait_for(file_made[0]);
    }
    return real_raise(sig);
}

extern "C" int renameat(int from_fd, const char* from, int to_fd, const char* to) {
    if (!chosen(from, "place") || on_main_thread()) return real_renameat(from_fd, from, to_fd, to);
    return with_handler_under_way([&] { return real_renameat(from_fd, from, to_fd, to); });
}

extern "C" int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
    if (!chosen(from, "place") || on_main_thread()) return real_renameat2(from_fd, from, to_fd, to, flags);
    return with_handler_under_way([&] { return real_renameat2(from_fd, from, to_fd, to, flags); });
}
