// End-to-end runs of the engine on inputs that change under it, and on
// folders and paths it cannot reach.
//
// The input is changed at a fixed point of the run - when the engine starts
// writing its replacement, after it has read the input - by a small library
// preloaded into the engine (swap_shim.cpp), so no case depends on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "core/file_attributes.h"
#include "core/posix_acl.h"
#include "core/temp_folder.h"
#include "e2e/gradient_png.h"
#include "e2e/run_core.h"
#include "jpg/jpeg_fixture.h"

namespace {

namespace fs = boost::filesystem;

// Sets environment variables for the engines started in one scope.
class scoped_env {
public:
    ~scoped_env() {
        for (const std::string& name : names_) ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An animation of two stored gradients, which the APNG road makes smaller.
std::string stored_apng() {
    const auto frame_control = [](uint32_t sequence) {
        return u32(sequence) + u32(gradient_width) + u32(gradient_height) + u32(0) + u32(0) +
               std::string{0, 1, 0, 10, 0, 0};
    };
    std::string png = gradient_head();
    put_chunk(png, "acTL", u32(2) + u32(0));
    put_chunk(png, "fcTL", frame_control(0));
    put_chunk(png, "IDAT", gradient_idat(0, 0));
    put_chunk(png, "fcTL", frame_control(1));
    put_chunk(png, "fdAT", u32(2) + gradient_idat(60, 0));
    put_chunk(png, "IEND", "");
    return png;
}

// A JPEG photo-like test image of width x height at `quality`; `seed` makes
// each one differ.
jpeg_fixture::bytes test_jpeg(int width, int height, int quality, int seed = 0) {
    jpeg_fixture::encode_options o;
    o.width = width;
    o.height = height;
    o.quality = quality;
    o.seed = seed;
    return jpeg_fixture::encode(o);
}

TEST(ReplaceE2E, InputChangedDuringTheRunIsLeftAlone) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr) << "VELTO_CORE names the engine binary";
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const std::string input = stored_png(0);
    const std::string other = stored_png(99);  // a newer image of the same size, saved under the same name
    const std::string victim = "a file the engine must never write";

    const struct {
        const char* mode;  // "" leaves the input alone
        int status;
        const char* expected_input;  // "optimised", "other" or "link"
    } cases[] = {
        {"", 0, "optimised"},
        {"rename", 1, "other"},   // cp other d/n && mv d/n d/x.png
        {"rewrite", 1, "other"},  // cat other > d/x.png
        // dd conv=notrunc if=other of=d/x.png; touch -r (the old times) d/x.png
        {"rewrite-keep-times", 1, "other"},
        {"symlink", 1, "link"},   // rm d/x.png; ln -s victim d/x.png
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        temp_folder tmp;
        fs::create_directory(tmp / "d");
        const std::string x = tmp / "d/x.png";
        write_file(x, input);
        // An old time, so that rewriting the file in place shows in its time
        // even on a file system with coarse timestamps.
        struct timespec old_time[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, x.c_str(), old_time, 0), 0);
        write_file(tmp / "other.png", other);
        write_file(tmp / "victim.png", victim);
        scoped_env env;
        env.set("LD_PRELOAD", shim);
        env.set("VELTO_SWAP", c.mode);
        env.set("VELTO_SWAP_TARGET", x);
        env.set("VELTO_SWAP_SOURCE", std::string(c.mode) == "symlink" ? tmp / "victim.png" : tmp / "other.png");

        const run_outcome r = run_core(tmp, {"-q", "-l", x});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(tmp / "victim.png"), victim);
        const std::string expected = c.expected_input;
        if (expected == "optimised") {
            const std::string now = read_file(x);
            EXPECT_LT(now.size(), input.size());
            EXPECT_EQ(now.substr(0, 8), png_signature);
        } else if (expected == "other") {
            EXPECT_EQ(read_file(x), other);
        } else {
            EXPECT_TRUE(fs::is_symlink(x));
            EXPECT_EQ(fs::read_symlink(x).string(), tmp / "victim.png");
        }
        // Nothing left behind: no temporary file beside the input.
        EXPECT_EQ(folder_entries(tmp / "d"), std::vector<std::string>{"x.png"});
    }
}

