#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/magic.h>
#include <new>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/fatal.h"
#include "core/file_attributes.h"
#include "core/platform.h"
#include "core/platform_internal.h"
#include "core/posix_acl.h"
#include "core/temp_folder.h"
#include "core/terminal_output.h"

// The test program's own allocator. It fails the n-th allocation of a thread
// once armed, and counts the allocations a thread makes while SIGTERM is
// blocked on it, which the platform layer does only while no signal sweep
// may run: a sweep on another thread then waits for that thread, and an
// allocation there could wait in turn for the lock of an allocator the
// signal interrupted.
thread_local int fail_allocation_in = 0;  // 0: never
thread_local bool watching_allocations = false;
thread_local int allocations_while_blocked = 0;

void* operator new(std::size_t size) {
    if (fail_allocation_in > 0 && --fail_allocation_in == 0) throw std::bad_alloc();
    if (watching_allocations) {
        sigset_t mask;
        if (::pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && ::sigismember(&mask, SIGTERM) == 1)
            ++allocations_while_blocked;
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line: inlined beside a new-expression, the free here would look to
// the compiler like the wrong release for what that expression made.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Shows a time in a failed expectation.
void PrintTo(const file_time& time, std::ostream* out) { *out << time.seconds << " s " << time.nanoseconds << " ns"; }

namespace {

namespace fs = boost::filesystem;

// Sets or clears an environment variable for one scope.
class env_override {
public:
    env_override(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~env_override() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

size_t entries_in(const std::string& folder) {
    size_t n = 0;
    for (fs::directory_iterator it(folder), end; it != end; ++it) ++n;
    return n;
}

TEST(DataFolder, ChosenFromTheEnvironmentAndCreated) {
    temp_folder tmp;
    {
        env_override local("LOCALAPPDATA", (tmp / "local/deep/").c_str());
        EXPECT_EQ(data_folder(), tmp / "local/deep");
        EXPECT_TRUE(fs::is_directory(tmp / "local/deep"));
        EXPECT_EQ(data_file_path("temp-view.png"), tmp / "local/deep/temp-view.png");
    }
    {
        env_override local("LOCALAPPDATA", nullptr);
        env_override xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
        EXPECT_EQ(data_folder(), tmp / "xdg/velto");
        EXPECT_TRUE(fs::is_directory(tmp / "xdg/velto"));
    }
    {
        env_override local("LOCALAPPDATA", "");
        env_override xdg("XDG_DATA_HOME", nullptr);
        env_override home("HOME", tmp.path.c_str());
        EXPECT_EQ(data_folder(), tmp / ".local/share/velto");
        EXPECT_TRUE(fs::is_directory(tmp / ".local/share/velto"));
    }
}

TEST(FileWritable, ReadOnlyFileIsNotWritableEvenForRoot) {
    temp_folder tmp;
    const std::string f = tmp / "a.jpg";
    write_file(f, "data");
    ::chmod(f.c_str(), 0644);
    EXPECT_TRUE(path_writable(f));
    ::chmod(f.c_str(), 0444);
    EXPECT_FALSE(path_writable(f));
    ::chmod(f.c_str(), 0);
    EXPECT_FALSE(path_writable(f));
    ::chmod(f.c_str(), 0200);
    EXPECT_TRUE(path_writable(f));
    EXPECT_FALSE(path_writable(tmp / "missing.jpg"));
}

TEST(FileInfo, SizeKindAndTimes) {
    temp_folder tmp;
    const std::string f = tmp / "a.png";
    write_file(f, std::string(1234, 'x'));
    file_info info;
    ASSERT_TRUE(read_file_info(f, info));
    EXPECT_EQ(info.size, 1234u);
    EXPECT_TRUE(info.regular);
    EXPECT_FALSE(info.directory);
    ASSERT_TRUE(read_file_info(tmp.path, info));
    EXPECT_TRUE(info.directory);
    EXPECT_FALSE(read_file_info(tmp / "missing", info));

    EXPECT_FALSE(set_file_mtime(tmp / "missing", file_time{1000000000, 0}));
}

// Whether the file system at `path` stores `time` as it is given (ext4 with
// small inodes, for one, ends in 2038).
bool stores_time(const std::string& path, const file_time& time) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    struct stat st {};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 && ::stat(path.c_str(), &st) == 0 &&
           st.st_mtim.tv_sec == times[1].tv_sec && st.st_mtim.tv_nsec == times[1].tv_nsec;
}

// Every date a file can carry comes back as it was set, through the path and
// through the held input: before 1970, with nanoseconds, and after 2262,
// where a count of nanoseconds no longer fits in 64 bits.
TEST(FileInfo, TimesKeepEveryDateTheFileSystemStores) {
    const struct {
        const char* name;
        file_time time;
    } cases[] = {
        {"2001, with nanoseconds", {1000000000, 123456789}},
        {"half a second before 1970", {-1, 500000000}},
        {"1901-12-13, the oldest 32-bit time", {-2147483648LL, 0}},
        {"2262-04-12, past 64-bit nanoseconds", {9223372037LL, 0}},
        {"2300-01-01, with nanoseconds", {10413792000LL, 999999999}},
        {"2446-05-10, the last ext4 date", {15032385535LL, 0}},
    };
    temp_folder tmp;
    const std::string f = tmp / "a.png";
    write_file(f, "data");
    std::string unchecked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!stores_time(f, c.time)) {
            unchecked += std::string(unchecked.empty() ? "" : ", ") + c.name;
            continue;
        }
        ASSERT_TRUE(set_file_mtime(f, file_time{}));
        ASSERT_TRUE(set_file_mtime(f, c.time));
        file_info info;
        ASSERT_TRUE(read_file_info(f, info));
        EXPECT_EQ(info.mtime, c.time);
        ASSERT_TRUE(read_entry_info(f, info));
        EXPECT_EQ(info.mtime, c.time);

        held_input held(f);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(held.opened().mtime, c.time);
        ASSERT_TRUE(replace_file_contents(f, "new", 3));
        ASSERT_TRUE(held.set_mtime(c.time));
        // The time put back is no change by anyone else.
        EXPECT_TRUE(held_file_unchanged(f));
        ASSERT_TRUE(held.status_now(info));
        EXPECT_EQ(info.mtime, c.time);
    }
    if (!unchecked.empty()) GTEST_SKIP() << "this file system cannot store " << unchecked;
}

TEST(TempFile, CreatedUniqueInTheGivenFolder) {
    temp_folder tmp;
    const std::string a = create_temp_file(tmp.path);
    const std::string b = create_temp_file(tmp.path + "/");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path().string(), tmp.path);
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(create_temp_file(tmp / "no/such/folder"), "");
}

TEST(SafeReplace, NewContentKeepsPermissionsAndLeavesNoTempFile) {
    temp_folder tmp;
    const std::string f = tmp / "image.png";
    write_file(f, std::string(500, 'a'));
    ::chmod(f.c_str(), 0640);
    const std::string shorter(120, 'b');
    ASSERT_TRUE(replace_file_contents(f, shorter.data(), shorter.size()));
    EXPECT_EQ(read_file(f), shorter);
    EXPECT_EQ(mode_of(f), 0640u);
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

TEST(SafeReplace, LinkKeepsPointingAtTheReplacedTarget) {
    temp_folder tmp;
    const std::string target = tmp / "real.png";
    const std::string link = tmp / "link.png";
    write_file(target, "old contents");
    fs::create_symlink(target, link);
    ASSERT_TRUE(replace_file_contents(link, "new", 3));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
}

TEST(SafeReplace, FailedWriteLeavesTheInputIntact) {
    temp_folder tmp;
    const std::string f = tmp / "image.png";
    const std::string original(3000, 'o');
    write_file(f, original);
    const std::string bigger(200000, 'n');

    // A file-size limit makes the write of the temporary file fail part-way.
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 65536;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool replaced = replace_file_contents(f, bigger.data(), bigger.size());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(read_file(f), original);
    EXPECT_EQ(entries_in(tmp.path), 1u);
}

TEST(SafeReplace, MissingInputFails) {
    temp_folder tmp;
    EXPECT_FALSE(replace_file_contents(tmp / "missing.png", "x", 1));
    EXPECT_FALSE(replace_file_contents(tmp.path, "x", 1));  // a folder is not replaced
    EXPECT_EQ(entries_in(tmp.path), 0u);
}

const file_time old_time{978307200, 0};  // 2001-01-01

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder), end; it != end; ++it) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What happens to the input between the read and the replace.
enum class change {
    rewrite_same_size,
    rewrite_same_size_time_put_back,
    rewrite_other_size,
    rename_over,
    symlink_to_victim,
    removed
};

