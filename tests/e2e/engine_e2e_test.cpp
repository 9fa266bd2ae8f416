// Black-box test of the engine binary: exit codes, which files are touched, and
// silence on standard output and standard error.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <jpeglib.h>

#include "core/file_attributes.h"
#include "core/temp_folder.h"
#include "core/terminal_output.h"
#include "e2e/run_core.h"

namespace {

namespace fs = boost::filesystem;

// Every fixture except a folder gets this as both its access and its modification time, so a run
// that rewrites a file leaves a newer mtime behind, and keeps_time can tell that -notime put the
// old one back.
const int64_t old_time_s = 978307200;  // 2001-01-01

// png, jpeg and riff are a signature padded to a size by signed_bytes, text is that many 't'
// bytes, real_png and real_jpeg are decodable images built below, and sparse_png is 64 signed
// bytes then extended by truncate.
enum class kind { png, jpeg, riff, text, real_png, real_jpeg, folder, sparse_png };

// name is relative to the temp folder and may go through sub-folders, as "d/sub/b.png", so a
// folder fixture must come before what it holds in a case's list.
struct fixture {
    std::string name;
    kind what;
    // Read only for the padded kinds, text and sparse_png; the real images have their own size and
    // ignore it.
    uint64_t size = 0;
    // Applied last by make_fixture; folders skip it and keep the mode they were created with.
    mode_t mode = 0644;
};

fixture png(const std::string& n, uint64_t size = 100) { return {n, kind::png, size}; }
fixture riff(const std::string& n, uint64_t size = 100) { return {n, kind::riff, size}; }
fixture text(const std::string& n, uint64_t size = 100) { return {n, kind::text, size}; }
fixture real_png(const std::string& n) { return {n, kind::real_png}; }
fixture real_jpeg(const std::string& n, mode_t mode = 0644) { return {n, kind::real_jpeg, 0, mode}; }
fixture folder(const std::string& n) { return {n, kind::folder}; }
// No default size, because each case that uses it names one, as 0x80000000 for a 2 GiB file.
fixture sparse_png(const std::string& n, uint64_t size) { return {n, kind::sparse_png, size}; }

// Small valid images made here, so that the cases that reach a pipeline hold
// whether the pipelines are stubs or real, with or without the shared corpus.
// Gradients with a transparent corner, RGBA 8-bit.
std::vector<uint8_t> small_rgba_pixels(uint32_t width, uint32_t height) {
    // width is widened to size_t before multiplying, so the count is computed in size_t and not in
    // 32-bit arithmetic: 16 x 16 x 4 gives 1024 bytes.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // Channel values wrap through uint8_t: for the 17-wide JPEG, x = 16 gives 240, and (16
            // ^ 0) * 8 gives 128 in blue.
            p[0] = uint8_t(x * 15);
            p[1] = uint8_t(y * 15);
            p[2] = uint8_t((x ^ y) * 8);
            // The 4 x 4 top-left corner, 16 pixels, is fully transparent and the rest is opaque,
            // so the PNG really carries alpha.
            p[3] = x < 4 && y < 4 ? 0 : 255;
        }
    return pixels;
}

// A 16 x 16 RGBA PNG written by libpng.
std::string small_png() {
    const std::vector<uint8_t> pixels = small_rgba_pixels(16, 16);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 16;
    image.height = 16;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only stores the needed byte count in size. The second call writes
    // into a string of that length. A failure returns "", which would make the fixture an empty
    // file.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    // The second call leaves the count it actually wrote in size, and the string is cut to that
    // count.
    bytes.resize(size);
    return bytes;
}