// While the engine writes the first file, the folder or file named after it
// is swapped for a link to a place the user never named. What the path named
// when it was listed is gone, so nothing is written there and the run fails.
TEST(ReplaceE2E, APathThatLeadsElsewhereSinceTheListingIsLeftAlone) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr) << "VELTO_CORE names the engine binary";
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const struct {
        const char* name;
        const char* arg;  // also the name swapped for a link
        const char* link_to;
        const char* listed_file;  // where the listed file is after the swap
    } cases[] = {
        {"a walked folder", "shared/photos", "elsewhere", "shared/photos.moved/a.png"},
        {"a named file", "shared/photos/a.png", "elsewhere/a.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directories(tmp / "shared/photos");
        fs::create_directories(tmp / "elsewhere");
        write_file(tmp / "first.png", stored_png(1));
        write_file(tmp / "shared/photos/a.png", stored_png(2));
        write_file(tmp / "elsewhere/a.png", stored_png(3));
        scoped_env env;
        env.set("LD_PRELOAD", shim);
        env.set("VELTO_SWAP", "symlink");
        env.set("VELTO_SWAP_TARGET", tmp / c.arg);
        env.set("VELTO_SWAP_SOURCE", tmp / c.link_to);

        // One worker: the first file is written before the second is opened.
        const run_outcome r = run_core(tmp, {"-l", "-process=2", tmp / "first.png", tmp / c.arg});
        EXPECT_EQ(r.status, 1);
        EXPECT_LT(read_file(tmp / "first.png").size(), stored_png(1).size());
        EXPECT_EQ(read_file(tmp / "elsewhere/a.png"), stored_png(3));
        if (*c.listed_file) {
            EXPECT_EQ(read_file(tmp / c.listed_file), stored_png(2));
        }
        EXPECT_TRUE(fs::is_symlink(tmp / c.arg));
        EXPECT_EQ(folder_entries(tmp / "elsewhere"), std::vector<std::string>{"a.png"});
    }
}

// Makes `depth` nested folders of 200-character names under `root`, working
// relative to open folders so the depth is not bounded by the path limit;
// the deepest one holds `file` with `bytes`. Returns the length of the
// deepest file's path.
size_t make_deep_tree(const std::string& root, int depth, const std::string& file, const std::string& bytes) {
    const std::string name(200, 'd');
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    size_t length = root.size();
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        length += 1 + name.size();
    }
    if (fd < 0) return 0;
    const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (out >= 0) ::close(out);
    ::close(fd);
    return written ? length + 1 + file.size() : 0;
}

// Removes everything under the folder open as `fd`, relative to it (paths
// below may be longer than the system's limit), and closes `fd`.
void remove_contents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") entries.push_back({name, e->d_type == DT_DIR});
    }
    for (const auto& [name, is_folder] : entries) {
        if (is_folder) {
            const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0) remove_contents(child);
        }
        ::unlinkat(::dirfd(dir), name.c_str(), is_folder ? AT_REMOVEDIR : 0);
    }
    ::closedir(dir);
}

// Reads the deepest file back through the tree.
std::string read_deep_file(const std::string& root, int depth, const std::string& file) {
    const std::string name(200, 'd');
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int in = fd >= 0 ? ::openat(fd, file.c_str(), O_RDONLY) : -1;
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
    if (in >= 0) ::close(in);
    if (fd >= 0) ::close(fd);
    return bytes;
}

TEST(ReplaceE2E, PathsBeyondTheSystemLimitFail) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    temp_folder tmp;
    fs::create_directory(tmp / "deep");
    const std::string png = stored_png(7);
    constexpr int depth = 22;  // 22 * 201 characters: beyond PATH_MAX
    const size_t length = make_deep_tree(tmp / "deep", depth, "y.png", png);
    ASSERT_GT(length, size_t(PATH_MAX));

    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"a folder whose files lie beyond the limit", {tmp / "deep"}},
        {"a file argument beyond the limit", {tmp / "deep/" + std::string(4200, 'n') + ".png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_outcome r = run_core(tmp, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_deep_file(tmp / "deep", depth, "y.png"), png);
    }
    remove_contents(::open((tmp / "deep").c_str(), O_RDONLY | O_DIRECTORY));
}

// Runs the engine as an unprivileged user when the tests run as root, since
// root may read any folder.
int run_core_unprivileged(const temp_folder& tmp, const std::vector<std::string>& args) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(200);
        ::_exit(run_core(tmp, args).status & 255);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReplaceE2E, UnreadableFolderFails) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    temp_folder tmp;
    ::chmod(tmp.path.c_str(), 0777);  // the engine's output files go here
    fs::create_directories(tmp / "root/locked");
    const std::string png = stored_png(3);
    write_file(tmp / "root/locked/a.png", png);
    ::chmod((tmp / "root/locked").c_str(), 0);

    const struct {
        const char* name;
        std::string arg;
    } cases[] = {
        {"the folder given", tmp / "root/locked"},
        {"a folder met in the walk", tmp / "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_core_unprivileged(tmp, {c.arg}), 1);
    }
    ::chmod((tmp / "root/locked").c_str(), 0755);
    EXPECT_EQ(read_file(tmp / "root/locked/a.png"), png);
}