void apply_change(change c, const std::string& input, const temp_folder& tmp) {
    switch (c) {
    case change::rewrite_same_size: write_file(input, std::string(500, 'n')); break;
    case change::rewrite_same_size_time_put_back: {
        // As `dd conv=notrunc` followed by `touch -r`: size and times as before.
        struct stat before {};
        ASSERT_EQ(::stat(input.c_str(), &before), 0);
        write_file(input, std::string(500, 'n'));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
        break;
    }
    case change::rewrite_other_size: write_file(input, "newer"); break;
    case change::rename_over:
        write_file(tmp / "saved", "newer");
        ASSERT_EQ(::rename((tmp / "saved").c_str(), input.c_str()), 0);
        break;
    case change::symlink_to_victim:
        ASSERT_EQ(::unlink(input.c_str()), 0);
        fs::create_symlink(tmp / "victim", input);
        break;
    case change::removed: ASSERT_EQ(::unlink(input.c_str()), 0); break;
    }
}

TEST(HeldInput, ReplaceIsRefusedWhenTheInputChangedAfterItWasRead) {
    const struct {
        const char* name;
        change what;
        bool same_file_at_name;
    } cases[] = {
        {"rewritten in place, same size", change::rewrite_same_size, true},
        {"rewritten in place, same size and times", change::rewrite_same_size_time_put_back, true},
        {"rewritten in place, another size", change::rewrite_other_size, true},
        {"another file renamed over it", change::rename_over, false},
        {"a link to another file swapped in", change::symlink_to_victim, false},
        {"removed", change::removed, false},
    };
    const std::string original(500, 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directory(tmp / "d");
        const std::string input = tmp / "d/x.png";
        write_file(input, original);
        write_file(tmp / "victim", "victim");
        // An old time, so that a rewrite shows even with coarse timestamps.
        ASSERT_TRUE(set_file_mtime(input, old_time));

        held_input held(input);
        ASSERT_TRUE(held.held());
        std::vector<uint8_t> read;
        ASSERT_TRUE(read_whole_file(input, read));
        EXPECT_EQ(std::string(read.begin(), read.end()), original);
        apply_change(c.what, input, tmp);

        EXPECT_FALSE(replace_file_contents(input, "optimised", 9));
        EXPECT_FALSE(held.replaced());
        EXPECT_EQ(read_file(tmp / "victim"), "victim");
        switch (c.what) {
        case change::rewrite_same_size:
        case change::rewrite_same_size_time_put_back: EXPECT_EQ(read_file(input), std::string(500, 'n')); break;
        case change::rewrite_other_size:
        case change::rename_over: EXPECT_EQ(read_file(input), "newer"); break;
        case change::symlink_to_victim: EXPECT_TRUE(fs::is_symlink(input)); break;
        case change::removed: EXPECT_FALSE(fs::exists(input)); break;
        }
        // No temporary file is left beside the input.
        EXPECT_EQ(names_in(tmp / "d"), c.what == change::removed ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"x.png"});
        // A file that took the name never gets the old time put on it.
        if (!c.same_file_at_name) {
            EXPECT_FALSE(held.set_mtime(old_time));
        }
    }
}

