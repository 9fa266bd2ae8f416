// The engine binary with VELTO_WALKED, the front end's word on which path
// arguments it listed by walking a dropped folder: such an argument is opened
// below that folder without following a link; a value that does not fit the
// command line, or a walked path that leaves its folder, is a bad command
// line; and without the variable a named link is followed as before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "e2e/gradient_png.h"
#include "e2e/run_core.h"

namespace {

namespace fs = boost::filesystem;

// Sets an environment variable for the engine started in its scope (run_core
// passes this process's environment on), or leaves it unset.
struct scoped_variable {
    const char* name;
    scoped_variable(const char* variable, const std::string* value) : name(variable) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~scoped_variable() { ::unsetenv(name); }
};

// "L:D:I" with D and I of `folder` (as named, a link followed).
std::string item_of(const std::string& folder, size_t length) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "no folder";
    return std::to_string(length) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(WalkedArguments, TheEngineOpensWalkedPathsBelowTheirFolder) {
    ASSERT_NE(std::getenv("VELTO_CORE"), nullptr) << "VELTO_CORE names the engine binary";
    struct e2e_case {
        const char* name;
        std::vector<std::string> args;  // relative to the temporary folder, options as they are
        // The value of VELTO_WALKED from the temporary folder; null: not set.
        std::function<std::string(const temp_folder&)> value;
        std::function<void(const temp_folder&)> swap;  // before the run
        int status;
        std::vector<std::string> rewritten;  // all other pictures stay as they were
    };
    const auto drop_item = [](const temp_folder& tmp) { return item_of(tmp / "drop", (tmp / "drop").size()); };
    const auto link = [](const std::string& at, const std::string& target) {
        return [at, target](const temp_folder& tmp) {
            fs::rename(tmp / at, tmp / (at + ".aside"));
            fs::create_symlink(tmp / target, tmp / at);
        };
    };
    const auto nothing = [](const temp_folder&) {};
    const e2e_case cases[] = {
        {"walked files", {"drop/a.png", "drop/sub/b.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " " + drop_item(tmp); }, nothing, 0,
         {"drop/a.png", "drop/sub/b.png"}},
        {"a walked file and a named one", {"drop/a.png", "named.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " 0"; }, nothing, 0, {"drop/a.png", "named.png"}},
        {"a walked file that became a link", {"drop/a.png", "drop/sub/b.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " " + drop_item(tmp); },
         link("drop/a.png", "outside/a.png"), 1, {"drop/sub/b.png"}},
        {"a folder between that became a link", {"drop/sub/b.png", "drop/a.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " " + drop_item(tmp); },
         link("drop/sub", "outside/sub"), 1, {"drop/a.png"}},
        {"the walked folder became a link", {"drop/a.png"}, drop_item, link("drop", "outside"), 1, {}},
        {"one file, below a folder of another inode", {"-quiet", "drop/a.png"},
         [](const temp_folder& tmp) { return item_of(tmp / "outside", (tmp / "drop").size()); }, nothing, 1, {}},
        {"no variable: a named link is followed", {"drop/a.png"}, nullptr, link("drop/a.png", "outside/a.png"), 0,
         {"outside/a.png"}},
        {"one item for two paths", {"drop/a.png", "named.png"}, drop_item, nothing, 2, {}},
        {"one item for two paths, quiet", {"-quiet", "drop/a.png", "named.png"}, drop_item, nothing, 2, {}},
        {"an empty value for one path", {"drop/a.png"}, [](const temp_folder&) { return std::string(); }, nothing, 2,
         {}},
        {"a malformed item", {"drop/a.png", "named.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " 0:"; }, nothing, 2, {}},
        {"a length inside a name", {"drop/a.png"},
         [](const temp_folder& tmp) { return item_of(tmp / "drop", (tmp / "drop").size() - 1); }, nothing, 2, {}},
        // After the walked folder a path holds only names: one that climbs
        // out with ".." is refused, and with it the whole command line.
        {"a walked path that climbs out of its folder", {"drop/a.png", "drop/../outside/a.png"},
         [&](const temp_folder& tmp) { return drop_item(tmp) + " " + drop_item(tmp); }, nothing, 2, {}},
        // A walk of the folder given as "drop/" joins "drop/" and "a.png"
        // with a '/' all the same.
        {"a walked folder given with a trailing slash", {"drop//a.png", "drop//sub/b.png"},
         [](const temp_folder& tmp) {
             const std::string item = item_of(tmp / "drop", (tmp / "drop/").size());
             return item + " " + item;
         },
         nothing, 0, {"drop/a.png", "drop/sub/b.png"}},
    };
    for (const e2e_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        fs::create_directories(tmp / "drop/sub");
        fs::create_directories(tmp / "outside/sub");
        const char* const pictures[] = {"drop/a.png", "drop/sub/b.png", "named.png", "outside/a.png",
                                        "outside/sub/b.png"};
        uint32_t shade = 0;
        for (const char* p : pictures) write_file(tmp / p, stored_png(shade += 20));
        const std::string value = c.value ? c.value(tmp) : std::string();
        c.swap(tmp);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '-' ? a : tmp / a);

        run_outcome r;
        {
            const scoped_variable walked("VELTO_WALKED", c.value ? &value : nullptr);
            r = run_core(tmp, args);
        }
        EXPECT_EQ(r.status, c.status);
        shade = 0;
        for (const char* p : pictures) {
            // A picture moved aside by the swap is looked at where it is now.
            std::string now = tmp / p;
            for (const std::string moved : {"drop", "drop/sub", "drop/a.png"}) {
                const std::string picture = p;
                if ((picture == moved || picture.rfind(moved + "/", 0) == 0) && fs::exists(tmp / (moved + ".aside")))
                    now = tmp / (moved + ".aside" + picture.substr(moved.size()));
            }
            const bool rewritten = std::find(c.rewritten.begin(), c.rewritten.end(), p) != c.rewritten.end();
            const std::string expected = stored_png(shade += 20);
            if (rewritten)
                EXPECT_LT(read_file(now).size(), expected.size()) << p;
            else
                EXPECT_EQ(read_file(now), expected) << p;
        }
    }
}

}  // namespace
