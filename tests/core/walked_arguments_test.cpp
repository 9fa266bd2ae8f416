// The path of an "L:D:I" item of VELTO_WALKED: after the walked folder's name
// it may hold only plain names, so that it cannot lead out of that folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/walked_arguments.h"

namespace {

// A walked path holds the walked folder's name, as the front end was given
// it, and then the names its walk listed, each joined with one '/'. Whatever
// comes after the folder's name must be such names: an empty name, "." or
// ".." there would make the path something other than an entry of a walk,
// and ".." would lead the engine out of the folder. Such a value is a bad
// command line, as any other value that does not fit the paths.
TEST(WalkedArguments, ThePathAfterTheWalkedFolderHoldsOnlyNames) {
    const struct {
        const char* path;
        size_t length;  // L: the walked folder's name is the path's first L bytes
        bool ok;
    } cases[] = {
        // paths a walk lists
        {"/w/a.png", 2, true},
        {"/w/sub/deeper/a.png", 2, true},
        {"/w//a.png", 3, true},        // the folder given as "/w/": a '/' is added all the same
        {"/w//sub/a.png", 3, true},
        {"/w///a.png", 4, true},       // given as "/w//"
        {"/w/a.png", 3, true},         // L ends with the separator
        {"/a.png", 1, true},           // the walked folder is "/"
        {"/sub/a.png", 1, true},
        {"/w/../w/a.png", 7, true},    // the folder's own name may hold anything
        {"/w/./a.png", 4, true},
        {"/w/..a.png", 2, true},       // names that only begin with dots
        {"/w/.sub/...png", 2, true},
        {"/w/.../a.png", 2, true},
        // ".." climbs out of the folder
        {"/w/../out/x.png", 2, false},
        {"/w/../out/x.png", 3, false},
        {"/w/sub/../../out/x.png", 2, false},
        {"/w/sub/..", 2, false},
        {"/w/..", 2, false},
        {"/../x.png", 1, false},
        // "." and empty names
        {"/w/./a.png", 2, false},
        {"/w/sub/./a.png", 2, false},
        {"/w/.", 2, false},
        {"/w//a.png", 2, false},       // a second '/' after the folder's name
        {"/w///a.png", 3, false},
        {"/w/sub//a.png", 2, false},
        {"/w/a.png/", 2, false},
        {"/w/", 2, false},
        // L inside a name, or past the path
        {"/w/a.png", 5, false},
        {"/w/a.png", 4, false},
        {"/w/a.png", 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with L " + std::to_string(c.length));
        const std::string value = std::to_string(c.length) + ":12:34";
        std::vector<walked_argument> got;
        EXPECT_EQ(parse_walked_arguments(value.c_str(), {c.path}, got), c.ok);
        EXPECT_EQ(got.size(), c.ok ? 1u : 0u);
        // Among the user's own paths the same one is taken as it stands.
        EXPECT_TRUE(parse_walked_arguments("0", {c.path}, got));
    }
}

}  // namespace