// After a replace the new file is the held one. Changed afterwards - saved
// again in place (whatever its size and times) or another file at the name -
// it is no longer the file the run wrote: no status is given for it and the
// old time is never put on it.
TEST(HeldInput, TimeGoesBackOnlyOnTheFileAsItWasWritten) {
    for (const change c : {change::rewrite_same_size, change::rewrite_same_size_time_put_back,
                           change::rewrite_other_size, change::rename_over, change::symlink_to_victim,
                           change::removed}) {
        SCOPED_TRACE(int(c));
        temp_folder tmp;
        const std::string input = tmp / "x.png";
        write_file(input, std::string(500, 'o'));
        write_file(tmp / "victim", "victim");
        ASSERT_TRUE(set_file_mtime(input, old_time));

        held_input held(input);
        ASSERT_TRUE(held.held());
        ASSERT_TRUE(replace_file_contents(input, "optimised", 9));
        file_info now;
        ASSERT_TRUE(held.status_now(now));
        EXPECT_EQ(now.size, 9u);
        EXPECT_TRUE(held_file_unchanged(input));

        apply_change(c, input, tmp);
        EXPECT_FALSE(held_file_unchanged(input));
        EXPECT_FALSE(held.status_now(now));
        EXPECT_FALSE(held.set_mtime(old_time));
        file_info after;
        if (read_file_info(input, after)) {
            EXPECT_NE(after.mtime, old_time);
        }
    }
}

