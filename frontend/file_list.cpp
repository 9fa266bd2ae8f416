// File list of the grid; see file_list.h.
#include "frontend/file_list.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/platform.h"
#include "frontend/extension_filter.h"
#include "frontend/folder_walk.h"
#include "frontend/size_text.h"

namespace fs = std::filesystem;

std::string original_column_text(const file_row& row) { return size_text(row.added_size); }

std::string optimized_column_text(const file_row& row) {
    if (!row.optimized) return "";
    return row.failed || row.after == 0 ? "-" : size_text(row.after);
}

uint64_t get_file_size(const std::string& path) {
    file_info info;
    // An unreadable file and an empty file both give 0.
    return read_file_info(path, info) ? info.size : 0;
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    // On error the path is returned as given, possibly still relative.
    if (ec) return path;
    fs::path cleaned;
    // Iteration yields the root "/" first, then each name. The "." parts and the empty part of a
    // trailing separator are dropped, so "/a/./b/" becomes "/a/b".
    for (const fs::path& part : full) {
        if (part == "." || part.empty()) continue;
        cleaned /= part;
    }
    return cleaned.string();
}

bool file_list::add(const std::string& path, const walk_root& root) {
    // Two spellings of one file (a link, a "..") share one canonical path.
    std::string identity = path;
    // When realpath fails, for example on a missing file, the path as given is the identity. Two
    // spellings of such a file then count as two.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        identity = real;
        std::free(real);
    }
    // A duplicate returns false and adds no row. identities_ must be cleared along with rows_, or
    // a cleared file could never be added again.
    if (!identities_.insert(identity).second) return false;
    file_row row;
    row.path = path;
    row.walk = root;
    row.added_size = get_file_size(path);
    rows_.push_back(row);
    return true;
}

void file_list::clear() {
    rows_.clear();
    identities_.clear();
}

size_t add_path(const std::string& path, file_list& list) {
    size_t added = 0;
    walk_path(absolute_path(path), [&](const std::string& file, const walk_root& root) {
        // Files without an image extension are skipped before any identity lookup. Only newly
        // added rows are counted.
        if (has_image_extension(file) && list.add(file, root)) ++added;
    });
    return added;
}
