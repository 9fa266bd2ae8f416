// Temporary files: made with unique names, kept in a table of live files, and
// removed on SIGINT, SIGTERM and SIGHUP.
//
// The signal handler may run on any thread at any moment, so it reads only
// lock-free atomics and plain fields published before them, and calls only
// unlinkat, openat, fstat, ftruncate, close, sigaction, raise and the bare
// sched_yield system call. Writers take a mutex among themselves; each slot's
// state tells the handler whether its fields are complete. A slot the handler
// has claimed is never reused: the process is about to end.
//
// A file being created is not in the table yet, so a sweep could miss it.
// A creating thread therefore blocks the cleanup signals and counts itself
// in `creating` until its file is entered; the handler first sets `closing`,
// waits until no thread is creating, and only then sweeps. A creation that
// starts after `closing` was set makes no file. Both flags are sequentially
// consistent: either the creator sees `closing`, or the handler sees it
// counted and waits for it. The replace counts itself the same way while a
// temporary's name holds the file it exchanged it with. A counted thread
// never allocates: the handler may have interrupted another thread inside
// the allocator, and would then wait for it forever.
#include "core/platform.h"
#include "core/platform_internal.h"
#include "core/fatal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for every file worker (at most 32) to hold a replace temporary and a
// few pipeline temporaries at once.
constexpr size_t max_live_temps = 128;
constexpr size_t max_name_length = 255;
constexpr int max_name_attempts = 100;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char temp_file_prefix[] = "velto-";  // of create_temp_file

enum slot_state : int { slot_free, slot_filling, slot_live, slot_clearing, slot_claimed };

struct live_temp {
    std::atomic<int> state{slot_free};
    int folder_fd = -1;  // our own duplicate, so the owner may close its copy
    char name[max_name_length + 1] = {};
    std::string lookup_path;  // never touched by the handler
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

std::array<live_temp, max_live_temps> live_temps;
std::mutex writers;
std::once_flag handlers_installed;
std::atomic<int> closing{0};
std::atomic<int> creating{0};

// Removes the temporary file `name` from the folder open as `folder_fd`. A
// folder made append-only after the file was made refuses that; the file is
// emptied then, so that no copy of an image stays. It is opened without
// following a link and emptied only when it has no other name, so nothing put
// in its place from elsewhere is cut. Async-signal-safe.
void remove_or_empty(int folder_fd, const char* name) {
    if (::unlinkat(folder_fd, name, 0) == 0) return;
    const int fd = ::openat(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) (void)::ftruncate(fd, 0);
    ::close(fd);
}

// Stops further creations, lets those under way enter their files, then
// removes every live file. Async-signal-safe; never called on a thread that
// is creating, since that thread blocks the signals and does not allocate
// through the fatal-exit path meanwhile.
void remove_live_temps() {
    closing.store(1);
    while (creating.load() != 0) ::sched_yield();
    for (live_temp& t : live_temps) {
        int expected = slot_live;
        if (t.state.compare_exchange_strong(expected, slot_claimed)) remove_or_empty(t.folder_fd, t.name);
    }
}

extern "C" void remove_live_temps_and_end(int signal_number) {
    remove_live_temps();
    // The default action of the same signal ends the process once this
    // handler returns and the signal is unblocked.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, nullptr);
    (void)::raise(signal_number);
}

// A signal the user had ignored (nohup, a background job) stays ignored, and
// a handler someone else installed is left in place.
void install_handlers() {
    fatal_cleanup = remove_live_temps;
    for (int sig : cleanup_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = remove_live_temps_and_end;
        sigemptyset(&action.sa_mask);
        for (int other : cleanup_signals) sigaddset(&action.sa_mask, other);
        (void)::sigaction(sig, &action, nullptr);
    }
}

// Six characters from [A-Za-z0-9]; the kernel's random source, or the clock,
// the process id and a counter when it has none to give.
void random_suffix(char out[6]) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(::getpid()) << 17) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        bits ^= bits >> 31;
        bits *= 0xBF58476D1CE4E5B9ull;
        bits ^= bits >> 29;
    }
    for (int i = 0; i < 6; ++i) {
        out[i] = alphabet[bits % 62];
        bits /= 62;
    }
}

// Under `writers`: a free slot moved to `filling`, or nullptr.
live_temp* take_free_slot() {
    for (live_temp& t : live_temps) {
        int expected = slot_free;
        if (t.state.compare_exchange_strong(expected, slot_filling)) return &t;
    }
    return nullptr;
}

// Under `writers`: a live slot back to free. A slot the handler claimed keeps
// its descriptor until the process ends. Clearing the lookup path keeps its
// memory, so nothing is freed here.
void release_slot(live_temp& t) {
    int expected = slot_live;
    if (!t.state.compare_exchange_strong(expected, slot_clearing)) return;
    ::close(t.folder_fd);
    t.folder_fd = -1;
    t.lookup_path.clear();
    t.state.store(slot_free);
}