TEST(HeldInput, ReadsComeFromTheFileThatWasOpened) {
    temp_folder tmp;
    const std::string input = tmp / "x.png";
    write_file(input, "first image");
    held_input held(input);
    ASSERT_TRUE(held.held());
    write_file(tmp / "saved", "second image, longer");
    ASSERT_EQ(::rename((tmp / "saved").c_str(), input.c_str()), 0);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_whole_file(input, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first image");
    uint8_t head[5] = {};
    ASSERT_EQ(read_file_head(input, head, sizeof head), 5u);
    EXPECT_EQ(std::string(head, head + 5), "first");
    EXPECT_EQ(held.opened().size, 11u);
}

TEST(HeldInput, ReplaceWritesTheFileThatWasReadAndHoldsTheNewOne) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "named through a link" : "named directly");
        temp_folder tmp;
        const std::string target = tmp / "x.png";
        write_file(target, std::string(300, 'o'));
        ::chmod(target.c_str(), 0640);
        ASSERT_EQ(::link(target.c_str(), (tmp / "hard-link").c_str()), 0);
        ASSERT_TRUE(set_file_mtime(target, old_time));
        const std::string path = through_link ? tmp / "link.png" : target;
        if (through_link) fs::create_symlink(target, path);
        {
            held_input held(path);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(held.opened().mtime, old_time);
            ASSERT_TRUE(replace_file_contents(path, "smaller", 7));
            EXPECT_TRUE(held.replaced());
            EXPECT_EQ(read_file(target), "smaller");
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(read_whole_file(path, bytes));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "smaller");
            // A second replace in the same run checks against the new file.
            ASSERT_TRUE(replace_file_contents(path, "tiny", 4));
            file_info now;
            ASSERT_TRUE(held.status_now(now));
            EXPECT_EQ(now.size, 4u);
            ASSERT_TRUE(held.set_mtime(old_time));
            // The time put back is no change by anyone else.
            EXPECT_TRUE(held_file_unchanged(path));
        }
        EXPECT_EQ(read_file(target), "tiny");
        EXPECT_EQ(mode_of(target), 0640u);
        file_info info;
        ASSERT_TRUE(read_file_info(target, info));
        EXPECT_EQ(info.mtime, old_time);
        // The replace splits a hard link: the other name keeps the old bytes.
        EXPECT_EQ(read_file(tmp / "hard-link"), std::string(300, 'o'));
        EXPECT_EQ(fs::is_symlink(path), through_link);
        EXPECT_EQ(names_in(tmp.path).size(), through_link ? 3u : 2u);

        // Once the hold has ended the path is an ordinary file again.
        write_file(target, "changed after the run");
        EXPECT_TRUE(replace_file_contents(path, "plain", 5));
        EXPECT_EQ(read_file(target), "plain");
    }
}

TEST(HeldInput, OnlyRegularFilesAreHeld) {
    temp_folder tmp;
    fs::create_directory(tmp / "folder.png");
    fs::create_directory_symlink(tmp / "folder.png", tmp / "folder-link.png");
    // Opening a FIFO for reading would block: it must not be opened at all.
    ASSERT_EQ(::mkfifo((tmp / "pipe.png").c_str(), 0644), 0);
    for (const char* name : {"folder.png", "folder-link.png", "pipe.png", "missing.png"}) {
        held_input held(tmp / name);
        EXPECT_FALSE(held.held()) << name;
        EXPECT_FALSE(held.writable()) << name;
    }
}

TEST(HeldInput, FileInAFolderThatCanBeWrittenButNotListed) {
    temp_folder tmp;
    ::chmod(tmp.path.c_str(), 0755);
    fs::create_directory(tmp / "d");
    const std::string f = tmp / "d/x.png";
    write_file(f, std::string(300, 'o'));
    ::chmod(f.c_str(), 0666);
    ::chmod((tmp / "d").c_str(), 0333);
    // Root lists every folder, so the replace runs in a child without privileges.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        held_input held(f);
        ::_exit(held.held() && held.writable() && replace_file_contents(f, "new", 3) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(f), "new");
}

TEST(HeldInput, WritableNeedsAWritableFileInAWritableFolder) {
    // Root passes every access() check, so the permission bits decide for it
    // as they do for everyone else.
    const struct { mode_t file, folder; bool writable; } cases[] = {
        {0644, 0755, true},
        {0444, 0755, false},
        {0644, 0555, false},
        {0644, 0333, true},  // writable but not listable: opened as a bare handle
    };
    for (const auto& c : cases) {
        char modes[32];
        std::snprintf(modes, sizeof modes, "file %04o, folder %04o", unsigned(c.file), unsigned(c.folder));
        SCOPED_TRACE(modes);
        temp_folder tmp;
        fs::create_directory(tmp / "d");
        const std::string f = tmp / "d/x.png";
        write_file(f, "image");
        ::chmod(f.c_str(), c.file);
        ::chmod((tmp / "d").c_str(), c.folder);
        held_input held(f);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(held.writable(), c.writable);
    }
}

