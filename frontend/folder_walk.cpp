// Sorted folder walk and the later check of its entries; see folder_walk.h.
#include "frontend/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/walked_arguments.h"

namespace fs = std::filesystem;

namespace {

void walk_folder(const std::string& folder, const walk_root& root,
                 const std::function<void(const std::string&, const walk_root&)>& found) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string entry = folder == "/" ? folder + name : folder + "/" + name;
        const fs::file_status link = fs::symlink_status(entry, ec);
        if (ec) continue;
        if (fs::is_directory(link)) {
            walk_folder(entry, root, found);
        } else if (fs::is_regular_file(link)) {
            found(entry, root);
        }
    }
}

// A descriptor closed at the end of its scope.
struct folder_handle {
    int fd = -1;
    explicit folder_handle(int opened) : fd(opened) {}
    ~folder_handle() {
        if (fd >= 0) ::close(fd);
    }
    folder_handle(const folder_handle&) = delete;
    folder_handle& operator=(const folder_handle&) = delete;
};

}  // namespace

void walk_path(const std::string& path, const std::function<void(const std::string&, const walk_root&)>& found) {
    // The path the user gave is followed even when it is a link.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        walk_folder(path, {path.size(), static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, found);
    else if (S_ISREG(st.st_mode))
        found(path, walk_root{});
}

bool walk_entry_free_of_links(const std::string& path, const walk_root& root) {
    const size_t walk_root_length = root.length;
    if (walk_root_length == 0) return true;
    if (!walked_path_stays_below(path, walk_root_length)) return false;
    // O_PATH asks for no permission on the folders beyond the search the
    // engine needs anyway.
    folder_handle folder(::open(path.substr(0, walk_root_length).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat walked;
    if (folder.fd < 0 || ::fstat(folder.fd, &walked) != 0 || static_cast<uint64_t>(walked.st_dev) != root.device ||
        static_cast<uint64_t>(walked.st_ino) != root.inode)
        return false;
    // After the folder's name and the '/' that may follow it come plain
    // names, checked above: none empty, "." or "..".
    size_t start = walk_root_length + (path[walk_root_length] == '/' ? 1 : 0);
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        // O_NOFOLLOW with O_PATH would open a link itself; O_DIRECTORY then
        // refuses it, and the status below makes sure.
        const std::string name = path.substr(start, slash - start);
        folder_handle next(::openat(folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (next.fd < 0 || ::fstat(next.fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        std::swap(folder.fd, next.fd);
    }
    struct stat st;
    return ::fstatat(folder.fd, path.c_str() + start, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