// A 17 x 17 baseline JPEG written by libjpeg.
std::string small_jpeg() {
    const std::vector<uint8_t> rgba = small_rgba_pixels(17, 17);
    std::vector<uint8_t> rgb;
    // JPEG holds no alpha, so each RGBA pixel is cut to its first three bytes. The transparent
    // corner keeps its colour values and becomes opaque.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself and updates buffer and size while
    // compressing; the buffer is released with std::free only after the bytes are copied out.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 17;
    cinfo.image_height = 17;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // A row is 17 x 3 = 51 bytes, so scanline n starts at byte n * 51; one row is passed per
        // call until next_scanline reaches 17.
        JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * 17 * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied before the compressor is destroyed and the buffer freed.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// The content is written first, then the times are set, then the mode. chmod must come last: a
// 0444 fixture could not be written once its mode was set.
void make_fixture(const temp_folder& tmp, const fixture& f) {
    const std::string path = tmp / f.name;
    switch (f.what) {
    // A folder returns here, before the time and mode steps, so it keeps the time it was created
    // with.
    case kind::folder: fs::create_directories(path); return;
    case kind::png: write_file(path, signed_bytes(png_signature, f.size)); break;
    case kind::jpeg: write_file(path, signed_bytes(jpeg_signature, f.size)); break;
    case kind::riff: write_file(path, signed_bytes(riff_signature, f.size)); break;
    case kind::text: write_file(path, std::string(f.size, 't')); break;
    case kind::real_png:
        write_file(path, small_png());
        break;
    case kind::real_jpeg:
        write_file(path, small_jpeg());
        break;
    case kind::sparse_png:
        write_file(path, signed_bytes(png_signature, 64));
        // truncate extends the 64-byte file to f.size, and the rest reads as zeros, so a 2 GiB
        // input costs little to make. A failed ASSERT returns from make_fixture only, not from the
        // test.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(f.size)), 0);
        break;
    }
    // Element 0 is the access time and element 1 the modification time, both whole seconds with 0
    // ns.
    struct timespec times[2] = {{old_time_s, 0}, {old_time_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
}

// What "untouched" compares: size, modification time and the first bytes
// (the 2 GiB fixture is not read whole).
struct snapshot {
    // A defaulted == compares all four fields, so a change of size, of either part of the mtime or
    // of the head fails the check.
    uint64_t size;
    int64_t mtime_s;
    long mtime_ns;
    std::string head;
    bool operator==(const snapshot&) const = default;
};

snapshot take_snapshot(const std::string& path) {
    // The result of stat is not checked; on a missing file the zeroed st gives size 0 and mtime 0,
    // so a file deleted by the run no longer matches its earlier snapshot.
    struct stat st {};
    ::stat(path.c_str(), &st);
    std::string head = read_file_head(path);
    return {static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, head};
}

struct e2e_case {
    const char* name;
    std::vector<fixture> files;
    // expand turns "@a.png" into the path of a.png inside the case's temp folder; any other
    // argument, such as "-q=80", is passed as it stands.
    std::vector<std::string> args;  // "@x" stands for the fixture x
    // Only the low 8 bits of an exit code reach a parent: 500 is 256 + 244, so the probe's 500 is
    // expected as 244.
    int status;                     // as a parent sees it: 8 bits
    // Snapshots of these are taken before the run and compared after it; a file left out here may
    // change freely.
    std::vector<std::string> untouched;
    std::vector<std::string> keeps_time = {};
    // Each of these must begin with the PNG signature after the run, whatever its extension, as
    // p.jpg does.
    std::vector<std::string> holds_png = {};
};

const e2e_case cases[] = {
    {"no argument", {}, {}, 0, {}},
    {"probe alone answers 500, seen as 244", {}, {"-c500"}, 244, {}},
    {"bad option before the probe", {}, {"-x", "-c500"}, 2, {}},
    {"bad option after the probe", {}, {"-c500", "-x"}, 244, {}},
    {"probe after a path", {png("a.png")}, {"@a.png", "-c500"}, 244, {"a.png"}},
    {"help after a path", {png("a.png")}, {"@a.png", "-h"}, 0, {"a.png"}},
    {"bad option after a path", {png("a.png")}, {"@a.png", "-bogus"}, 2, {"a.png"}},
    {"lossless with quality", {png("a.png")}, {"-l", "-q=80", "@a.png"}, 2, {"a.png"}},
    {"quality with lossless", {png("a.png")}, {"-q=80", "-lossless", "@a.png"}, 2, {"a.png"}},
    {"lossless with quality, then the probe", {}, {"-l", "-q=80", "-c500"}, 244, {}},
    {"quality 0", {png("a.png")}, {"-q=0", "@a.png"}, 2, {"a.png"}},
    {"quality 101", {png("a.png")}, {"-q=101", "@a.png"}, 2, {"a.png"}},
    {"quality letters", {png("a.png")}, {"-q=abc", "@a.png"}, 2, {"a.png"}},
    {"resize 23", {png("a.png")}, {"-resize=23", "@a.png"}, 2, {"a.png"}},
    {"resize 4097", {png("a.png")}, {"-resize=4097", "@a.png"}, 2, {"a.png"}},
    {"process 5", {png("a.png")}, {"-process=5", "@a.png"}, 2, {"a.png"}},
    {"bad quality not hidden by a later resize", {png("a.png")}, {"-q=0", "-resize=100", "@a.png"}, 2, {"a.png"}},
    {"bad quality overwritten by a good one", {real_png("a.png")}, {"-q=0", "-q=80", "@a.png"}, 0, {}},
    {"quality 65537 is quality 1", {real_png("a.png")}, {"-q=65537", "@a.png"}, 0, {}},
    {"accepted switches", {real_png("a.png")}, {"-process=0", "-no-apng", "-no-webp", "-png-s0", "@a.png"}, 0, {}},
    {"missing path", {}, {"@missing.png"}, 1, {}},
    {"missing path beside a good file", {real_png("a.png")}, {"@missing.png", "@a.png"}, 1, {}},
    {"options without a path", {}, {"-png-s1"}, 1, {}},
    {"options without a path, quiet", {}, {"-quiet", "-png-s1"}, 0, {}},
    {"extension Png is skipped", {text("t.Png")}, {"@t.Png"}, 0, {"t.Png"}},
    {"extension PNG is admitted", {text("t.PNG")}, {"@t.PNG"}, 1, {"t.PNG"}},
    {"37 bytes fail", {png("s.png", 37)}, {"@s.png"}, 1, {"s.png"}},
    {"38 bytes reach the format test", {riff("s.png", 38)}, {"@s.png"}, 0, {"s.png"}},
    {"read-only JPEG", {real_jpeg("ro.jpg", 0444)}, {"@ro.jpg"}, 1, {"ro.jpg"}},
    {"jpg holding PNG data stays PNG", {real_png("p.jpg")}, {"@p.jpg"}, 0, {}, {}, {"p.jpg"}},
    {"webp holding RIFF", {riff("w.webp")}, {"@w.webp"}, 0, {"w.webp"}},
    {"jpg holding RIFF", {riff("w.jpg")}, {"@w.jpg"}, 0, {"w.jpg"}},
    {"jpeg holding text", {text("t.jpeg")}, {"@t.jpeg"}, 1, {"t.jpeg"}},
    {"jpeg holding text, quiet", {text("t.jpeg")}, {"-q", "@t.jpeg"}, 1, {"t.jpeg"}},
    {"one file refused", {real_png("a.png")}, {"-noalpha", "-resize=512", "@a.png"}, 2, {"a.png"}},
    {"one file refused, quiet", {real_png("a.png")}, {"-quiet", "-noalpha", "-resize=512", "@a.png"}, 0, {"a.png"}},
    {"two files refused", {real_png("a.png"), real_png("b.png")}, {"-l", "-srgb", "@a.png", "@b.png"}, 0,
     {"a.png", "b.png"}},
    {"JPEG refused alone", {real_jpeg("a.jpg")}, {"-lossless", "-resize=800", "@a.jpg"}, 2, {"a.jpg"}},
    {"folder with a sub-folder",
     {folder("d"), real_png("d/a.png"), text("d/notes.txt"), folder("d/sub"), real_png("d/sub/b.png")},
     {"@d"}, 0, {"d/notes.txt"}},
    {"a folder is never a single-file run", {folder("d"), real_png("d/a.png")}, {"-noalpha", "-resize=512", "@d"}, 0,
     {"d/a.png"}},
    {"empty folder", {folder("d")}, {"@d"}, 0, {}},
    {"sub-folder named like a PNG", {folder("d"), folder("d/x.png")}, {"@d"}, 1, {}},
    {"notime keeps the time", {real_png("a.png")}, {"-notime", "@a.png"}, 0, {}, {"a.png"}},
    {"2 GiB file fails untouched", {sparse_png("big.png", 0x80000000ull)}, {"@big.png"}, 1, {"big.png"}},
    {"2 GiB file fails untouched, quiet", {sparse_png("big.png", 0x80000000ull)}, {"-q", "@big.png"}, 1,
     {"big.png"}},
    {"same file twice", {real_png("a.png")}, {"@a.png", "@a.png"}, 0, {}},
};

// An empty argument is safe here: arg[0] of an empty std::string is the terminating '\0', so it is
// passed as it stands.
std::string expand(const temp_folder& tmp, const std::string& arg) { return arg[0] == '@' ? tmp / arg.substr(1) : arg; }

TEST(EngineBinary, ExitCodesAndTouchedFiles) {
    // ASSERT ends the test at once when the variable is unset, before any case runs.
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr) << "VELTO_CORE names the engine binary";
    for (const e2e_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        for (const fixture& f : c.files) make_fixture(tmp, f);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(tmp, a));
        std::vector<snapshot> before;
        // Snapshots are taken after make_fixture has set the old times and modes, in the order of
        // untouched, which is the order the loop below compares them in.
        for (const std::string& name : c.untouched) before.push_back(take_snapshot(tmp / name));

        run_outcome r = run_core(tmp, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");  // no title either: standard output is not a terminal
        EXPECT_EQ(r.err, "");
        for (size_t i = 0; i < c.untouched.size(); ++i)
            EXPECT_TRUE(take_snapshot(tmp / c.untouched[i]) == before[i]) << c.untouched[i] << " was changed";
        // Only the seconds are compared, since make_fixture set the time with 0 ns.
        for (const std::string& name : c.keeps_time) EXPECT_EQ(take_snapshot(tmp / name).mtime_s, old_time_s) << name;
        for (const std::string& name : c.holds_png)
            EXPECT_EQ(read_file(tmp / name).substr(0, 8), png_signature) << name;
    }
}

// Others may be able to write into the data folder (LOCALAPPDATA may name a
// shared folder). A link planted there under a preview file's name is
// replaced by the preview; the file it points at is never written.
TEST(EngineBinary, PreviewsReplaceLinksInTheDataFolder) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const std::vector<std::string> preview_names = {"temp-result-jpg.jpg", "temp-result-png.png", "temp-view.png"};
    const struct {
        const char* name;
        fixture input;
        std::string option;
        // The preview files this option must write; every other preview name must still be the
        // planted link afterwards.
        std::vector<std::string> written;
    } preview_cases[] = {
        {"PNG preview", real_png("a.png"), "-preview", {"temp-result-png.png", "temp-view.png"}},
        {"JPEG preview", real_jpeg("a.jpg"), "-preview", {"temp-result-jpg.jpg", "temp-view.png"}},
        {"view of the original", real_png("a.png"), "-preview-original", {"temp-view.png"}},
    };
    for (const auto& c : preview_cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        make_fixture(tmp, c.input);
        fs::create_directories(tmp / "appdata");
        fs::create_directories(tmp / "victims");
        // Each preview name in appdata is a symbolic link to a file in victims with known content;
        // the run must neither write through a link nor leave it in place when it writes that
        // name.
        for (const std::string& name : preview_names) {
            write_file(tmp / ("victims/" + name), "someone else's " + name);
            fs::create_symlink(tmp / ("victims/" + name), tmp / ("appdata/" + name));
        }
        const snapshot input = take_snapshot(tmp / c.input.name);

        EXPECT_EQ(run_core(tmp, {c.option, tmp / c.input.name}).status, 0);
        EXPECT_TRUE(take_snapshot(tmp / c.input.name) == input);
        for (const std::string& name : preview_names) {
            SCOPED_TRACE(name);
            // The file a link pointed at must hold its planted text, whether the name was replaced
            // or left alone.
            EXPECT_EQ(read_file(tmp / ("victims/" + name)), "someone else's " + name);
            const std::string path = tmp / ("appdata/" + name);
            const bool written = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
            // A written name must now be an entry of its own and not a link; an unwritten one must
            // still be the link.
            EXPECT_EQ(fs::is_symlink(path), !written);
            if (!written) continue;
            // A .jpg result is checked against the first 3 bytes of jpeg_signature only, a .png
            // one against the whole PNG signature.
            const std::string signature = name.ends_with(".jpg") ? jpeg_signature.substr(0, 3) : png_signature;
            EXPECT_EQ(read_file(path).substr(0, signature.size()), signature);
        }
        // No entry whose name starts with ".velto-" may be left in the data folder by a run.
        for (fs::directory_iterator it(tmp / "appdata"), end; it != end; ++it)
            EXPECT_FALSE(it->path().filename().string().starts_with(".velto-")) << it->path();
    }
}

// A preview writes its files into the data folder. When the input is one of
// them - under its own name, through a link, or under another spelling of the
// path - the preview is refused with 1 and the input stays as it was; a data
// file the preview does not write may be previewed.
TEST(EngineBinary, PreviewOfAFileItWouldWriteIsRefused) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const struct {
        const char* name;
        fixture input;       // inside the data folder
        std::string arg;     // how the input is named; "@x" stands for the fixture x
        std::string option;
        // Each run passes -q, so the status is the quiet one: 1 for a refused preview, 22 for a
        // refused check, 0 when allowed.
        int status;          // with -quiet
    } preview_cases[] = {
        {"PNG as the view", real_png("appdata/temp-view.png"), "@appdata/temp-view.png", "-preview", 1},
        {"PNG as the result", real_png("appdata/temp-result-png.png"), "@appdata/temp-result-png.png", "-preview",
         1},
        {"PNG as the view of the original", real_png("appdata/temp-view.png"), "@appdata/temp-view.png",
         "-preview-original", 1},
        {"JPEG as the result", real_jpeg("appdata/temp-result-jpg.jpg"), "@appdata/temp-result-jpg.jpg", "-preview",
         1},
        {"JPEG as the view of the original", real_jpeg("appdata/temp-view.png"), "@appdata/temp-view.png",
         "-preview-original", 1},
        {"named through a link", real_png("appdata/temp-view.png"), "@link.png", "-preview", 1},
        {"named through another spelling", real_png("appdata/temp-view.png"), "@appdata/./temp-view.png",
         "-preview", 1},
        {"a data file the view of the original does not write", real_png("appdata/temp-result-png.png"),
         "@appdata/temp-result-png.png", "-preview-original", 0},
        // The check before a preview refuses it (22), so that no preview
        // clears or writes the file.
        {"PNG check as the view", real_png("appdata/temp-view.png"), "@appdata/temp-view.png", "-preview-check",
         22},
        {"PNG check as the result", real_png("appdata/temp-result-png.png"), "@appdata/temp-result-png.png",
         "-preview-check", 22},
        {"JPEG check as the result", real_jpeg("appdata/temp-result-jpg.jpg"), "@appdata/temp-result-jpg.jpg",
         "-preview-check", 22},
        {"JPEG check as the view, through a link", real_jpeg("appdata/temp-view.png"), "@link.png",
         "-preview-check", 22},
        // The front end clears every preview name before a preview, so the
        // check refuses a data file under any of them, also one that a
        // preview of it would not write.
        {"PNG check under the JPEG result's name", real_png("appdata/temp-result-jpg.jpg"),
         "@appdata/temp-result-jpg.jpg", "-preview-check", 22},
        {"JPEG check under the PNG result's name", real_jpeg("appdata/temp-result-png.png"),
         "@appdata/temp-result-png.png", "-preview-check", 22},
        {"check of a data file under another name", real_png("appdata/mine.png"), "@appdata/mine.png",
         "-preview-check", 0},
    };
    for (const auto& c : preview_cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directories(tmp / "appdata");
        make_fixture(tmp, c.input);
        // The link is made in every case, in the temp folder and outside appdata, so it never
        // shows among appdata's entries; only cases whose arg is "@link.png" name the input
        // through it.
        fs::create_symlink(tmp / c.input.name, tmp / "link.png");
        // The whole content is read too, because a snapshot covers only the size, the mtime and
        // the first bytes.
        const std::string before = read_file(tmp / c.input.name);
        const snapshot input = take_snapshot(tmp / c.input.name);

        EXPECT_EQ(run_core(tmp, {"-q", c.option, expand(tmp, c.arg)}).status, c.status);
        EXPECT_TRUE(take_snapshot(tmp / c.input.name) == input);
        EXPECT_TRUE(read_file(tmp / c.input.name) == before);
        const std::string input_name = fs::path(c.input.name).filename().string();
        // After a refusal, and after any check, the data folder must hold the input alone. Only
        // the allowed -preview-original case reaches the else branch, and it must add
        // temp-view.png and nothing else.
        if (c.status != 0 || c.option == "-preview-check") {
            EXPECT_EQ(folder_entries(tmp / "appdata"), std::vector<std::string>{input_name});
        } else {
            EXPECT_EQ(folder_entries(tmp / "appdata"), (std::vector<std::string>{input_name, "temp-view.png"}));
        }
    }
}