// Only a local refusal with EAGAIN tells of a writer: NFS and SMB clients
// refuse every lease with it while their server has handed them no
// delegation or oplock, and a file there must not fail for that alone.
TEST(SafeReplace, OnlyALocalEagainRefusalOfTheLeaseMeansAWriter) {
    const struct {
        int error;
        unsigned long fs_type;
        bool writer;
    } cases[] = {
        {EAGAIN, EXT4_SUPER_MAGIC, true},  {EAGAIN, TMPFS_MAGIC, true},      {EAGAIN, OVERLAYFS_SUPER_MAGIC, true},
        {EAGAIN, NFS_SUPER_MAGIC, false},  {EAGAIN, SMB2_SUPER_MAGIC, false}, {EAGAIN, CIFS_SUPER_MAGIC, false},
        {EAGAIN, SMB_SUPER_MAGIC, false},  {EACCES, EXT4_SUPER_MAGIC, false}, {EINVAL, TMPFS_MAGIC, false},
        {ENOSYS, EXT4_SUPER_MAGIC, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lease_refused_for_a_writer(c.error, c.fs_type), c.writer) << c.error << " on 0x" << std::hex << c.fs_type;
}

TEST(SafeReplace, ExtendedAttributesAndAclsAreKept) {
    temp_folder tmp;
    const std::string f = tmp / "x.png";
    write_file(f, std::string(300, 'o'));
    if (::setxattr(f.c_str(), "user.velto.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
    const std::string acl = access_acl_for_user(4242);
    const bool has_acl = ::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const mode_t mode = mode_of(f);

    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held input" : "other file");
        std::optional<held_input> hold;
        if (held) hold.emplace(f);
        ASSERT_TRUE(replace_file_contents(f, held ? "new" : "newer", held ? 3 : 5));
        hold.reset();
        EXPECT_EQ(xattr_of(f, "user.velto.note"), "kept");
        if (has_acl) {
            EXPECT_EQ(xattr_of(f, "system.posix_acl_access"), acl);
        }
        EXPECT_EQ(mode_of(f), mode);
    }
    if (!has_acl) GTEST_SKIP() << "this file system takes no ACLs; user attributes were checked";
}

// A new file in a folder with a default ACL starts with the folder's entries.
// The replaced file has the access rights the old one had: its permission
// bits alone when it had no ACL, its own ACL when it had one.
TEST(SafeReplace, AccessRightsAreTheOldFilesInAFolderWithADefaultAcl) {
    temp_folder tmp;
    fs::create_directory(tmp / "d");
    const std::string folder_acl = default_acl_for_user(4321);
    const std::string own_acl = access_acl_for_user(4242);
    const struct {
        const char* name;
        bool own;  // the file has an ACL of its own
        int road;  // 0 the held input, 1 another file, 2 write_whole_file
    } cases[] = {
        {"no ACL, held input", false, 0}, {"no ACL, another file", false, 1}, {"no ACL, whole file", false, 2},
        {"own ACL, held input", true, 0}, {"own ACL, another file", true, 1}, {"own ACL, whole file", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = tmp / "d/x.png";
        ::unlink(f.c_str());
        (void)::removexattr((tmp / "d").c_str(), "system.posix_acl_default");
        write_file(f, std::string(300, 'o'));
        ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
        if (c.own && ::setxattr(f.c_str(), "system.posix_acl_access", own_acl.data(), own_acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
        // The default ACL comes after the file was made, so the file has none of it.
        if (::setxattr((tmp / "d").c_str(), "system.posix_acl_default", folder_acl.data(), folder_acl.size(), 0) != 0)
            GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
        const std::string acl_before = xattr_of(f, "system.posix_acl_access");
        const mode_t mode = mode_of(f);
        ASSERT_EQ(acl_before == "<none>", !c.own);

        std::optional<held_input> hold;
        if (c.road == 0) hold.emplace(f);
        ASSERT_TRUE(c.road == 2 ? write_whole_file(f, "new", 3) : replace_file_contents(f, "new", 3));
        hold.reset();
        EXPECT_EQ(read_file(f), "new");
        EXPECT_EQ(xattr_of(f, "system.posix_acl_access"), acl_before);
        EXPECT_EQ(mode_of(f), mode);
    }
}

TEST(SafeReplace, OwnerAndGroupAreKeptWhenRootRewritesAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    temp_folder tmp;
    const std::string f = tmp / "x.png";
    write_file(f, std::string(300, 'o'));
    ASSERT_EQ(::chown(f.c_str(), 4242, 4343), 0);
    ::chmod(f.c_str(), 02755);  // a set-id bit, which a change of owner clears
    held_input held(f);
    ASSERT_TRUE(replace_file_contents(f, "new", 3));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 02755u);
}

TEST(TempFile, EveryTemporaryLeavesTheTableOfLiveFiles) {
    // The table of live temporaries is fixed; a file that stayed in it after
    // its removal or rename would use it up within a few hundred files.
    // Memory-backed when possible: every replace flushes to disk.
    temp_folder tmp(in_memory);
    const std::string f = tmp / "x.png";
    write_file(f, "x");
    for (int i = 0; i < 300; ++i) {
        const std::string t = create_temp_file(tmp.path);
        ASSERT_FALSE(t.empty()) << i;
        remove_temp_file(t);
        ASSERT_TRUE(replace_file_contents(f, "y", 1)) << i;
    }
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"x.png"});
}

int signal_pipe = -1;

// Reached when the replace writes past the file-size limit: the child tells
// the test it is in the middle of a replace and waits there to be killed.
extern "C" void announce_and_wait(int) {
    (void)::write(signal_pipe, "r", 1);
    for (;;) ::pause();
}

TEST(TempFile, RemovedWhenTheProcessIsEndedBySignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        ::sigaction(sig, nullptr, &current);
        if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "the test runs with signal " << sig << " ignored";
    }
    const std::string original(3000, 'o');
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool in_replace : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (in_replace ? ", during a replace" : ", temporary file"));
            temp_folder tmp;
            const std::string f = tmp / "x.png";
            write_file(f, original);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(fds[0]);
                signal_pipe = fds[1];
                if (!in_replace) {
                    if (create_temp_file(tmp.path).empty()) ::_exit(3);
                    announce_and_wait(0);
                }
                struct sigaction on_limit {};
                on_limit.sa_handler = announce_and_wait;
                ::sigaction(SIGXFSZ, &on_limit, nullptr);
                struct rlimit limit {65536, 65536};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                const std::string bigger(200000, 'n');
                held_input held(f);
                (void)replace_file_contents(f, bigger.data(), bigger.size());
                ::_exit(4);
            }
            ::close(fds[1]);
            pollfd ready{fds[0], POLLIN, 0};
            char c = 0;
            // A minute without word from the child is a fault, not a busy machine.
            const bool announced = ::poll(&ready, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1;
            ::close(fds[0]);
            ::kill(child, announced ? sig : SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(announced);
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"x.png"});
            EXPECT_EQ(read_file(f), original);
        }
    }
}

