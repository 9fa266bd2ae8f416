/*
 * Tests the engine's dispatch layer: format detection by leading bytes, the job compatibility
 * check, process_file on single files, input collection with folder walks, parsing of the
 * walked-argument variable and the file workers. Each case builds its files in a temp_folder,
 * clears the run_failed and preview_refused flags and configures the recording fakes through
 * reset_fakes. It then checks the result code, the recorded pipeline calls and the files' bytes,
 * sizes and times. Most tests walk a table of cases under SCOPED_TRACE. The link tests swap names
 * for links or other entries between listing and opening, then check that nothing the user did not
 * name changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/dispatch.h"
#include "core/fake_pipelines.h"
#include "core/platform.h"
#include "core/temp_folder.h"

// Shows a time in a failed expectation.
void PrintTo(const file_time& time, std::ostream* out) { *out << time.seconds << " s " << time.nanoseconds << " ns"; }

namespace {

namespace fs = boost::filesystem;

// Every test starts from init_default_flags with inner_threads set to 4 and then validated; the
// cases change fields only after validate_flags has run, so their changes are not validated.
default_flags base_flags() {
    default_flags f;
    init_default_flags(f);
    f.inner_threads = 4;
    validate_flags(f);
    return f;
}

// run_failed and preview_refused are shared atomics that process_file sets; each case clears them
// so a flag raised by an earlier case cannot pass for one raised by this case.
void clear_run_flags() {
    run_failed.store(0);
    preview_refused.store(0);
}

// A fixed modification time, so that a time put back by the engine can be told from the time a
// rewrite gives the file.
const file_time old_time{978307200, 0};  // 2001-01-01

// The modification time of `path`; {-1, 0} when it has none.
file_time mtime_of(const std::string& path) {
    // The value starts at {-1, 0} and file_mtime's result is ignored, so a file without a readable
    // time compares as that value.
    file_time time{-1, 0};
    (void)file_mtime(path, time);
    return time;
}

// Only the first three bytes decide the format. A three-byte file that starts like a PNG counts as
// PNG, but two bytes do not. A RIFF-like start with a different fourth byte still counts as WebP.
// An empty file and a missing path both give format_unknown.
TEST(DetectFormat, ByTheFirstThreeBytes) {
    temp_folder tmp;
    const struct { std::string bytes; int format; } cases[] = {
        {signed_bytes(png_signature, 40), format_png},
        {std::string("\x89PN", 3), format_png},
        {signed_bytes(jpeg_signature, 40), format_jpeg},
        {std::string("\xFF\xD8\xFE", 3) + "xxxxxxxxx", format_unknown},
        {signed_bytes(riff_signature, 40), format_webp},
        {"RIFX and more", format_webp},  // only three bytes decide
        {"RIXF and more", format_unknown},
        {"GIF89a........", format_unknown},
        {std::string("\x89P", 2), format_unknown},
        {"", format_unknown},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string f = tmp / ("f" + std::to_string(n++));
        write_file(f, c.bytes);
        // n was already incremented when the file name was built, so the number streamed here is
        // the case's index plus one.
        EXPECT_EQ(detect_format(f), c.format) << n;
    }
    EXPECT_EQ(detect_format(tmp / "missing"), format_unknown);
}

// The columns are noalpha, lossless, srgb, the resize target, the format and the expected
// job.result (1 refused). For example, noalpha with a resize on PNG is refused, but the same job
// on JPEG is not. Lossless with either sRGB or a resize is refused for both formats. The one WebP
// row, with every option set, is accepted.
TEST(CheckJobCompat, RefusesWhatThePipelinesCannotHonour) {
    const struct {
        uint8_t noalpha, lossless, srgb;
        uint16_t resize;
        int format;
        uint8_t result;
    } cases[] = {
        {1, 0, 0, 512, format_png, 1},  {1, 0, 0, 512, format_jpeg, 0}, {1, 0, 0, 0, format_png, 0},
        {0, 1, 1, 0, format_png, 1},    {0, 1, 1, 0, format_jpeg, 1},   {0, 1, 0, 512, format_png, 1},
        {0, 1, 0, 512, format_jpeg, 1}, {0, 1, 0, 0, format_png, 0},    {0, 0, 1, 512, format_jpeg, 0},
        {1, 1, 1, 512, format_webp, 0},
    };
    for (const auto& c : cases) {
        default_flags f = base_flags();
        f.noalpha = c.noalpha;
        f.lossless = c.lossless;
        f.srgb = c.srgb;
        f.resize_target = c.resize;
        image_job job;
        // The job is built from the flags first; check_job_compat then sets its result for the
        // format.
        init_image_job(job, f, 1000);
        check_job_compat(job, c.format);
        EXPECT_EQ(job.result, c.result) << int(c.noalpha) << int(c.lossless) << int(c.srgb) << " " << c.resize
                                        << " format " << c.format;
    }
}

// One row of the process_file table: the file name, its bytes and mode, a hook that changes the
// base flags, the fake's behaviour, and what the run must return, call and flag.
struct dispatch_case {
    const char* name;
    std::string bytes;
    mode_t mode;
    void (*adjust)(default_flags&);
    fake_pipeline_behaviour fake;
    uint8_t expected_result;
    // 'p' or 'j' is the pipeline letter the fake records for its single call.
    char expected_pipeline;  // 0: no pipeline called
    bool expected_run_failed;
    bool expected_preview_refused;
};

void no_change(default_flags&) {}
void single(default_flags& f) { f.single_file = 1; }
void png_off(default_flags& f) { f.png_enabled = 0; }
void jpeg_off(default_flags& f) { f.jpeg_enabled = 0; }
void noalpha_resize_single(default_flags& f) {
    f.noalpha = 1;
    f.resize_target = 512;
    f.single_file = 1;
}
void noalpha_resize(default_flags& f) {
    f.noalpha = 1;
    f.resize_target = 512;
}
void lossless_srgb(default_flags& f) {
    f.lossless = 1;
    f.srgb = 1;
}

// The rows show that the extension decides whether a file is taken at all. "a.PNG" and "a.JPEG"
// pass, while "a.Png" and "a.png.txt" give 0 with no call. The content then picks the pipeline:
// PNG bytes in "a.jpg" go to 'p'. WebP content is skipped with 0. Text under a picture name fails
// with 1. A PNG of 37 bytes fails and one of 38 passes. A read-only JPEG fails before any call.
TEST(ProcessFile, ExtensionSizeAccessAndContentDecide) {
    const std::string png = signed_bytes(png_signature, 100);
    const std::string jpeg = signed_bytes(jpeg_signature, 100);
    const std::string riff = signed_bytes(riff_signature, 100);
    const std::string text(100, 't');
    const fake_pipeline_behaviour plain{};
    const fake_pipeline_behaviour fails{5, 0, 0, false};
    const fake_pipeline_behaviour refuses_preview{0, 1, 0, false};
    // The single_file rows show it raising run_failed on a failure: the failing fake returns 5
    // either way, but only with single_file is run_failed set. A job noalpha_resize makes
    // incompatible is skipped with 0 and flags run_failed only when single_file is on. The
    // refusing fake sets preview_refused while the result stays 0.
    const dispatch_case cases[] = {
        {"a.Png", png, 0644, no_change, plain, 0, 0, false, false},
        {"a.PNG", png, 0644, no_change, plain, 0, 'p', false, false},
        {"a.png.txt", png, 0644, no_change, plain, 0, 0, false, false},
        {"a.png", text, 0644, no_change, plain, 1, 0, false, false},
        {"a.png", signed_bytes(png_signature, 37), 0644, no_change, plain, 1, 0, false, false},
        {"a.png", signed_bytes(png_signature, 38), 0644, no_change, plain, 0, 'p', false, false},
        {"a.jpg", jpeg, 0444, no_change, plain, 1, 0, false, false},
        {"a.JPEG", jpeg, 0644, no_change, plain, 0, 'j', false, false},
        {"a.jpg", png, 0644, no_change, plain, 0, 'p', false, false},
        {"a.png", jpeg, 0644, no_change, plain, 0, 'j', false, false},
        {"a.webp", riff, 0644, no_change, plain, 0, 0, false, false},
        {"a.jpg", riff, 0644, no_change, plain, 0, 0, false, false},
        {"a.WEBP", text, 0644, no_change, plain, 1, 0, false, false},
        {"a.jpeg", text, 0644, single, plain, 1, 0, false, false},
        {"a.png", png, 0644, png_off, plain, 0, 0, false, false},
        {"a.jpg", jpeg, 0644, jpeg_off, plain, 0, 0, false, false},
        {"a.jpg", jpeg, 0644, png_off, plain, 0, 'j', false, false},
        {"a.png", png, 0644, no_change, fails, 5, 'p', false, false},
        {"a.png", png, 0644, single, fails, 5, 'p', true, false},
        {"a.png", png, 0644, noalpha_resize_single, plain, 0, 0, true, false},
        {"a.png", png, 0644, noalpha_resize, plain, 0, 0, false, false},
        {"a.jpg", jpeg, 0644, noalpha_resize_single, plain, 0, 'j', false, false},
        {"a.jpg", jpeg, 0644, lossless_srgb, plain, 0, 0, false, false},
        {"a.png", png, 0644, no_change, refuses_preview, 0, 'p', false, true},
    };
    int n = 0;
    for (const dispatch_case& c : cases) {
        SCOPED_TRACE(std::to_string(n++) + ": " + c.name);
        temp_folder tmp;
        const std::string f = tmp / c.name;
        write_file(f, c.bytes);
        ::chmod(f.c_str(), c.mode);
        default_flags flags = base_flags();
        c.adjust(flags);
        clear_run_flags();
        reset_fakes(c.fake);

        EXPECT_EQ(process_file(f, flags), c.expected_result);
        std::vector<fake_call> calls = fake_calls();
        if (c.expected_pipeline) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].pipeline, c.expected_pipeline);
            // The job carries the file's full byte count and the single_file flag taken from the
            // flags.
            EXPECT_EQ(calls[0].job.input_size, c.bytes.size());
            EXPECT_EQ(calls[0].job.single_file, flags.single_file);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(run_failed.load() != 0, c.expected_run_failed);
        EXPECT_EQ(preview_refused.load() != 0, c.expected_preview_refused);
        // No fake in this table changes the file, so every row ends with the bytes it started
        // with.
        EXPECT_EQ(read_file(f), c.bytes);
    }
}

// A folder, a FIFO and a missing path each give 1 and no pipeline call.
TEST(ProcessFile, EntriesThatAreNotRegularFilesFailWithoutBeingOpened) {
    temp_folder tmp;
    fs::create_directory(tmp / "folder.png");
    // Opening a FIFO for reading would block, so this also shows it is not opened.
    ASSERT_EQ(::mkfifo((tmp / "pipe.jpg").c_str(), 0644), 0);
    reset_fakes();
    EXPECT_EQ(process_file(tmp / "folder.png", base_flags()), 1);
    EXPECT_EQ(process_file(tmp / "pipe.jpg", base_flags()), 1);
    EXPECT_EQ(process_file(tmp / "missing.png", base_flags()), 1);
    EXPECT_TRUE(fake_calls().empty());
}

// truncate makes the large sizes sparse, so no gigabytes are written. Only 0x7FFFFFFF bytes is
// accepted and reaches the pipeline, once. 0x80000000 and above fail with no call, and each file
// keeps its size.
TEST(ProcessFile, FilesOf2GiBOrMoreFailUntouched) {
    temp_folder tmp;
    const struct { const char* name; uint64_t size; uint8_t result; } cases[] = {
        {"just-below.png", 0x7FFFFFFFull, 0},
        {"two-gib.png", 0x80000000ull, 1},
        {"wraps-to-100.png", 0x100000064ull, 1},  // would read as 100 bytes if narrowed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = tmp / c.name;
        write_file(f, signed_bytes(png_signature, 64));
        ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(c.size)), 0);  // sparse
        reset_fakes();
        EXPECT_EQ(process_file(f, base_flags()), c.result);
        EXPECT_EQ(fake_calls().size(), c.result == 0 ? 1u : 0u);
        EXPECT_EQ(fs::file_size(f), c.size);
        ::unlink(f.c_str());
    }
    // file_size answers -1 for the folder itself.
    EXPECT_EQ(file_size(tmp.path), -1);
}

// With notime, the old time comes back only for a file that ended smaller. A rewrite of equal size
// keeps its new time, and so does a row whose fake reports failure. A run without notime never
// puts the time back. A file no fake rewrote keeps its time anyway.
TEST(ProcessFile, NotimePutsBackTheTimeOnlyOfFilesThatGotSmaller) {
    const struct {
        bool notime;
        fake_pipeline_behaviour fake;
        bool keeps_old_time;
    } cases[] = {
        {true, {0, 0, 10, false}, true},
        {true, {0, 0, 0, true}, false},   // rewritten, not smaller
        {false, {0, 0, 10, false}, false},
        {true, {1, 0, 10, false}, false},  // failed file
        {true, {0, 0, 0, false}, true},    // untouched keeps its time anyway
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        temp_folder tmp;
        const std::string f = tmp / "a.png";
        write_file(f, signed_bytes(png_signature, 200));
        // restore_mtime sets the starting time here, and the assertion checks that it took.
        ASSERT_TRUE(restore_mtime(f, old_time));
        ASSERT_EQ(mtime_of(f), old_time);
        default_flags flags = base_flags();
        flags.notime = c.notime;
        reset_fakes(c.fake);
        process_file(f, flags);
        EXPECT_EQ(mtime_of(f) == old_time, c.keeps_old_time);
    }
}

// The hook renames a separate 50-byte file onto the name right after the rewrite. process_file
// still returns 0, but it must not put the old time on what now holds the name, so that file keeps
// its own size and time.
TEST(ProcessFile, NotimeNeverTouchesAFileThatTookTheNameAfterTheRewrite) {
    temp_folder tmp;
    const std::string f = tmp / "a.png";
    write_file(f, signed_bytes(png_signature, 200));
    ASSERT_TRUE(restore_mtime(f, old_time));
    const std::string intruder = tmp / "intruder";
    write_file(intruder, signed_bytes(png_signature, 50));
    const file_time intruder_time = mtime_of(intruder);

    reset_fakes({0, 0, 10, false});
    set_after_rewrite([&](const std::string& path) { ::rename(intruder.c_str(), path.c_str()); });
    default_flags flags = base_flags();
    flags.notime = 1;
    EXPECT_EQ(process_file(f, flags), 0);
    EXPECT_EQ(fs::file_size(f), 50u);
    EXPECT_EQ(mtime_of(f), intruder_time);
}

// rfind at position 0 is a prefix test: paths under root lose that prefix, so they compare as
// "/c.jpg", while any other path is kept whole.
std::vector<std::string> relative_to(const std::string& root, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) out.push_back(p.rfind(root, 0) == 0 ? p.substr(root.size()) : p);
    return out;
}

std::vector<std::string> relative_to(const std::string& root, const file_list& files) {
    std::vector<std::string> paths;
    for (const listed_file& f : files) paths.push_back(f.path);
    return relative_to(root, paths);
}

// There are six path arguments: c.jpg and root are each named twice, a.png is named again and one
// path is missing. The missing path sets run_result to 1. The walk lists four entries (a.png,
// notes.txt, sub, sub/b.png), and no entry appears twice. folder_entry_count is 6 because the two
// links are counted as entries yet are neither listed nor followed. The file filter does not apply
// here, since notes.txt is listed.
TEST(CollectInputs, FoldersAreWalkedAndEveryFileEntersOnce) {
    temp_folder tmp;
    fs::create_directories(tmp / "root/sub");
    write_file(tmp / "root/a.png", "a");
    write_file(tmp / "root/notes.txt", "n");
    write_file(tmp / "root/sub/b.png", "b");
    write_file(tmp / "c.jpg", "c");
    fs::create_symlink(tmp / "c.jpg", tmp / "root/link-to-c.jpg");
    fs::create_directory(tmp / "elsewhere");
    write_file(tmp / "elsewhere/hidden.png", "h");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "root/folder-link");

    std::atomic<uint32_t> run_result{0};
    input_collection in = collect_inputs(
        {tmp / "c.jpg", tmp / "root", tmp / "c.jpg", tmp / "root/a.png", tmp / "missing.png", tmp / "root"},
        run_result);
    EXPECT_EQ(run_result.load(), 1u);  // the missing path
    EXPECT_EQ(in.path_arg_count, 6u);
    std::vector<std::string> got = relative_to(tmp.path, in.files);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "/c.jpg");
    std::vector<std::string> sorted(got.begin() + 1, got.end());
    std::sort(sorted.begin(), sorted.end());
    // The two links are entries but are neither listed nor followed.
    EXPECT_EQ(sorted, (std::vector<std::string>{"/root/a.png", "/root/notes.txt", "/root/sub", "/root/sub/b.png"}));
    EXPECT_EQ(in.folder_entry_count, 6u);
    auto pos = [&](const char* name) { return std::find(got.begin(), got.end(), name) - got.begin(); };
    // A folder is listed before the entries inside it.
    EXPECT_LT(pos("/root/sub"), pos("/root/sub/b.png"));
    EXPECT_FALSE(names_single_file(in));
    // Walked entries know where their walk began; a named file does not.
    EXPECT_EQ(in.files[0].walk_root_length, 0u);
    // Every walked entry records the length of its walk's root path; the named c.jpg records 0.
    for (size_t i = 1; i < in.files.size(); ++i) EXPECT_EQ(in.files[i].walk_root_length, (tmp / "root").size());
}

// The expected list holds only entries under other, so the targets of the links met in root are
// listed once, through other, and nothing is listed through root's links.
TEST(CollectInputs, ALinkMetInAWalkDoesNotHideItsTarget) {
    // The walk of "root" meets links to a file and a folder of "other" before
    // "other" is walked; both must still be listed and walked there.
    temp_folder tmp;
    fs::create_directories(tmp / "root");
    fs::create_directories(tmp / "other/sub");
    write_file(tmp / "other/t.png", "t");
    write_file(tmp / "other/sub/u.png", "u");
    fs::create_symlink(tmp / "other/t.png", tmp / "root/link.png");
    fs::create_directory_symlink(tmp / "other/sub", tmp / "root/folder-link");
    std::atomic<uint32_t> run_result{0};
    input_collection in = collect_inputs({tmp / "root", tmp / "other"}, run_result);
    std::vector<std::string> got = relative_to(tmp.path, in.files);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/other/sub", "/other/sub/u.png", "/other/t.png"}));
    EXPECT_EQ(run_result.load(), 0u);
}

// Counted as a single file are one named file, one empty folder and one missing path. Not counted
// are a folder holding a file, the same file named twice and no arguments at all.
TEST(CollectInputs, SingleFileRule) {
    temp_folder tmp;
    fs::create_directories(tmp / "empty");
    fs::create_directories(tmp / "one");
    write_file(tmp / "one/a.png", "a");
    write_file(tmp / "b.png", "b");
    const struct { std::vector<std::string> args; bool single; } cases[] = {
        {{tmp / "b.png"}, true},
        {{tmp / "empty"}, true},
        {{tmp / "one"}, false},
        {{tmp / "b.png", tmp / "b.png"}, false},
        {{tmp / "missing"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::atomic<uint32_t> run_result{0};
        EXPECT_EQ(names_single_file(collect_inputs(c.args, run_result)), c.single)
            << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(CollectInputs, UnreadableFolderFailsTheRunAndTheWalkGoesOn) {
    temp_folder tmp;
    fs::create_directories(tmp / "root/locked");
    fs::create_directories(tmp / "root/open");
    write_file(tmp / "root/locked/x.png", "x");
    write_file(tmp / "root/open/y.png", "y");
    write_file(tmp / "root/z.png", "z");
    ::chmod(tmp.path.c_str(), 0755);
    ::chmod((tmp / "root/locked").c_str(), 0);

    // A walk of root still lists the locked folder itself but not what it holds, sets run_result
    // to 1 and goes on to open. Naming the locked folder, or a file inside it, lists nothing and
    // fails.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> files;
        uint32_t run_result;
    } cases[] = {
        {{tmp / "root"}, {"/root/locked", "/root/open", "/root/open/y.png", "/root/z.png"}, 1},
        {{tmp / "root/locked"}, {}, 1},
        {{tmp / "root/locked/x.png"}, {}, 1},  // no readable status
        {{tmp / "root/open"}, {"/root/open/y.png"}, 0},
    };
    // Root reads every folder, so the walk runs in a child without privileges.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // When the effective user is root, the child switches to another group and user id first;
        // if it cannot, it exits with 100, which the parent's check reports as a failure.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        int wrong = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::atomic<uint32_t> run_result{0};
            std::vector<std::string> got = relative_to(tmp.path, collect_inputs(cases[i].args, run_result).files);
            std::sort(got.begin(), got.end());
            // Expectations inside the child would never reach the parent, so each wrong case sets
            // bit i of the exit status, whose eight bits are enough for four cases.
            if (got != cases[i].files || run_result.load() != cases[i].run_result) wrong |= 1 << i;
        }
        ::_exit(wrong);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The child must have exited normally with status 0, meaning every case matched.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit i set: case i went wrong";
}

// The front end's word on which path arguments it listed by a walk: one item
// per path argument, "0" or "L:D:I". Anything else is a bad command line.
TEST(WalkedArguments, OneWellFormedItemPerPathArgument) {
    const std::vector<std::string> two = {"/a.png", "/drop/sub/b.png"};
    const std::vector<std::string> root_entry = {"/b.png"};
    const struct {
        const char* value;  // null: not set
        std::vector<std::string> paths;
        bool ok;
        std::vector<walked_argument> expected;
    } cases[] = {
        {nullptr, two, true, {{}, {}}},
        {nullptr, {}, true, {}},
        {"", {}, true, {}},
        {"0 5:12:34", two, true, {{}, {5, {12, 34, true}}}},
        {"0 9:18446744073709551615:7", two, true, {{}, {9, {UINT64_MAX, 7, true}}}},
        {"1:3:4", root_entry, true, {{1, {3, 4, true}}}},  // the walked folder is "/"
        // not one item per path argument
        {"", root_entry, false, {}},
        {"0", two, false, {}},
        {"0 0 0", two, false, {}},
        // malformed items and separators
        {"0  0", two, false, {}},
        {" 0 0", two, false, {}},
        {"0 0 ", two, false, {}},
        {"0\t0", two, false, {}},
        {"00 0", two, false, {}},
        {"0 x", two, false, {}},
        {"0 5:12", two, false, {}},
        {"0 5:12:34:56", two, false, {}},
        {"0 5::34", two, false, {}},
        {"0 :12:34", two, false, {}},
        {"0 5:12:", two, false, {}},
        {"0 5:-12:34", two, false, {}},
        {"0 +5:12:34", two, false, {}},
        {"0 5:12:34x", two, false, {}},
        {"0 5:18446744073709551616:34", two, false, {}},
        // L not at a folder boundary inside the path, or no name after it
        {"0 3:12:34", two, false, {}},
        {"0 0:12:34", two, false, {}},
        {"0 15:12:34", two, false, {}},
        {"0 99:12:34", two, false, {}},
        {"6:12:34", {"/drop/"}, false, {}},
        {"6:12:34", {"/drop//"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "not set");
        // got starts with a dummy item, so every row also shows that the parser replaces the
        // vector; on failure it is left empty.
        std::vector<walked_argument> got = {{1, {2, 3, true}}};
        // An unset variable gives one empty item per path. In "L:D:I", L must end the walked
        // folder's name at a '/' in the path and leave a name after it. For "/drop/sub/b.png", L 5
        // ends at "/drop" and is accepted. L 3 falls inside a name, and L 15 is the whole path.
        // For "/drop/" or "/drop//", L 6 leaves no name. D may reach UINT64_MAX, but one more is
        // refused.
        EXPECT_EQ(parse_walked_arguments(c.value, c.paths, got), c.ok);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].root_length, c.expected[i].root_length) << i;
            EXPECT_EQ(got[i].root.known, c.expected[i].root.known) << i;
            EXPECT_EQ(got[i].root.device, c.expected[i].root.device) << i;
            EXPECT_EQ(got[i].root.inode, c.expected[i].root.inode) << i;
        }
    }
}

// A path argument the front end listed by a walk is an entry of a walk of its
// folder: the folder must still be the one walked, and nothing after it may
// be a link - whether the swap came before the engine listed its arguments
// or after. Without the front end's word the user's links are followed.
TEST(WalkedArguments, ListedAndOpenedBelowTheWalkedFolder) {
    enum class when { never, before_listing, after_listing };
    const struct {
        const char* name;
        const char* arg;
        const char* root;     // the walked folder's name at the start of arg; null: no variable
        const char* walked;   // the folder whose identity the item gives
        const char* swapped;  // becomes a link to `target`
        const char* target;
        when swap;
        bool listed;
        const char* optimised;  // null: nothing
    } cases[] = {
        {"a named file", "drop/a.png", nullptr, nullptr, nullptr, nullptr, when::never, true, "/drop/a.png"},
        {"a walked file", "drop/sub/b.png", "drop", "drop", nullptr, nullptr, when::never, true,
         "/drop/sub/b.png"},
        {"below a dropped folder link", "drop-link/a.png", "drop-link", "drop", nullptr, nullptr, when::never, true,
         "/drop-link/a.png"},
        {"the folder has another inode", "drop/a.png", "drop", "outside", nullptr, nullptr, when::never, false,
         nullptr},
        {"the walked folder became a link", "drop/a.png", "drop", "drop", "drop", "outside", when::before_listing,
         false, nullptr},
        {"the entry became a link", "drop/a.png", "drop", "drop", "drop/a.png", "outside/a.png",
         when::before_listing, false, nullptr},
        {"the entry became a link after the listing", "drop/a.png", "drop", "drop", "drop/a.png", "outside/a.png",
         when::after_listing, true, nullptr},
        {"a folder between became a link", "drop/sub/b.png", "drop", "drop", "drop/sub", "outside/sub",
         when::before_listing, true, nullptr},
        {"a folder between became a link after the listing", "drop/sub/b.png", "drop", "drop", "drop/sub",
         "outside/sub", when::after_listing, true, nullptr},
        {"a named file that became a link", "drop/a.png", nullptr, nullptr, "drop/a.png", "outside/a.png",
         when::before_listing, true, "/drop/a.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directories(tmp / "drop/sub");
        fs::create_directories(tmp / "outside/sub");
        const std::string bytes = signed_bytes(png_signature, 200);
        for (const char* f : {"drop/a.png", "drop/sub/b.png", "outside/a.png", "outside/sub/b.png"})
            write_file(tmp / f, bytes);
        fs::create_directory_symlink(tmp / "drop", tmp / "drop-link");
        const auto swap = [&] {
            fs::rename(tmp / c.swapped, tmp / "moved-aside");
            fs::create_symlink(tmp / c.target, tmp / c.swapped);
        };

        const std::vector<std::string> args = {tmp / c.arg};
        std::vector<walked_argument> walked;
        std::string value;
        if (c.root) {
            file_info folder;
            ASSERT_TRUE(read_file_info(tmp / c.walked, folder));
            value = std::to_string((tmp / c.root).size()) + ":" + std::to_string(folder.device) + ":" +
                    std::to_string(folder.inode);
        }
        ASSERT_TRUE(parse_walked_arguments(c.root ? value.c_str() : nullptr, args, walked));

        if (c.swap == when::before_listing) swap();
        std::atomic<uint32_t> run_result{0};
        const input_collection in = collect_inputs(args, run_result, walked);
        EXPECT_EQ(in.files.size(), c.listed ? 1u : 0u);
        EXPECT_EQ(run_result.load(), c.listed ? 0u : 1u);
        EXPECT_EQ(in.path_arg_count, 1u);
        // A walked argument is still a path argument, so names_single_file holds for every row.
        EXPECT_TRUE(names_single_file(in));  // still a path argument, not a folder entry
        if (c.swap == when::after_listing) swap();

        reset_fakes({0, 0, 10, false});
        std::atomic<uint64_t> next{0};
        run_file_workers(in.files, base_flags(), next, run_result, 1);
        std::vector<std::string> called;
        for (const fake_call& call : fake_calls()) called.push_back(call.path);
        EXPECT_EQ(relative_to(tmp.path, called),
                  c.optimised ? std::vector<std::string>{c.optimised} : std::vector<std::string>{});
        // Only a row that ends up optimised leaves run_result at 0; a refusal at listing or at
        // opening sets it to 1.
        EXPECT_EQ(run_result.load(), c.optimised ? 0u : 1u);
        // Only what the user named may lead outside the dropped folder.
        const bool outside_named = c.root == nullptr && c.swapped != nullptr;
        // The fake shrinks what it rewrites from 200 to 190 bytes. The outside copy shrinks only
        // when a named file, with no walk variable set, was swapped for a link to it; in every
        // other row it keeps 200.
        EXPECT_EQ(read_file(tmp / "outside/a.png").size(), outside_named ? 190u : 200u);
        EXPECT_EQ(read_file(tmp / "outside/sub/b.png"), bytes);
    }
}

// Writes count files named f0.png, f1.png and so on, each 64 bytes starting with the PNG
// signature.
file_list png_files(const temp_folder& tmp, int count) {
    file_list files;
    for (int i = 0; i < count; ++i) {
        files.push_back({tmp / ("f" + std::to_string(i) + ".png"), 0, {}});
        write_file(files.back().path, signed_bytes(png_signature, 64));
    }
    return files;
}

// count is the number of threads asked for, and max_started caps how many start. The return is how
// many workers ran, with the calling thread working alone when none start. The fake fails each
// file with 2, which is how run_result ends at 2. next ends at files.size() plus the workers, so
// with two workers it reads 27.
TEST(FileWorkers, EveryFileIsProcessedExactlyOnceWhateverThreadsStart) {
    temp_folder tmp;
    const file_list files = png_files(tmp, 25);
    const struct { unsigned count; unsigned max_started; unsigned ran; } cases[] = {
        {4, UINT_MAX, 4},
        {4, 2, 2},  // two threads refused: the started ones take their share
        {4, 0, 1},  // no thread at all: the calling thread does the work
        {1, UINT_MAX, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_started);
        reset_fakes({2, 0, 0, false});
        std::atomic<uint64_t> next{0};
        std::atomic<uint32_t> run_result{0};
        EXPECT_EQ(run_file_workers(files, base_flags(), next, run_result, c.count, c.max_started), c.ran);
        std::map<std::string, int> seen;
        for (const fake_call& call : fake_calls()) ++seen[call.path];
        EXPECT_EQ(seen.size(), files.size());
        for (const auto& [path, times] : seen) EXPECT_EQ(times, 1) << path;
        EXPECT_EQ(run_result.load(), 2u);
        EXPECT_EQ(next.load(), files.size() + c.ran);  // one extra take per worker at the end
    }
}

// An empty list still returns the 3 workers asked for and leaves run_result at 0.
TEST(FileWorkers, EmptyListStillRunsAndEnds) {
    std::atomic<uint64_t> next{0};
    std::atomic<uint32_t> run_result{0};
    EXPECT_EQ(run_file_workers({}, base_flags(), next, run_result, 3), 3u);
    EXPECT_EQ(run_result.load(), 0u);
}

// A tree the user walks, with links to a private file and folder outside it.
struct tree_with_links {
    temp_folder tmp;
    const std::string victim_bytes = signed_bytes(png_signature, 200);
    tree_with_links() {
        fs::create_directories(tmp / "tree");
        fs::create_directories(tmp / "private");
        write_file(tmp / "private/victim.png", victim_bytes);
        write_file(tmp / "tree/real.png", signed_bytes(png_signature, 200));
        fs::create_symlink(tmp / "private/victim.png", tmp / "tree/innocent.png");
        fs::create_symlink("../private/victim.png", tmp / "tree/relative.png");
        fs::create_directory_symlink(tmp / "private", tmp / "tree/folder.png");
        fs::create_directory_symlink(tmp / "private", tmp / "folder-link");
    }
};

// A walk of tree optimises only real.png. Naming innocent.png, or folder-link, follows the link
// and shrinks the private file from 200 to 190 bytes. innocent.png stays a link, so the rewrite
// lands in the target and does not replace the link.
TEST(FileWorkers, LinksAreFollowedOnlyWhenNamedOnTheCommandLine) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> optimised;  // relative to the temporary folder
    } cases[] = {
        {"links met in a walk", {"tree"}, {"/tree/real.png"}},
        {"a link to a file named", {"tree/innocent.png"}, {"/tree/innocent.png"}},
        {"a link to a folder named", {"folder-link"}, {"/folder-link/victim.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree_with_links t;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(t.tmp / a);
        std::atomic<uint32_t> run_result{0};
        const input_collection in = collect_inputs(args, run_result);
        reset_fakes({0, 0, 10, false});
        std::atomic<uint64_t> next{0};
        run_file_workers(in.files, base_flags(), next, run_result, 2);
        EXPECT_EQ(run_result.load(), 0u);
        std::vector<std::string> called;
        for (const fake_call& call : fake_calls()) called.push_back(call.path);
        EXPECT_EQ(relative_to(t.tmp.path, called), c.optimised);
        const bool victim_named = c.optimised[0] != "/tree/real.png";
        EXPECT_EQ(read_file(t.tmp / "private/victim.png").size(), victim_named ? 190u : 200u);
        EXPECT_TRUE(fs::is_symlink(t.tmp / "tree/innocent.png"));
    }
}

// Between the listing and the opening, a name on the path is taken by a
// link or by another file or folder. Nothing the user did not name is
// touched, and the entry fails.
TEST(FileWorkers, APathThatNoLongerLeadsWhereItWasListedIsLeftAlone) {
    enum class swap { link, move_in };
    const struct {
        const char* name;
        const char* arg;
        const char* entry;
        const char* swapped;
        const char* other;  // what takes the swapped name
        swap how;
    } cases[] = {
        {"a walked file became a link", "tree", "/tree/a.png", "tree/a.png", "private/a.png", swap::link},
        {"a walked sub-folder became a link", "tree", "/tree/sub/b.png", "tree/sub", "private/sub", swap::link},
        {"the walked folder became a link", "tree", "/tree/a.png", "tree", "private", swap::link},
        {"the walked folder was replaced", "tree", "/tree/sub/b.png", "tree", "private", swap::move_in},
        {"a walked folder named by a link now leads elsewhere", "tree-link", "/tree-link/a.png", "tree-link",
         "private", swap::link},
        {"a named file became a link", "tree/a.png", "/tree/a.png", "tree/a.png", "private/a.png", swap::link},
        {"a named file was replaced", "tree/a.png", "/tree/a.png", "tree/a.png", "private/a.png", swap::move_in},
        {"a named link now leads elsewhere", "link.png", "/link.png", "link.png", "private/a.png", swap::link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directories(tmp / "tree/sub");
        fs::create_directories(tmp / "private/sub");
        const std::string bytes = signed_bytes(png_signature, 200);
        for (const char* f : {"tree/a.png", "tree/sub/b.png", "private/a.png", "private/sub/b.png"})
            write_file(tmp / f, bytes);
        fs::create_directory_symlink(tmp / "tree", tmp / "tree-link");
        fs::create_symlink(tmp / "tree/a.png", tmp / "link.png");
        std::atomic<uint32_t> run_result{0};
        const input_collection in = collect_inputs({tmp / c.arg}, run_result);
        file_list entry;
        for (const listed_file& f : in.files)
            if (f.path == tmp.path + c.entry) entry.push_back(f);
        ASSERT_EQ(entry.size(), 1u);

        if (c.how == swap::link) {
            fs::rename(tmp / c.swapped, tmp / "moved-aside");
            fs::create_symlink(tmp / c.other, tmp / c.swapped);
        } else {
            fs::remove_all(tmp / c.swapped);
            fs::rename(tmp / c.other, tmp / c.swapped);
        }

        reset_fakes({0, 0, 10, false});
        std::atomic<uint64_t> next{0};
        run_file_workers(entry, base_flags(), next, run_result, 1);
        // The entry fails with 1 and no pipeline is called.
        EXPECT_EQ(run_result.load(), 1u);
        EXPECT_TRUE(fake_calls().empty());
        for (const fs::path& p : fs::recursive_directory_iterator(tmp.path)) {
            // symlink_status keeps links from being followed, so each regular file is read once
            // where it lies and must still hold its original bytes.
            if (fs::is_regular_file(fs::symlink_status(p))) {
                EXPECT_EQ(read_file(p.string()), bytes) << p;
            }
        }
    }
}

// The same file is reached five ways: named twice, through a walk of its folder, through a link
// and through a path with "..". Only one pipeline call is made and run_result stays 0.
TEST(FileWorkers, SameFileNamedTwiceIsOptimisedOnce) {
    temp_folder tmp;
    fs::create_directories(tmp / "folder");
    const std::string f = tmp / "folder/a.png";
    write_file(f, signed_bytes(png_signature, 64));
    fs::create_symlink(f, tmp / "alias.png");
    std::atomic<uint32_t> run_result{0};
    input_collection in = collect_inputs({f, f, tmp / "folder", tmp / "alias.png", tmp / "folder/../folder/a.png"},
                                         run_result);
    reset_fakes();
    std::atomic<uint64_t> next{0};
    run_file_workers(in.files, base_flags(), next, run_result, 4);
    EXPECT_EQ(fake_calls().size(), 1u);
    EXPECT_EQ(run_result.load(), 0u);
}

}  // namespace