// A preview that cannot write every file it must write fails with 1 and
// leaves none of them behind: a folder in place of one of its files, or a
// data folder that refuses new files (immutable, root only).
TEST(EngineBinary, PreviewThatCannotWriteAllItsFilesFails) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    const struct {
        const char* name;
        fixture input;
        std::string option;
        // A non-empty value puts a folder where a preview file must go; an empty one marks the
        // data folder immutable, which needs root.
        std::string blocked;  // a folder under this name; "" makes the data folder immutable
    } preview_cases[] = {
        // The immutable data folder last: without the permission to set it the test ends there.
        {"PNG preview, folder at the view", real_png("a.png"), "-preview", "temp-view.png"},
        {"PNG preview, folder at the result", real_png("a.png"), "-preview", "temp-result-png.png"},
        {"PNG view of the original, folder at the view", real_png("a.png"), "-preview-original", "temp-view.png"},
        {"JPEG preview, folder at the view", real_jpeg("a.jpg"), "-preview", "temp-view.png"},
        {"JPEG preview, folder at the result", real_jpeg("a.jpg"), "-preview", "temp-result-jpg.jpg"},
        {"JPEG view of the original, folder at the view", real_jpeg("a.jpg"), "-preview-original",
         "temp-view.png"},
        {"PNG preview, immutable data folder", real_png("a.png"), "-preview", ""},
        {"JPEG preview, immutable data folder", real_jpeg("a.jpg"), "-preview", ""},
    };
    for (const auto& c : preview_cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        // Declared after tmp, so it is destroyed before tmp is.
        attribute_guard attributes;
        make_fixture(tmp, c.input);
        fs::create_directories(tmp / "appdata");
        if (!c.blocked.empty()) {
            fs::create_directories(tmp / ("appdata/" + c.blocked));
        } else if (const std::string why_not = attributes.add(tmp / "appdata", FS_IMMUTABLE_FL); !why_not.empty()) {
            GTEST_SKIP() << why_not;  // the cases left need the attribute too
        }
        const snapshot input = take_snapshot(tmp / c.input.name);

        // Each option runs twice on the same input: quiet, expecting 1, then verbose, expecting 2,
        // because its only file failed. Both runs must leave the input and the data folder as they
        // were.
        EXPECT_EQ(run_core(tmp, {"-q", c.option, tmp / c.input.name}).status, 1);
        EXPECT_EQ(run_core(tmp, {c.option, tmp / c.input.name}).status, 2);  // the only file failed
        EXPECT_TRUE(take_snapshot(tmp / c.input.name) == input);
        // A blocked case must leave only the blocking folder; an immutable data folder must stay
        // empty.
        EXPECT_EQ(folder_entries(tmp / "appdata"),
                  c.blocked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.blocked});
    }
}