// Whole-file writes of files that may not exist yet (the front end's
// settings and report): a new file gets 0666 less the umask, an existing one
// keeps its mode, and a failure leaves no temporary behind.
TEST(WriteWholeFile, NewFileAndReplacedFileKeepTheirModes) {
    const mode_t saved_mask = ::umask(022);
    temp_folder tmp;
    const std::string path = tmp / "a.txt";
    ASSERT_TRUE(write_whole_file(path, "new", 3));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0644u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(write_whole_file(path, "second", 6));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(mode_of(path), 0600u);
    ::umask(saved_mask);
}

TEST(WriteWholeFile, FailureKeepsTheOldFileAndRemovesTheTemporary) {
    temp_folder tmp;
    const std::string dir = tmp / "taken";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/inside", "keep");
    EXPECT_FALSE(write_whole_file(dir, "x", 1));
    EXPECT_EQ(read_file(dir + "/inside"), "keep");
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"taken"});
}

// Others may be able to write into the data folder. A link they put in place
// of a preview, the report, the settings or a temporary file of ours is
// replaced by the written file; what it points at is never touched.
TEST(WriteWholeFile, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
    enum class writer { whole_file, temporary_file };
    const struct {
        const char* name;
        writer how;
    } writers[] = {
        {"a data-folder file", writer::whole_file},
        {"a temporary file of ours", writer::temporary_file},
    };
    const struct {
        const char* name;
        const char* target;  // inside the folder "outside"
    } links[] = {
        {"a link to a file outside", "victim.png"},
        {"a dangling link", "missing.png"},
        {"a link to a folder", "folder"},
    };
    for (const auto& w : writers)
        for (const auto& l : links) {
            SCOPED_TRACE(std::string(w.name) + ", " + l.name);
            temp_folder tmp;
            fs::create_directories(tmp / "data");
            fs::create_directories(tmp / "outside/folder");
            write_file(tmp / "outside/victim.png", "not to be written");
            write_file(tmp / "outside/folder/inside.png", "not to be written either");
            std::string path = tmp / "data/temp-view.png";
            if (w.how == writer::temporary_file) {
                path = create_temp_file(tmp / "data");
                ASSERT_FALSE(path.empty());
                ASSERT_EQ(::unlink(path.c_str()), 0);
            }
            fs::create_symlink(tmp / ("outside/" + std::string(l.target)), path);

            const bool written = w.how == writer::whole_file ? write_whole_file(path, "new", 3)
                                                             : replace_file_contents(path, "new", 3);
            EXPECT_TRUE(written);
            const bool regular = fs::is_regular_file(fs::symlink_status(path));
            EXPECT_TRUE(regular);
            if (regular) {
                EXPECT_EQ(read_file(path), "new");
            }
            EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{fs::path(path).filename().string()});
            EXPECT_EQ(names_in(tmp / "outside"), (std::vector<std::string>{"folder", "victim.png"}));
            EXPECT_EQ(read_file(tmp / "outside/victim.png"), "not to be written");
            EXPECT_EQ(names_in(tmp / "outside/folder"), std::vector<std::string>{"inside.png"});
            EXPECT_EQ(read_file(tmp / "outside/folder/inside.png"), "not to be written either");
            if (w.how == writer::temporary_file) remove_temp_file(path);
        }
}

