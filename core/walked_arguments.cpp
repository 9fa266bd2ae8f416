// Path arguments listed by the front end's folder walks; see walked_arguments.h.
#include "core/walked_arguments.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

// A decimal number of one or more digits that fits in 64 bits.
bool parse_decimal(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Overflow guard: value * 10 + digit fits in 64 bits only while value is at most
        // (UINT64_MAX - digit) / 10, so "18446744073709551616" fails on its last digit.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// One item: "0", or "L:D:I" for `path`.
bool parse_item(const std::string& item, const std::string& path, walked_argument& out) {
    out = {};
    // Leaves `out` zeroed, so root_length 0 marks a named path.
    if (item == "0") return true;
    const size_t first = item.find(':');
    const size_t second = first == std::string::npos ? first : item.find(':', first + 1);
    // Fewer than two colons fails here; a third colon lands in the inode text and fails
    // parse_decimal there.
    if (second == std::string::npos) return false;
    uint64_t length = 0, device = 0, inode = 0;
    // The folder's length must also end on a name boundary of this path, e.g. "2:5:9" for
    // "W/a.png" (L = 2 covers "W/").
    if (!parse_decimal(item.substr(0, first), length) ||
        !parse_decimal(item.substr(first + 1, second - first - 1), device) ||
        !parse_decimal(item.substr(second + 1), inode) || length >= path.size() ||
        !walked_path_stays_below(path, static_cast<size_t>(length)))
        return false;
    out.root_length = static_cast<size_t>(length);
    out.root = {device, inode, true};
    return true;
}

}  // namespace

bool walked_path_stays_below(const std::string& path, size_t root_length) {
    if (root_length == 0 || root_length >= path.size()) return false;
    size_t start = root_length;
    // For root "W" (length 1) in "W/a.png" the '/' is skipped; "W//a.png" with length 1 leaves an
    // empty first name and fails.
    if (path[start] == '/')
        ++start;
    else if (path[start - 1] != '/')
        return false;  // the length ends inside a name
    for (;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        // A trailing '/' leaves an empty last name, so "W/a.png/" fails.
        if (name.empty() || name == "." || name == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

bool parse_walked_arguments(const char* value, const std::vector<std::string>& paths,
                            std::vector<walked_argument>& out) {
    out.assign(paths.size(), walked_argument{});
    if (!value) return true;
    const std::string text(value);
    size_t index = 0;
    bool ok = true;
    // An empty value runs no item, so it is accepted only when there are no paths; a double space
    // yields an empty item, which parse_item rejects.
    for (size_t start = 0; ok && !text.empty();) {
        const size_t end = std::min(text.find(' ', start), text.size());
        // The index check comes first, so extra items never index past `out`.
        ok = index < paths.size() && parse_item(text.substr(start, end - start), paths[index], out[index]);
        ++index;
        if (end == text.size()) break;
        start = end + 1;
    }
    if (!ok || index != paths.size()) {
        out.clear();
        return false;
    }
    return true;
}