TEST(EngineBinary, TitleOnlyOnATerminalForAVerboseRunWithGoodPaths) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr);
    // O_NOCTTY keeps the test from taking the new terminal as its controlling terminal; any
    // failure in the setup skips the test instead of failing it.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    // The slave side is handed to run_core for each case, and terminal_output reads what reached
    // the master.
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // ESC ] 0 ; text BEL is the terminal escape that sets the window title; a verbose run with
    // good paths must write exactly this and nothing else.
    const std::string title = "\033]0;(0%) - krast\007";
    // Only the verbose runs on a present file or folder are titled. No argument, the probe, -q and
    // a missing path before a good file give no output at all.
    const struct { std::vector<std::string> args; bool titled; } title_cases[] = {
        {{"@a.png"}, true},
        {{"@d"}, true},
        {{}, false},
        {{"-c500"}, false},
        {{"-q", "@a.png"}, false},
        {{"@missing.png", "@a.png"}, false},
    };
    for (const auto& c : title_cases) {
        // Each case gets a new folder holding both a.png and d, so every path it names exists
        // except missing.png.
        temp_folder tmp;
        make_fixture(tmp, real_png("a.png"));
        make_fixture(tmp, folder("d"));
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(tmp, a));
        run_core(tmp, args, terminal);
        // terminal_output reads up to a mark it writes itself, which uses up this run's output, so
        // nothing from one case reaches the next. The first argument labels a failure, since these
        // cases have no names.
        EXPECT_EQ(terminal_output(master, terminal), c.titled ? title : "") << (c.args.empty() ? "" : c.args[0]);
    }
    ::close(terminal);
    ::close(master);
}

}  // namespace
