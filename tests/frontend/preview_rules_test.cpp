// Preview rules: file names, extension classes, the check's answer, when a
// lossy picture is rendered, status texts and the maximised window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/temp_folder.h"
#include "frontend/batching.h"
#include "frontend/preview_rules.h"

namespace {

TEST(PreviewRules, ExtensionsInAnyCase) {
    const std::pair<const char*, const char*> classes[] = {
        {"/p/a.png", ".png"},  {"/p/a.PNG", ".png"},   {"/p/photo.Jpg", ".jpg"}, {"/p/a.JPEG", ".jpg"},
        {"/p/a.jpeg", ".jpg"}, {"/p/a.webp", ".webp"}, {"/p/README", ""},
    };
    for (const auto& [path, ext] : classes) EXPECT_EQ(preview_extension(path), ext) << path;
}

// The lossy size is read from the result the run wrote, which the engine
// names by content: a PNG named .jpg has a PNG result. Only when both names
// are new does the file's content (else its extension) pick one.
TEST(PreviewRules, ResultFileIsTheOneTheRunWrote) {
    temp_folder tmp;
    write_file(tmp / "png-named.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
    write_file(tmp / "jpeg-named.png", std::string("\xFF\xD8\xFF\xE0", 4) + "rest");
    write_file(tmp / "text.Jpg", "neither");
    write_file(tmp / "text.pNg", "neither");
    write_file(tmp / "text.gif", "neither");
    const preview_files png_only{true, true, false}, jpg_only{true, false, true}, both{true, true, true},
        none{true, false, false};
    const std::string png = preview_png_result_file, jpg = preview_jpg_result_file;
    struct result_case {
        const char* name;
        preview_files written;
        std::string result;
    };
    const result_case cases[] = {
        {"png-named.jpg", png_only, png}, {"jpeg-named.png", jpg_only, jpg}, {"text.Jpg", jpg_only, jpg},
        {"text.gif", png_only, png},      {"text.Jpg", none, ""},            {"png-named.jpg", both, png},
        {"jpeg-named.png", both, jpg},    {"text.Jpg", both, jpg},           {"text.pNg", both, png},
        {"text.gif", both, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_result_file(tmp / c.name, c.written), c.result) << c.name;

    // A file the removal before the run left in place was not written by it.
    const preview_files written = written_preview_files({true, false, true}, {true, true, true});
    EXPECT_FALSE(written.view);
    EXPECT_TRUE(written.png_result);
    EXPECT_FALSE(written.jpg_result);
}

TEST(PreviewRules, CheckOutcome) {
    struct check_case {
        uint32_t exit_code;
        bool lossless, run_finished;
        preview_check_outcome outcome;
    };
    using o = preview_check_outcome;
    const check_case cases[] = {
        {0, false, false, o::allowed},
        {1, false, false, o::allowed},  // only 22 is a refusal
        {22, false, false, o::cannot_preview},
        {22, true, true, o::cannot_preview},
        {engine_run_failed, false, false, o::cannot_preview},  // crashed or never started
        {0, true, false, o::needs_lossy},
        {0, false, true, o::after_run},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_preview(c.exit_code, c.lossless, c.run_finished), c.outcome) << c.exit_code;
}

TEST(PreviewRules, LossyViewRendersFirstAndAfterAMove) {
    EXPECT_TRUE(lossy_view_renders(true, 4, 4));
    EXPECT_FALSE(lossy_view_renders(false, 4, 4));
    EXPECT_TRUE(lossy_view_renders(false, 2, 4));
}

TEST(PreviewRules, StatusTextsAndMaximisedWindow) {
    EXPECT_EQ(preview_status_text(preview_status_original, 2526020), "  = 2.41 MB - 原始 ");
    EXPECT_EQ(preview_status_text(preview_status_lossy, 524288), "  ~ 512.00 KB - 有损 ");
    EXPECT_EQ(preview_status_text(preview_status_lossy, 0), "  ~  - 有损 ");
    EXPECT_EQ(preview_status_text(3, 100), "");
    EXPECT_TRUE(preview_opens_maximised(1200, 800));
    EXPECT_FALSE(preview_opens_maximised(800, 500));
    EXPECT_TRUE(preview_opens_maximised(850, 10));
    EXPECT_TRUE(preview_opens_maximised(10, 540));
    EXPECT_FALSE(preview_opens_maximised(849, 539));
}

TEST(PreviewRules, RemovesOnlyThePreviewFiles) {
    temp_folder tmp;
    const char* old = std::getenv("LOCALAPPDATA");
    const std::string saved = old ? old : "";
    ::setenv("LOCALAPPDATA", tmp.path.c_str(), 1);
    for (const char* name : {preview_view_file, preview_png_result_file, preview_jpg_result_file, "velto.ini"})
        write_file(tmp / name, "x");
    remove_preview_files();
    remove_preview_files();  // nothing left to remove is no error
    EXPECT_FALSE(boost::filesystem::exists(tmp / preview_view_file));
    EXPECT_FALSE(boost::filesystem::exists(tmp / preview_png_result_file));
    EXPECT_FALSE(boost::filesystem::exists(tmp / preview_jpg_result_file));
    EXPECT_TRUE(boost::filesystem::exists(tmp / "velto.ini"));
    if (old)
        ::setenv("LOCALAPPDATA", saved.c_str(), 1);
    else
        ::unsetenv("LOCALAPPDATA");
}

}  // namespace