live_temp* slot_at(int slot) {
    return slot >= 0 && static_cast<size_t>(slot) < max_live_temps ? &live_temps[static_cast<size_t>(slot)] : nullptr;
}

}  // namespace

// Declared in this order, the signals are unblocked only after the lock is
// released and the count is back: a handler that runs then finds the table
// as it was left. The count is taken under the lock, so a thread the handler
// interrupted while it held the lock (to forget a file) never keeps the
// handler waiting for a thread queued behind it.
sweep_held_off::sweep_held_off() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : cleanup_signals) sigaddset(&blocked, sig);
    (void)::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
    writers.lock();
    creating.fetch_add(1);
}

sweep_held_off::~sweep_held_off() {
    creating.fetch_sub(1);
    writers.unlock();
    (void)::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool sweep_held_off::closing() const { return ::closing.load() != 0; }

void sweep_held_off::forget(int slot) {
    if (live_temp* t = slot_at(slot)) release_slot(*t);
}

void sweep_held_off::remove(int slot) {
    live_temp* t = slot_at(slot);
    if (!t || t->state.load() != slot_live) return;
    remove_or_empty(t->folder_fd, t->name);
    release_slot(*t);
}

int create_live_temp(int folder_fd, const char* prefix, mode_t mode, const std::string& lookup_folder,
                     std::string& name, int& slot) {
    std::call_once(handlers_installed, install_handlers);
    const size_t prefix_length = std::strlen(prefix);
    if (prefix_length + 6 > max_name_length) return -1;

    // Every string is given its full length now; once the sweep is held
    // off only their characters are written. Declared before the hold, the
    // slot's old lookup path that `lookup_path` receives is freed after it.
    const size_t name_length = prefix_length + 6;
    std::string lookup_path;
    try {
        name.assign(name_length, '\0');
        if (!lookup_folder.empty())
            lookup_path = lookup_folder + (lookup_folder.back() == '/' ? "" : "/") + std::string(name_length, '\0');
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }

    sweep_held_off held_off;
    if (held_off.closing()) {
        errno = ECANCELED;
        return -1;
    }
    live_temp* t = take_free_slot();
    if (!t) return -1;
    t->folder_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    int fd = -1;
    for (int attempt = 0; t->folder_fd >= 0 && fd < 0 && attempt < max_name_attempts; ++attempt) {
        std::memcpy(t->name, prefix, prefix_length);
        random_suffix(t->name + prefix_length);
        t->name[prefix_length + 6] = '\0';
        fd = ::openat(folder_fd, t->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int saved = errno;
        if (t->folder_fd >= 0) ::close(t->folder_fd);
        t->folder_fd = -1;
        t->state.store(slot_free);
        errno = saved;
        return -1;
    }
    std::memcpy(name.data(), t->name, name_length);
    if (!lookup_path.empty()) {
        std::memcpy(lookup_path.data() + lookup_path.size() - name_length, t->name, name_length);
        t->lookup_path.swap(lookup_path);
    }
    slot = static_cast<int>(t - live_temps.data());
    t->state.store(slot_live);  // publishes the fields to the handler
    return fd;
}

void forget_live_temp(int slot) {
    live_temp* t = slot_at(slot);
    if (!t) return;
    std::lock_guard<std::mutex> lock(writers);
    release_slot(*t);
}

int find_live_temp(const std::string& path) {
    if (path.empty()) return -1;
    std::lock_guard<std::mutex> lock(writers);
    for (size_t i = 0; i < max_live_temps; ++i)
        if (live_temps[i].state.load() == slot_live && live_temps[i].lookup_path == path)
            return static_cast<int>(i);
    return -1;
}

std::string create_temp_file(const std::string& folder) {
    std::string base, path;
    try {
        base = folder;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base.empty()) return "";
        // Made whole before the file, so that nothing can fail once it exists.
        path = base + (base == "/" ? "" : "/") + temp_file_prefix + "XXXXXX";
    } catch (const std::bad_alloc&) {
        return "";
    }
    const int folder_fd = open_folder(base, 0);
    if (folder_fd < 0) return "";
    // A file made in an append-only or immutable folder could not be removed.
    if (append_only_or_immutable(folder_fd)) {
        ::close(folder_fd);
        return "";
    }
    std::string name;
    int slot = -1;
    const int fd = create_live_temp(folder_fd, temp_file_prefix, 0600, base, name, slot);
    ::close(folder_fd);
    if (fd < 0) return "";
    ::close(fd);
    std::memcpy(path.data() + path.size() - name.size(), name.data(), name.size());
    return path;
}

void remove_temp_file(const std::string& path) {
    if (path.empty()) return;
    const int slot = find_live_temp(path);
    // The slot's folder and name stay as they are until it is forgotten.
    if (slot >= 0)
        remove_or_empty(live_temps[static_cast<size_t>(slot)].folder_fd, live_temps[static_cast<size_t>(slot)].name);
    else
        ::unlink(path.c_str());
    forget_live_temp(slot);
}