// Takes size, modification time and bytes, to see whether a file was rewritten.
struct file_state {
    std::string bytes;
    int64_t mtime_ns = 0;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {read_file(path), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TEST(ReplaceE2E, LinksAreFollowedOnlyWhenNamedOnTheCommandLine) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const struct {
        const char* name;
        std::string arg;
        bool victim_rewritten;
        bool real_rewritten;
    } cases[] = {
        // Whoever may write into the walked folder must not choose what is rewritten.
        {"links met in a walk", "tree", false, true},
        {"a link to a file named", "tree/innocent.png", true, false},
        {"a link to a folder named", "private-link", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directory(tmp / "tree");
        fs::create_directory(tmp / "private");
        write_file(tmp / "private/victim.png", stored_png(1));
        write_file(tmp / "tree/real.png", stored_png(2));
        fs::create_symlink(tmp / "private/victim.png", tmp / "tree/innocent.png");
        fs::create_directory_symlink(tmp / "private", tmp / "tree/folder.png");
        fs::create_directory_symlink(tmp / "private", tmp / "private-link");
        const file_state victim = state_of(tmp / "private/victim.png");
        const file_state real = state_of(tmp / "tree/real.png");

        EXPECT_EQ(run_core(tmp, {"-l", tmp / c.arg}).status, 0);
        EXPECT_EQ(state_of(tmp / "private/victim.png") != victim, c.victim_rewritten);
        EXPECT_EQ(state_of(tmp / "tree/real.png") != real, c.real_rewritten);
        EXPECT_TRUE(fs::is_symlink(tmp / "tree/innocent.png"));
    }
}

TEST(ReplaceE2E, FileInAReadOnlyFolderIsLeftAlone) {
    // Root may write into any folder; one without write permission is still
    // left alone, as a read-only file is.
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    for (const char* arg : {"ro/a.png", "ro"}) {
        SCOPED_TRACE(arg);
        temp_folder tmp;
        fs::create_directory(tmp / "ro");
        write_file(tmp / "ro/a.png", stored_png(4));
        ASSERT_EQ(::chmod((tmp / "ro").c_str(), 0555), 0);
        const file_state before = state_of(tmp / "ro/a.png");
        EXPECT_EQ(run_core(tmp, {"-l", tmp / arg}).status, 1);
        EXPECT_TRUE(state_of(tmp / "ro/a.png") == before);
    }
}

// An append-only or immutable folder refuses renames and removals in it, and
// such a file refuses to be renamed over, even to root. A file there fails
// with 1 before anything is written, as one in a read-only folder does, and
// no temporary file is left beside it.
TEST(ReplaceE2E, AppendOnlyOrImmutableFileOrFolderIsLeftAlone) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    for (const attribute_case& c : attribute_cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        attribute_guard attributes;
        fs::create_directory(tmp / "d");
        const std::string x = tmp / "d/x.png";
        write_file(x, stored_png(5));
        const file_state before = state_of(x);
        const std::string why_not = attributes.add(c.on_folder ? tmp / "d" : x, c.flag);
        if (!why_not.empty()) GTEST_SKIP() << why_not;

        EXPECT_EQ(run_core(tmp, {"-l", x}).status, 1);
        EXPECT_TRUE(state_of(x) == before);
        EXPECT_EQ(folder_entries(tmp / "d"), std::vector<std::string>{"x.png"});
    }
}

// The folder becomes append-only after the check, while the engine writes
// its temporary file: the rename and the removal are refused, and the
// temporary that stays is empty.
TEST(ReplaceE2E, TemporaryLeftInAFolderMadeAppendOnlyDuringTheRunIsEmpty) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    temp_folder tmp;
    attribute_guard attributes;
    fs::create_directory(tmp / "d");
    fs::create_directory(tmp / "probe");
    const std::string why_not = attributes.add(tmp / "probe", FS_APPEND_FL);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    const std::string x = tmp / "d/x.png";
    write_file(x, stored_png(6));
    const file_state before = state_of(x);
    attributes.expect(tmp / "d", FS_APPEND_FL);
    scoped_env env;
    env.set("LD_PRELOAD", shim);
    env.set("VELTO_SWAP", "append-only-folder");
    env.set("VELTO_SWAP_TARGET", x);
    env.set("VELTO_SWAP_SOURCE", x);

    EXPECT_EQ(run_core(tmp, {"-q", "-l", x}).status, 1);
    EXPECT_TRUE(state_of(x) == before);
    const std::vector<std::string> names = folder_entries(tmp / "d");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "x.png");
    EXPECT_EQ(names[0].rfind(".velto-", 0), 0u);
    EXPECT_EQ(fs::file_size(tmp / ("d/" + names[0])), 0u);
}

