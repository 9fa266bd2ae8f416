// Preview rules; see preview_rules.h.
#include "frontend/preview_rules.h"

#include <cstdio>
#include <cstring>

#include "core/platform.h"
#include "frontend/batching.h"
#include "frontend/extension_filter.h"
#include "frontend/size_text.h"

// Calls std::remove on each of the three names in the data folder and ignores its result, so a
// name that is missing or cannot be removed stays as it is; written_preview_files exists to tell
// such a left-over file from one a later run writes.
void remove_preview_files() {
    for (const char* name : {preview_view_file, preview_png_result_file, preview_jpg_result_file})
        std::remove(data_file_path(name).c_str());
}

namespace {

// Present means read_entry_info succeeded for the name in the data folder, so a folder or any
// other entry under that name counts too.
bool entry_present(const char* name) {
    file_info info;
    return read_entry_info(data_file_path(name), info);
}

// ".png" or ".jpg" by the file's first bytes, "" for neither.
std::string preview_content_class(const std::string& path) {
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[8] = {};
    // got is the count of bytes actually read; the PNG test needs all eight and the other test
    // needs three, so a shorter file falls through to "".
    const size_t got = read_file_head(path, head, sizeof head);
    if (got == sizeof head && std::memcmp(head, png_signature, sizeof head) == 0) return ".png";
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ".jpg";
    return "";
}

}  // namespace

preview_files present_preview_files() {
    return {entry_present(preview_view_file), entry_present(preview_png_result_file),
            entry_present(preview_jpg_result_file)};
}

// Only names absent before and present after count as written: left {view} and after {view,
// png_result} give {png_result} alone, because a view file left over cannot be told from a new
// one.
preview_files written_preview_files(const preview_files& left, const preview_files& after) {
    return {after.view && !left.view, after.png_result && !left.png_result, after.jpg_result && !left.jpg_result};
}

// Only the lowercase copy is compared, and an unmatched extension comes back in its own case:
// "a.JPEG" gives ".jpg" while "a.Gif" gives ".Gif".
std::string preview_extension(const std::string& path) {
    std::string ext = get_extension(path);
    std::string lower = ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == ".png") return ".png";
    if (lower == ".jpg" || lower == ".jpeg") return ".jpg";
    return ext;
}

// When exactly one result was written it wins outright; when neither was, the answer is "". When
// both were, the bytes decide first and the extension second, so "x.jpg" holding PNG bytes names
// the PNG result.
std::string preview_result_file(const std::string& path, const preview_files& written) {
    if (written.png_result != written.jpg_result)
        return written.png_result ? preview_png_result_file : preview_jpg_result_file;
    if (!written.png_result) return "";
    std::string kind = preview_content_class(path);
    if (kind.empty()) kind = preview_extension(path);
    if (kind == ".png") return preview_png_result_file;
    if (kind == ".jpg") return preview_jpg_result_file;
    return "";
}

// The refusal test runs first, so a refused or crashed file gives cannot_preview even with the
// lossless method chosen; run_finished matters only for a lossy preview that is otherwise allowed.
preview_check_outcome check_preview(uint32_t exit_code, bool lossless, bool run_finished) {
    if (exit_code == engine_run_failed || exit_code == preview_refused_exit)
        return preview_check_outcome::cannot_preview;
    if (lossless) return preview_check_outcome::needs_lossy;
    return run_finished ? preview_check_outcome::after_run : preview_check_outcome::allowed;
}

bool lossy_view_renders(bool first_lossy_view, int32_t position, int32_t rendered_quality) {
    return first_lossy_view || position != rendered_quality;
}

// With size 0 the size part is empty, so the lossy text reads "  ~ " followed directly by " - 有损
// ".
std::string preview_status_text(int kind, uint64_t size) {
    const std::string size_part = size == 0 ? std::string() : size_text(size);
    switch (kind) {
        case preview_status_lossy: return "  ~ " + size_part + " - 有损 ";
        case preview_status_original: return "  = " + size_part + " - 原始 ";
        default: return "";
    }
}

// Either bound is enough on its own: 900 by 100 opens maximised, while 849 by 539 does not.
bool preview_opens_maximised(int width, int height) { return width >= 850 || height >= 540; }
