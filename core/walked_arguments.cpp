// Path arguments listed by the front end's folder walks; see walked_arguments.h.
#include "core/walked_arguments.h"

#include <algorithm>
#include <cstdint>

namespace {

// A decimal number of one or more digits that fits in 64 bits.
bool parse_decimal(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// The first `length` bytes of `path` name a folder whose entry `path` is:
// they end at a separator (before or at it), and a name follows.
bool ends_at_folder_boundary(const std::string& path, uint64_t length) {
    if (length == 0 || length >= path.size()) return false;
    if (path[length - 1] != '/' && path[length] != '/') return false;
    return path.find_first_not_of('/', length) != std::string::npos;
}

// One item: "0", or "L:D:I" for `path`.
bool parse_item(const std::string& item, const std::string& path, walked_argument& out) {
    out = {};
    if (item == "0") return true;
    const size_t first = item.find(':');
    const size_t second = first == std::string::npos ? first : item.find(':', first + 1);
    if (second == std::string::npos) return false;
    uint64_t length = 0, device = 0, inode = 0;
    if (!parse_decimal(item.substr(0, first), length) ||
        !parse_decimal(item.substr(first + 1, second - first - 1), device) ||
        !parse_decimal(item.substr(second + 1), inode) || !ends_at_folder_boundary(path, length))
        return false;
    out.root_length = static_cast<size_t>(length);
    out.root = {device, inode, true};
    return true;
}

}  // namespace

bool parse_walked_arguments(const char* value, const std::vector<std::string>& paths,
                            std::vector<walked_argument>& out) {
    out.assign(paths.size(), walked_argument{});
    if (!value) return true;
    const std::string text(value);
    size_t index = 0;
    bool ok = true;
    for (size_t start = 0; ok && !text.empty();) {
        const size_t end = std::min(text.find(' ', start), text.size());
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