// The lossy JPEG road at "-jpg-s3" makes its final lossless pass in memory
// and puts the file it keeps in place with one write. With the disk full at
// that write the file stays as it was (1); there is no second write, so a
// full disk there changes nothing. Nothing else is left in the folder.
TEST(ReplaceE2E, JpegLossyRoadWritesItsResultOnce) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const jpeg_fixture::bytes input = test_jpeg(160, 120, 100);
    ASSERT_FALSE(input.empty());
    const std::string input_text(input.begin(), input.end());

    struct outcome {
        int status;
        std::string file;
    };
    const auto run_with_full_disk_at = [&](int at) {
        temp_folder tmp;
        fs::create_directory(tmp / "d");
        const std::string x = tmp / "d/x.jpg";
        write_file(x, input_text);
        scoped_env env;
        env.set("LD_PRELOAD", shim);
        env.set("VELTO_SWAP", "no-space");
        env.set("VELTO_SWAP_AT", std::to_string(at));
        env.set("VELTO_SWAP_TARGET", x);
        env.set("VELTO_SWAP_SOURCE", x);
        const int status = run_core(tmp, {"-q", "-q=80", "-jpg-s3", x}).status;
        EXPECT_EQ(folder_entries(tmp / "d"), std::vector<std::string>{"x.jpg"}) << "disk full at write " << at;
        return outcome{status, read_file(x)};
    };

    const outcome first = run_with_full_disk_at(1);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.file, input_text);

    const outcome second = run_with_full_disk_at(2);
    EXPECT_EQ(second.status, 0);
    EXPECT_LT(second.file.size(), input_text.size());
    const jpeg_fixture::decoded seen =
        jpeg_fixture::decode(jpeg_fixture::bytes(second.file.begin(), second.file.end()));
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.warnings, 0);
    EXPECT_EQ(seen.width, 160);
}

int64_t mtime_s_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

// A file dated 2020, optimised with "-notime": the old time goes back only on
// the file the road wrote. Saved again by the user at one of the road's
// writes, it keeps its new bytes and its new time.
constexpr int64_t year_2020_s = 1577836800;

struct saved_again_case {
    const char* label;
    const char* mode;  // of the swap library; "" changes nothing
    const char* on;    // "create" or "rename"
    int at;
    int status;
    bool holds_new_save;  // else the engine's result
    bool keeps_2020;
    const char* without = "";  // what the file system lacks: "exchange", "lease" or both
};

// Runs the engine with `args` on d/x<extension> holding `input`, dated 2020,
// while the swap library acts as `c` says, with `newer` as the user's save.
void expect_saved_again_case(const saved_again_case& c, const std::string& extension, const std::string& input,
                             const std::string& newer, const std::vector<std::string>& args) {
    SCOPED_TRACE(std::string(c.label) + (*c.without ? std::string(", without ") + c.without : ""));
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    temp_folder tmp;
    fs::create_directory(tmp / "d");
    const std::string x = tmp / ("d/x" + extension);
    write_file(x, input);
    struct timespec old_time[2] = {{year_2020_s, 0}, {year_2020_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, x.c_str(), old_time, 0), 0);
    write_file(tmp / "newer", newer);
    scoped_env env;
    env.set("LD_PRELOAD", shim);
    env.set("VELTO_SWAP", c.mode);
    env.set("VELTO_SWAP_ON", c.on);
    env.set("VELTO_SWAP_AT", std::to_string(c.at));
    env.set("VELTO_SWAP_TARGET", x);
    env.set("VELTO_SWAP_SOURCE", tmp / "newer");
    env.set("VELTO_SWAP_WITHOUT", c.without);
    std::vector<std::string> all = args;
    all.push_back(x);

    EXPECT_EQ(run_core(tmp, all).status, c.status);
    const std::string now = read_file(x);
    EXPECT_EQ(now == newer, c.holds_new_save);
    if (!c.holds_new_save) {
        EXPECT_LT(now.size(), input.size());
    }
    EXPECT_EQ(mtime_s_of(x) == year_2020_s, c.keeps_2020);
    EXPECT_EQ(folder_entries(tmp / "d"), std::vector<std::string>{"x" + extension});
}