// The no-link read says why it read nothing, so a caller can tell a link or
// a missing file from a file it could not read.
TEST(ReadWholeEntry, ReadsARegularFileAndNeverThroughALink) {
    temp_folder tmp;
    write_file(tmp / "file.ini", "contents");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(tmp / "file.ini", tmp / "link.ini");
    const struct {
        const char* name;
        bool read;
        int error;
    } cases[] = {
        {"file.ini", true, 0},
        {"link.ini", false, ELOOP},
        {"missing.ini", false, ENOENT},
        {"folder", false, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes{1, 2, 3};
        errno = 0;
        EXPECT_EQ(read_whole_entry(tmp / c.name, bytes), c.read);
        if (c.read) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "contents");
        } else {
            EXPECT_EQ(errno, c.error);
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// An append-only or immutable folder refuses renames and removals in it, and
// such a file refuses to be renamed over, even to root: a file there is not
// writable, and no replace writes a temporary there that could stay behind.
TEST(AppendOnlyOrImmutable, NothingIsWrittenAndNoTemporaryStays) {
    for (const attribute_case& c : attribute_cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        attribute_guard attributes;
        const std::string folder = tmp / "d";
        const std::string x = folder + "/x.png";
        fs::create_directory(folder);
        write_file(x, "old contents");
        const std::string why_not = attributes.add(c.on_folder ? folder : x, c.flag);
        if (!why_not.empty()) GTEST_SKIP() << why_not;

        {
            held_input held(x);
            ASSERT_TRUE(held.held());
            EXPECT_FALSE(held.writable());
            EXPECT_FALSE(replace_file_contents(x, "new", 3));
        }
        EXPECT_FALSE(write_whole_file(x, "new", 3));  // as a data-folder file
        if (c.on_folder) {
            EXPECT_FALSE(write_whole_file(folder + "/new.png", "new", 3));
            EXPECT_EQ(create_temp_file(folder), "");
        }
        EXPECT_EQ(read_file(x), "old contents");
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.png"});
    }
}

// A folder made append-only after a temporary file was made in it refuses
// its removal, whether the road removes it or the engine ends on a fatal
// error (as on a signal): the file stays, but empty.
TEST(TempFile, EmptiedWhenItsFolderRefusesTheRemoval) {
    for (const bool engine_ends : {false, true}) {
        SCOPED_TRACE(engine_ends ? "the engine ends" : "the road removes it");
        temp_folder tmp;
        attribute_guard attributes;
        const std::string why_not = attributes.add(tmp.path, FS_APPEND_FL);
        if (!why_not.empty()) GTEST_SKIP() << why_not;
        ASSERT_EQ(change_attributes(tmp.path, FS_APPEND_FL, false), "");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string path = create_temp_file(tmp.path);
            if (path.empty()) ::_exit(3);
            write_file(path, "a copy of an image");
            if (!change_attributes(tmp.path, FS_APPEND_FL, true).empty()) ::_exit(4);
            if (engine_ends) fatal_exit();
            remove_temp_file(path);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), engine_ends ? 1 : 0);
        const std::vector<std::string> names = names_in(tmp.path);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("velto-", 0), 0u);
        EXPECT_EQ(fs::file_size(tmp / names[0]), 0u);
    }
}

