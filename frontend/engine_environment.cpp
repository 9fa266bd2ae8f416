// The environment of an engine run; see engine_environment.h.
#include "frontend/engine_environment.h"

#include <cstring>

namespace {

// Matches the whole name followed by '=': for "LOCALAPPDATA", an entry "LOCALAPPDATA_X=1" fails
// because entry[12] is '_'. A shorter entry already differs inside strncmp, so entry[length] is
// never read past its end.
bool is_entry_of(const char* entry, const char* name) {
    const size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

}  // namespace

std::string walked_item(const file_row& row) {
    // For example, a walk root of length 9, device 2049 and inode 131 gives "9:2049:131".
    if (row.walk.length == 0) return "0";
    return std::to_string(row.walk.length) + ":" + std::to_string(row.walk.device) + ":" +
           std::to_string(row.walk.inode);
}

std::vector<std::string> engine_environment(const char* const* inherited, const std::string& data_folder,
                                            const std::vector<std::string>& walked_items) {
    std::vector<std::string> entries;
    // The loop stops at the null entry, and a null list adds nothing.
    for (const char* const* e = inherited; e && *e; ++e) {
        if (is_entry_of(*e, walked_variable)) continue;
        if (!data_folder.empty() && is_entry_of(*e, "LOCALAPPDATA")) continue;
        entries.emplace_back(*e);
    }
    // This is appended after the filter above, so exactly one LOCALAPPDATA entry remains.
    if (!data_folder.empty()) entries.push_back("LOCALAPPDATA=" + data_folder);
    if (!walked_items.empty()) {
        std::string value = std::string(walked_variable) + "=";
        // The separator goes only before the second and later items: "0" and "9:2049:131" give the
        // value "0 9:2049:131".
        for (size_t i = 0; i < walked_items.size(); ++i) value += (i ? " " : "") + walked_items[i];
        entries.push_back(value);
    }
    return entries;
}