// The lossy JPEG road at "-jpg-s3" writes once, after its final lossless
// pass made in memory. Saved again before that write, the file is no result
// of this run (1) and keeps the new save's bytes and time; a save after the
// result took the name is the user's, as on every road (0, no old time).
TEST(ReplaceE2E, JpegLossyRoadCountsOnlyTheFileItWrote) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const jpeg_fixture::bytes input = test_jpeg(160, 120, 100);
    const jpeg_fixture::bytes newer = test_jpeg(160, 120, 50, 7);
    ASSERT_LT(newer.size(), input.size() / 2);

    const saved_again_case cases[] = {
        {"nothing changes", "", "create", 1, 0, false, true},
        {"the disk full at a second write: there is none", "no-space", "create", 2, 0, false, true},
        {"saved in place while the result is written", "rewrite", "create", 1, 1, true, false},
        {"saved in place, its time put back, while the result is written", "rewrite-keep-times", "create", 1, 1,
         true, true},
        {"saved under another name and renamed over it while the result is written", "rename", "create", 1, 1,
         true, false},
        {"saved in place after the result took the name", "rewrite", "rename", 1, 0, true, false},
    };
    for (const saved_again_case& c : cases)
        expect_saved_again_case(c, ".jpg", std::string(input.begin(), input.end()),
                                std::string(newer.begin(), newer.end()), {"-q", "-notime", "-q=80", "-jpg-s3"});
}

// Every road ends with the same time restore under "-notime": a file saved
// again in place after the engine's replace (the same file, other contents)
// never gets the old time, nor does one saved by rename just before the old
// time is set (it goes to the file the engine wrote, never by name).
TEST(ReplaceE2E, NotimeLeavesAFileSavedAgainAfterTheReplaceAlone) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const jpeg_fixture::bytes jpeg = test_jpeg(160, 120, 100);
    const std::string jpeg_text(jpeg.begin(), jpeg.end());
    const std::string png = stored_png(0), newer_png = stored_png(99, 9);
    ASSERT_LT(newer_png.size(), png.size());
    const std::string newer_jpeg = "a newer, smaller save";

    const struct {
        const char* label;
        std::string extension, input, newer;
        std::vector<std::string> args;
    } roads[] = {
        {"PNG", ".png", png, newer_png, {"-q", "-notime", "-l"}},
        {"PNG, lossy", ".png", png, newer_png, {"-q", "-notime"}},
        {"JPEG, lossless", ".jpg", jpeg_text, newer_jpeg, {"-q", "-notime", "-l"}},
        {"JPEG, lossy", ".jpg", jpeg_text, newer_jpeg, {"-q", "-notime", "-q=80"}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.label);
        expect_saved_again_case({"not changed", "", "create", 1, 0, false, true}, road.extension, road.input,
                                road.newer, road.args);
        expect_saved_again_case({"saved in place after the replace", "rewrite", "rename", 1, 0, true, false},
                                road.extension, road.input, road.newer, road.args);
        expect_saved_again_case({"saved by rename as the time is set", "rename", "before-time", 1, 0, true, false},
                                road.extension, road.input, road.newer, road.args);
    }
}

// The JPEG preview makes its view from the result it encoded. Whoever may
// write into the data folder puts a link to another picture in place of
// "temp-result-jpg.jpg" as soon as the result took that name: the view still
// shows the result, byte for byte as in a run where nobody interferes.
TEST(ReplaceE2E, JpegPreviewViewsTheResultItEncoded) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const jpeg_fixture::bytes input = test_jpeg(160, 120, 95);
    const jpeg_fixture::bytes other = test_jpeg(64, 48, 95, 5);
    const std::string other_text(other.begin(), other.end());

    const auto view_of_run = [&](bool link_swapped_in) {
        temp_folder tmp;
        write_file(tmp / "a.jpg", std::string(input.begin(), input.end()));
        write_file(tmp / "other.jpg", other_text);
        scoped_env env;
        if (link_swapped_in) {
            env.set("LD_PRELOAD", shim);
            env.set("VELTO_SWAP", "symlink");
            env.set("VELTO_SWAP_ON", "rename");
            env.set("VELTO_SWAP_AT", "1");
            env.set("VELTO_SWAP_TARGET", tmp / "appdata/temp-result-jpg.jpg");
            env.set("VELTO_SWAP_SOURCE", tmp / "other.jpg");
        }
        EXPECT_EQ(run_core(tmp, {"-q", "-preview", tmp / "a.jpg"}).status, 0);
        EXPECT_EQ(fs::is_symlink(tmp / "appdata/temp-result-jpg.jpg"), link_swapped_in);
        EXPECT_TRUE(read_file(tmp / "other.jpg") == other_text);
        return read_file(tmp / "appdata/temp-view.png");
    };
    const std::string view = view_of_run(false);
    ASSERT_GT(view.size(), 37u);
    EXPECT_TRUE(view_of_run(true) == view);
}

// Every road that rewrites a file, each with an input it makes smaller.
struct road {
    const char* label;
    std::string extension, input;
    std::vector<std::string> args;
};