TEST(TempFile, RemovedWhenAnAllocationFailureEndsTheEngine) {
    temp_folder tmp;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (create_temp_file(tmp.path).empty()) ::_exit(3);
        fatal_exit();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(names_in(tmp.path).empty());
}

// How many temporaries of `folder` can be live at once (the table's free
// slots); they are removed again.
size_t temporaries_live_at_once(const std::string& folder) {
    std::vector<std::string> made;
    for (std::string p; made.size() < 100000 && !(p = create_temp_file(folder)).empty();) made.push_back(p);
    for (const std::string& p : made) remove_temp_file(p);
    return made.size();
}

// Whichever allocation of a temporary's creation fails, it fails before the
// file exists and before a slot of the table is taken: no file is left and
// the table keeps every slot.
TEST(TempFile, AnAllocationFailureLeavesNoFileAndNoSlotBehind) {
    temp_folder tmp(in_memory);
    // Long enough that every name made from it is allocated.
    const std::string folder = tmp / std::string(40, 'f');
    ASSERT_TRUE(fs::create_directory(folder));
    const size_t free_slots = temporaries_live_at_once(folder);
    ASSERT_GT(free_slots, 0u);
    bool created = false;
    for (int n = 1; n < 100 && !created; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        std::string path;
        fail_allocation_in = n;
        try {
            path = create_temp_file(folder);
        } catch (const std::bad_alloc&) {
        }
        fail_allocation_in = 0;
        created = !path.empty();
        if (created) remove_temp_file(path);
        EXPECT_TRUE(names_in(folder).empty());
    }
    EXPECT_TRUE(created);
    EXPECT_EQ(temporaries_live_at_once(folder), free_slots);
}

// Nothing allocates while a signal sweep would have to wait for it: not the
// creation of a temporary, nor a replace while the exchanged names are
// checked.
TEST(TempFile, NothingAllocatesWhileTheSweepWaits) {
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    if (::sigismember(&mask, SIGTERM) == 1) GTEST_SKIP() << "the test runs with SIGTERM blocked";
    temp_folder tmp;
    const std::string folder = tmp / std::string(40, 'f');
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string f = folder + "/x.png";
    write_file(f, "old bytes");
    const struct {
        const char* name;
        std::function<bool()> act;
    } cases[] = {
        {"a temporary file", [&] {
             const std::string t = create_temp_file(folder);
             remove_temp_file(t);
             return !t.empty();
         }},
        {"a replace of the held input", [&] {
             held_input held(f);
             return held.held() && replace_file_contents(f, "new", 3);
         }},
        {"a replace", [&] { return replace_file_contents(f, "newer", 5); }},
        {"a new file", [&] { return write_whole_file(folder + "/new.txt", "n", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        allocations_while_blocked = 0;
        watching_allocations = true;
        const bool done = c.act();
        watching_allocations = false;
        EXPECT_TRUE(done);
        EXPECT_EQ(allocations_while_blocked, 0);
    }
    EXPECT_EQ(read_file(f), "newer");
}

TEST(ConsoleTitle, WrittenOnlyToATerminal) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    set_console_title_on(pipe_fds[1], "(0%) - krast");
    ::close(pipe_fds[1]);
    char c = 0;
    EXPECT_EQ(::read(pipe_fds[0], &c, 1), 0);  // the pipe ends with nothing in it
    ::close(pipe_fds[0]);

    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    set_console_title_on(terminal, "(0%) - krast");
    EXPECT_EQ(terminal_output(master, terminal), "\033]0;(0%) - krast\007");
    ::close(terminal);
    ::close(master);
}

TEST(Priority, BackgroundModeLowersCpuAndIoPriority) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        enter_background_priority();
        errno = 0;
        int nice_value = ::getpriority(PRIO_PROCESS, 0);
        long io = ::syscall(SYS_ioprio_get, 1, 0);
        bool io_ok = io < 0 || (io >> 13) == 3;  // idle class where the kernel tells
        ::_exit(nice_value == 19 && io_ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
