// The environment of an engine run: the data folder, and the word on which
// path arguments a folder walk listed, built from the rows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "core/temp_folder.h"
#include "frontend/engine_environment.h"
#include "frontend/file_list.h"

namespace {

// "L:D:I" of the folder `folder` for an entry whose walk began there.
std::string item_of_folder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "no folder";
    return std::to_string(folder.size()) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Rows listed by walks (of a folder, of a folder link the user dropped, deep
// or not) say where their walk began; files the user named say "0", links
// among them too.
TEST(EngineEnvironment, WalkedItemsOfRows) {
    temp_folder tmp;
    boost::filesystem::create_directories(tmp / "drop/sub");
    boost::filesystem::create_directories(tmp / "other");
    write_file(tmp / "drop/a.png", "a");
    write_file(tmp / "drop/sub/b.png", "b");
    write_file(tmp / "other/c.png", "c");
    write_file(tmp / "named.png", "n");
    ASSERT_EQ(::symlink((tmp / "other").c_str(), (tmp / "other-link").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "named.png").c_str(), (tmp / "named-link.png").c_str()), 0);
    file_list list;
    ASSERT_EQ(add_path(tmp / "drop", list), 2u);
    ASSERT_EQ(add_path(tmp / "other-link", list), 1u);
    ASSERT_EQ(add_path(tmp / "named-link.png", list), 1u);
    const std::pair<std::string, std::string> expected[] = {
        {tmp / "drop/a.png", item_of_folder(tmp / "drop")},
        {tmp / "drop/sub/b.png", item_of_folder(tmp / "drop")},
        {tmp / "other-link/c.png", item_of_folder(tmp / "other-link")},  // the folder it led to
        {tmp / "named-link.png", "0"},
    };
    ASSERT_EQ(list.rows().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(list.rows()[i].path, expected[i].first);
        EXPECT_EQ(walked_item(list.rows()[i]), expected[i].second) << expected[i].first;
    }
}

// The inherited environment passes through, but for LOCALAPPDATA (replaced
// when the data folder is known) and VELTO_WALKED (never inherited: the
// engine reads it for its own path arguments).
TEST(EngineEnvironment, DataFolderAndWalkedItems) {
    const char* const inherited[] = {"PATH=/bin", "LOCALAPPDATA=/old", "VELTO_WALKED=0 0", "VELTO_WALKED_NOT=1",
                                     "LOCALAPPDATAX=2", nullptr};
    const struct {
        const char* name;
        std::string data_folder;
        std::vector<std::string> items;
        std::vector<std::string> expected;
    } cases[] = {
        {"the handshake",
         "/data",
         {},
         {"PATH=/bin", "VELTO_WALKED_NOT=1", "LOCALAPPDATAX=2", "LOCALAPPDATA=/data"}},
        {"a batch of three",
         "/data",
         {"0", "7:64769:1234", "12:1:18446744073709551615"},
         {"PATH=/bin", "VELTO_WALKED_NOT=1", "LOCALAPPDATAX=2", "LOCALAPPDATA=/data",
          "VELTO_WALKED=0 7:64769:1234 12:1:18446744073709551615"}},
        {"one file, no data folder",
         "",
         {"5:1:2"},
         {"PATH=/bin", "LOCALAPPDATA=/old", "VELTO_WALKED_NOT=1", "LOCALAPPDATAX=2", "VELTO_WALKED=5:1:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine_environment(inherited, c.data_folder, c.items), c.expected);
    }
}

}  // namespace