std::vector<road> every_road() {
    const jpeg_fixture::bytes jpeg = test_jpeg(160, 120, 100);
    const std::string jpeg_text(jpeg.begin(), jpeg.end());
    return {
        {"PNG", ".png", stored_png(0), {"-q", "-l"}},
        {"PNG, lossy", ".png", stored_png(0), {"-q"}},
        {"APNG", ".png", stored_apng(), {"-q", "-l"}},
        {"JPEG, lossless", ".jpg", jpeg_text, {"-q", "-l"}},
        {"JPEG, lossy", ".jpg", jpeg_text, {"-q", "-q=80"}},
    };
}

// A file dated after 2262-04-11, where a count of nanoseconds no longer fits
// in 64 bits, keeps its own date under "-notime", to the nanosecond.
TEST(ReplaceE2E, NotimeKeepsADateBeyondTheYear2262) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const struct timespec year_2300 = {10413792000, 123456789};  // 2300-01-01 00:00:00.123456789
    for (const road& r : every_road()) {
        SCOPED_TRACE(r.label);
        temp_folder tmp;
        fs::create_directory(tmp / "d");
        const std::string x = tmp / ("d/x" + r.extension);
        write_file(x, r.input);
        const struct timespec times[2] = {year_2300, year_2300};
        struct stat st {};
        ASSERT_EQ(::utimensat(AT_FDCWD, x.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(x.c_str(), &st), 0);
        if (st.st_mtim.tv_sec != year_2300.tv_sec || st.st_mtim.tv_nsec != year_2300.tv_nsec)
            GTEST_SKIP() << "this file system cannot store the year 2300";

        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-notime", x});
        EXPECT_EQ(run_core(tmp, args).status, 0);
        ASSERT_EQ(::stat(x.c_str(), &st), 0);
        EXPECT_LT(size_t(st.st_size), r.input.size());
        EXPECT_EQ(st.st_mtim.tv_sec, year_2300.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, year_2300.tv_nsec);
    }
}

// A save that lands after the engine's last look at the file and just
// before its result takes the name - by rename, as most editors save, or in
// place - survives with its bytes and its time, and the file fails (1) as
// one saved again during the run does; with nobody saving, the result is
// written and, under "-notime", keeps the old time. The same holds where the
// file system cannot exchange two names and the result is renamed over the
// file.
TEST(ReplaceE2E, ASaveJustBeforeTheResultTakesTheNameSurvives) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const saved_again_case with_notime[] = {
        {"nothing changes", "", "create", 1, 0, false, true},
        {"no exchange on this file system", "", "create", 1, 0, false, true, "exchange"},
        {"saved under another name and renamed over it", "rename", "before-rename", 1, 1, true, false},
        {"saved in place", "rewrite", "before-rename", 1, 1, true, false},
    };
    const saved_again_case without_notime = {"saved by rename, without -notime", "rename", "before-rename", 1, 1,
                                             true, false};
    const std::string newer_png = stored_png(99, 9);
    for (const road& r : every_road()) {
        SCOPED_TRACE(r.label);
        ASSERT_LT(newer_png.size(), r.input.size());
        const std::string newer = r.extension == ".png" ? newer_png : "a newer, smaller save";
        std::vector<std::string> args = r.args;
        expect_saved_again_case(without_notime, r.extension, r.input, newer, args);
        args.push_back("-notime");
        for (const saved_again_case& c : with_notime) expect_saved_again_case(c, r.extension, r.input, newer, args);
    }

    // The lossy JPEG road with its final lossless pass (made in memory)
    // writes once, as every road does.
    const jpeg_fixture::bytes input = test_jpeg(160, 120, 100);
    const jpeg_fixture::bytes newer = test_jpeg(160, 120, 50, 7);
    const saved_again_case final_pass[] = {
        {"final pass, saved by rename", "rename", "before-rename", 1, 1, true, false},
        {"final pass, saved in place", "rewrite", "before-rename", 1, 1, true, false},
    };
    for (const saved_again_case& c : final_pass)
        expect_saved_again_case(c, ".jpg", std::string(input.begin(), input.end()),
                                std::string(newer.begin(), newer.end()), {"-q", "-notime", "-q=80", "-jpg-s3"});
}

