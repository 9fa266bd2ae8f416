// Extension filter, folder walk and the file list of the grid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/temp_folder.h"
#include "core/walked_arguments.h"
#include "frontend/engine_environment.h"
#include "frontend/extension_filter.h"
#include "frontend/file_list.h"
#include "frontend/folder_walk.h"

namespace {

std::vector<std::string> paths_of(const file_list& list) {
    std::vector<std::string> paths;
    for (const file_row& r : list.rows()) paths.push_back(r.path);
    return paths;
}

// Restores the current folder at the end of a test.
struct folder_guard {
    std::string old = boost::filesystem::current_path().string();
    ~folder_guard() { boost::filesystem::current_path(old); }
};

TEST(ExtensionFilter, ImageExtensionsInAnyCase) {
    EXPECT_EQ(get_extension("/a/b.tar.gz"), ".gz");
    EXPECT_EQ(get_extension("README"), "");
    const std::pair<const char*, bool> cases[] = {
        {"/p/photo.JPG", true}, {"/p/a.jpeg", true}, {"/p/a.PnG", true}, {"/p/a.Jpeg", true},
        {"/p/archive.png.zip", false}, {"/p/README", false}, {"/p/a.jp", false}, {"/p/a.webp", false},
        {"/p/a.", false}, {"/p.png/README", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(has_image_extension(path), expected) << path;
}

TEST(FileList, FolderWalkSortedByNameWithImagesOnly) {
    temp_folder tmp;
    boost::filesystem::create_directories(tmp / "drop/sub");
    write_file(tmp / "drop/b.txt", "x");
    write_file(tmp / "drop/sub/c.jpeg", std::string(3000, 'c'));
    write_file(tmp / "drop/a.PNG", std::string(1536, 'a'));
    write_file(tmp / "drop/Z.jpg", "z");  // upper case sorts first
    file_list list;
    EXPECT_EQ(add_path(tmp / "drop", list), 3u);
    EXPECT_EQ(paths_of(list),
              (std::vector<std::string>{tmp / "drop/Z.jpg", tmp / "drop/a.PNG", tmp / "drop/sub/c.jpeg"}));
    EXPECT_EQ(original_column_text(list.rows()[1]), "1.50 KB");
    EXPECT_EQ(optimized_column_text(list.rows()[1]), "");
}

TEST(FileList, EachFileIsListedOnceWhateverItsSpelling) {
    temp_folder tmp;
    folder_guard guard;
    boost::filesystem::create_directories(tmp / "d/e");
    write_file(tmp / "d/a.png", "a");
    ASSERT_EQ(::symlink((tmp / "d/a.png").c_str(), (tmp / "d/link.png").c_str()), 0);
    boost::filesystem::current_path(tmp / "d/e");
    file_list list;
    EXPECT_EQ(add_path("../a.png", list), 1u);  // relative: made absolute
    EXPECT_EQ(list.rows()[0].path, tmp / "d/e/../a.png");
    EXPECT_EQ(add_path(tmp / "d/./a.png", list), 0u);
    EXPECT_EQ(add_path(tmp / "d/link.png", list), 0u);
    EXPECT_EQ(add_path(tmp / "d", list), 0u);
    EXPECT_EQ(add_path(tmp / "missing.png", list), 0u);
    EXPECT_EQ(list.rows().size(), 1u);
    list.clear();
    EXPECT_EQ(add_path("./../a.png", list), 1u);  // after Clear the file can come back
    EXPECT_EQ(list.rows()[0].path, tmp / "d/e/../a.png");
}

// A link met inside a walk is skipped, whatever it points at: one to a file
// outside the dropped folder would have the engine rewrite that file. A link
// the user names (dropped or on the command line) is followed.
TEST(FileList, LinksInsideAWalkAreSkippedLinksNamedDirectlyAreFollowed) {
    temp_folder tmp;
    boost::filesystem::create_directories(tmp / "tree/real");
    boost::filesystem::create_directories(tmp / "outside");
    write_file(tmp / "tree/real/a.png", "a");
    write_file(tmp / "outside/b.png", "b");
    write_file(tmp / "target.jpg", "t");
    ASSERT_EQ(::symlink((tmp / "tree").c_str(), (tmp / "tree/real/loop").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/out").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "target.jpg").c_str(), (tmp / "tree/file-link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/b.png", (tmp / "tree/real/relative-link.png").c_str()), 0);

    // Each file with the part of its path that names the walked folder: the
    // later check of the entry starts there, and finds the folder the walk
    // listed (a named link followed).
    const auto walked = [](const std::string& path) {
        std::vector<std::pair<std::string, std::string>> found;
        walk_path(path, [&](const std::string& p, const walk_root& root) {
            found.emplace_back(p, p.substr(0, root.length));
            struct stat folder {};
            if (root.length > 0 && ::stat(p.substr(0, root.length).c_str(), &folder) == 0) {
                EXPECT_EQ(root.device, static_cast<uint64_t>(folder.st_dev)) << p;
                EXPECT_EQ(root.inode, static_cast<uint64_t>(folder.st_ino)) << p;
            } else {
                EXPECT_EQ(root.length + root.device + root.inode, 0u) << p;
            }
        });
        return found;
    };
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {tmp / "tree", {{tmp / "tree/real/a.png", tmp / "tree"}}},
        {tmp / "tree/real", {{tmp / "tree/real/a.png", tmp / "tree/real"}}},
        {tmp / "tree/out", {{tmp / "tree/out/b.png", tmp / "tree/out"}}},  // a folder link named directly
        {tmp / "tree/file-link.jpg", {{tmp / "tree/file-link.jpg", ""}}},  // a file link named directly
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(walked(path), expected) << path;

    // The grid lists what the walk found, nothing outside the dropped folder.
    file_list list;
    EXPECT_EQ(add_path(tmp / "tree", list), 1u);
    EXPECT_EQ(paths_of(list), (std::vector<std::string>{tmp / "tree/real/a.png"}));
}

// Whatever spelling the dropped folder has (a trailing '/', a "." or ".."
// in it, a link), each file its walk lists is a walked path the engine takes
// (its VELTO_WALKED item is well formed), and the check before a batch finds
// it in place. Names that begin with dots are names like any other.
TEST(FileList, EveryFileAWalkListsPassesTheChecksOfAWalkedPath) {
    temp_folder tmp;
    for (const char* folder : {"drop/.hidden", "drop/sub", "drop/..."})
        boost::filesystem::create_directories(tmp / folder);
    for (const char* file : {"drop/a.png", "drop/.hidden/b.png", "drop/sub/..c.png", "drop/.../d.png"})
        write_file(tmp / file, "x");
    ASSERT_EQ(::symlink((tmp / "drop").c_str(), (tmp / "drop-link").c_str()), 0);
    for (const char* dropped : {"drop", "drop/", "drop//", "drop/.", "drop/./", "drop/sub/..", "drop/sub/../",
                                "drop-link", "drop-link/"}) {
        SCOPED_TRACE(dropped);
        std::vector<file_row> rows;
        walk_path(tmp / dropped, [&](const std::string& path, const walk_root& root) {
            file_row row;
            row.path = path;
            row.walk = root;
            rows.push_back(row);
        });
        file_list list;
        EXPECT_EQ(add_path(tmp / dropped, list), 4u);  // as the grid lists it
        rows.insert(rows.end(), list.rows().begin(), list.rows().end());
        EXPECT_EQ(rows.size(), 8u);
        for (const file_row& row : rows) {
            std::vector<walked_argument> parsed;
            EXPECT_GT(row.walk.length, 0u) << row.path;
            EXPECT_TRUE(parse_walked_arguments(walked_item(row).c_str(), {row.path}, parsed)) << row.path;
            EXPECT_TRUE(walk_entry_free_of_links(row.path, row.walk)) << row.path;
        }
    }
    // A path that leaves the walked folder is none a walk lists, though it
    // leads to a file without a link: the engine would refuse it, and so
    // does the check.
    write_file(tmp / "outside.png", "x");
    struct stat drop {};
    ASSERT_EQ(::stat((tmp / "drop").c_str(), &drop), 0);
    const walk_root root{(tmp / "drop").size(), static_cast<uint64_t>(drop.st_dev), static_cast<uint64_t>(drop.st_ino)};
    EXPECT_TRUE(walk_entry_free_of_links(tmp / "drop/a.png", root));
    EXPECT_FALSE(walk_entry_free_of_links(tmp / "drop/../outside.png", root));
    EXPECT_FALSE(walk_entry_free_of_links(tmp / "drop/sub/../a.png", root));
}

TEST(FileList, SizesBeyondThirtyTwoBits) {
    temp_folder tmp;
    const std::string path = tmp / "big.png";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);  // sparse: takes no space
    ::close(fd);
    file_list list;
    ASSERT_EQ(add_path(path, list), 1u);
    EXPECT_EQ(list.rows()[0].added_size, uint64_t{5} << 30);
    EXPECT_EQ(original_column_text(list.rows()[0]), "5.00 GB");
    EXPECT_EQ(get_file_size(tmp / "missing"), 0u);
}

}  // namespace