// A save by rename lands just before the result takes the name, and a second
// change comes just before the engine gives that save its name back. No save
// is lost: the newest one holds the name wherever the folder lets anything be
// renamed, an older one stays beside it under the temporary's name, and the
// file fails (1).
TEST(ReplaceE2E, ASecondChangeBeforeTheSaveGetsItsNameBackLosesNoSave) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const std::string input = stored_png(0);
    const std::string first = "the first save", second = "the second, newest save";

    // Each entry of the folder afterwards, a temporary's name shown as
    // ".velto-*", with what it holds: "first", "second" or "result".
    using entries = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* label;
        const char* then;  // the second change
        entries expected;
    } cases[] = {
        {"a newer save by rename", "rename", {{".velto-*", "first"}, {"x.png", "second"}}},
        {"a newer save written in place", "rewrite", {{".velto-*", "first"}, {"x.png", "second"}}},
        {"the name renamed away", "away", {{"x.png", "first"}, {"x.png.moved", "result"}}},
        // Nothing can be renamed: the result keeps the name, the save stays.
        {"the folder made append-only", "append-only-folder", {{".velto-*", "first"}, {"x.png", "result"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        temp_folder tmp;
        attribute_guard attributes;
        fs::create_directory(tmp / "d");
        if (std::string(c.then) == "append-only-folder") {
            fs::create_directory(tmp / "probe");
            const std::string why_not = attributes.add(tmp / "probe", FS_APPEND_FL);
            if (!why_not.empty()) GTEST_SKIP() << why_not;
            attributes.expect(tmp / "d", FS_APPEND_FL);
        }
        const std::string x = tmp / "d/x.png";
        write_file(x, input);
        write_file(tmp / "first", first);
        write_file(tmp / "second", second);
        scoped_env env;
        env.set("LD_PRELOAD", shim);
        env.set("VELTO_SWAP", "rename");
        env.set("VELTO_SWAP_ON", "before-rename");
        env.set("VELTO_SWAP_TARGET", x);
        env.set("VELTO_SWAP_SOURCE", tmp / "first");
        env.set("VELTO_SWAP_THEN", c.then);
        env.set("VELTO_SWAP_THEN_SOURCE", tmp / "second");

        EXPECT_EQ(run_core(tmp, {"-q", "-l", x}).status, 1);
        entries found;
        for (const std::string& name : folder_entries(tmp / "d")) {
            const std::string bytes = read_file(tmp / ("d/" + name));
            const bool result = bytes.size() < input.size() && bytes.substr(0, 8) == png_signature;
            found.emplace_back(name.rfind(".velto-", 0) == 0 ? ".velto-*" : name,
                               bytes == first ? "first" : bytes == second ? "second" : result ? "result" : bytes);
        }
        EXPECT_EQ(found, c.expected);
    }
}

// A program opened the file for writing before the run and keeps it open (an
// editor), then saves through that descriptor after the run. The engine
// leaves such a file alone (1), also where the file system cannot exchange
// two names, so the save lands in the file that bears the name.
TEST(ReplaceE2E, AFileHeldOpenForWritingAcrossTheRunIsLeftAlone) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const std::string save = "the editor's save";
    for (const road& r : every_road()) {
        for (const char* without : {"", "exchange"}) {
            SCOPED_TRACE(std::string(r.label) + (*without ? ", no exchange on this file system" : ""));
            temp_folder tmp;
            fs::create_directory(tmp / "d");
            const std::string x = tmp / ("d/x" + r.extension);
            write_file(x, r.input);
            scoped_env env;
            env.set("LD_PRELOAD", shim);
            env.set("VELTO_SWAP_WITHOUT", without);
            const int editor = ::open(x.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(editor, 0);

            std::vector<std::string> args = r.args;
            args.push_back(x);
            EXPECT_EQ(run_core(tmp, args).status, 1);
            EXPECT_TRUE(read_file(x) == r.input);
            EXPECT_EQ(folder_entries(tmp / "d"), std::vector<std::string>{"x" + r.extension});

            EXPECT_EQ(::ftruncate(editor, 0), 0);
            EXPECT_EQ(::pwrite(editor, save.data(), save.size(), 0), ssize_t(save.size()));
            ::close(editor);
            EXPECT_TRUE(read_file(x) == save);
        }
    }
}

// A program opens the file for writing while the engine puts its result in
// place, or keeps open the result the lossy JPEG road wrote while its final
// pass replaces it: the engine gives the file its name back (or leaves the
// lossy result in place, 0), the program's open waits for that, and its
// save, written afterwards, lands in the file that bears the name. A save in place
// of the same size whose times are put back, just before the exchange, is
// kept too, also where the file system grants no lease: the file under the
// temporary's name no longer holds the bytes that were read.
TEST(ReplaceE2E, AProgramWritingIntoTheFileAsTheResultTakesTheNameKeepsItsSave) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const saved_again_case opened_as_it_is_replaced = {
        "opened for writing just before the exchange, saved after the run", "hold-open", "before-rename", 1, 1,
        true, false};
    for (const road& r : every_road()) {
        SCOPED_TRACE(r.label);
        expect_saved_again_case(opened_as_it_is_replaced, r.extension, r.input, "a newer save", r.args);
        std::string same_size = r.input;
        same_size[same_size.size() / 2] ^= 0x20;
        for (const char* without : {"", "lease"}) {
            const saved_again_case times_put_back = {
                "saved in place, same size, times put back, just before the exchange", "rewrite-keep-times",
                "before-rename", 1, 1, true, true, without};
            expect_saved_again_case(times_put_back, r.extension, r.input, same_size, r.args);
        }
    }

    // The lossy JPEG road at "-jpg-s3" makes its final lossless pass in
    // memory and writes once: the same holds for that one write.
    const jpeg_fixture::bytes input = test_jpeg(160, 120, 100);
    expect_saved_again_case(opened_as_it_is_replaced, ".jpg", std::string(input.begin(), input.end()),
                            "a newer save", {"-q", "-notime", "-q=80", "-jpg-s3"});
}

// The user of group 65534, as which the engine runs here, may write a file of
// root's through the group, but gets no lease on it: the engine replaces it
// with the other checks, and a save in place just before the exchange is
// still kept.
TEST(ReplaceE2E, AFileWhoseLeaseIsRefusedIsStillReplacedWithTheOtherChecks) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user to run the engine on";
    const char* shim = std::getenv("VELTO_SWAP_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SWAP_SHIM names the preloaded library";
    const std::string input = stored_png(0);
    std::string newer = input;
    newer[newer.size() / 2] ^= 0x20;
    const struct {
        const char* label;
        const char* mode;
        int status;
        bool holds_new_save;
    } cases[] = {
        {"nothing changes", "", 0, false},
        {"saved in place just before the exchange", "rewrite", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        temp_folder tmp;
        ::chmod(tmp.path.c_str(), 0777);  // the engine's output files go here
        const std::string d = tmp / "d", x = tmp / "d/x.png";
        fs::create_directory(d);
        write_file(x, input);
        write_file(tmp / "newer", newer);
        ASSERT_EQ(::chown(d.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(d.c_str(), 0775), 0);
        ASSERT_EQ(::chown(x.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(x.c_str(), 0664), 0);
        const pid_t probe = ::fork();
        ASSERT_GE(probe, 0);
        if (probe == 0) {
            const int fd = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? ::open(x.c_str(), O_RDONLY) : -1;
            ::_exit(fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EACCES ? 0 : 1);
        }
        int probed = 0;
        ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
        if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
            GTEST_SKIP() << "the user 65534 is not refused a lease on a file of root's here";
        scoped_env env;
        env.set("LD_PRELOAD", shim);
        env.set("VELTO_SWAP", c.mode);
        env.set("VELTO_SWAP_ON", "before-rename");
        env.set("VELTO_SWAP_TARGET", x);
        env.set("VELTO_SWAP_SOURCE", tmp / "newer");

        EXPECT_EQ(run_core_unprivileged(tmp, {"-q", "-l", x}), c.status);
        const std::string now = read_file(x);
        if (c.holds_new_save) {
            EXPECT_TRUE(now == newer);
        } else {
            EXPECT_LT(now.size(), input.size());
            EXPECT_EQ(now.substr(0, 8), png_signature);
        }
        EXPECT_EQ(folder_entries(d), std::vector<std::string>{"x.png"});
    }
}

// A new file in a folder with a default ACL starts with the folder's entries.
// The rewritten file has the access rights the old one had: without an ACL
// its permission bits alone (user 4321 of the folder's ACL cannot read it),
// with one its own ACL.
TEST(ReplaceE2E, RewrittenFileHasTheOldFilesAccessRights) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const std::string folder_acl = default_acl_for_user(4321);
    const std::string own_acl = access_acl_for_user(4242);
    for (const road& r : every_road()) {
        for (const bool own : {false, true}) {
            SCOPED_TRACE(std::string(r.label) + (own ? ", own ACL" : ", no ACL"));
            temp_folder tmp;
            fs::create_directory(tmp / "d");
            const std::string x = tmp / ("d/x" + r.extension);
            write_file(x, r.input);
            ASSERT_EQ(::chmod(x.c_str(), 0640), 0);
            if (own && ::setxattr(x.c_str(), "system.posix_acl_access", own_acl.data(), own_acl.size(), 0) != 0)
                GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
            // Given to the folder after the file was made, so the file has none of it.
            if (::setxattr((tmp / "d").c_str(), "system.posix_acl_default", folder_acl.data(), folder_acl.size(),
                           0) != 0)
                GTEST_SKIP() << "this file system takes no ACLs: " << std::strerror(errno);
            const std::string acl_before = xattr_of(x, "system.posix_acl_access");
            struct stat before {}, after {};
            ASSERT_EQ(::stat(x.c_str(), &before), 0);

            std::vector<std::string> args = r.args;
            args.push_back(x);
            EXPECT_EQ(run_core(tmp, args).status, 0);
            ASSERT_EQ(::stat(x.c_str(), &after), 0);
            EXPECT_LT(size_t(after.st_size), r.input.size());
            EXPECT_EQ(xattr_of(x, "system.posix_acl_access"), acl_before);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
}

}  // namespace
