// What a run records per row: sizes before and after, failed files, totals.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/temp_folder.h"
#include "frontend/file_list.h"
#include "frontend/row_results.h"

namespace {

file_row row_for(const std::string& path) {
    file_row row;
    row.path = path;
    row.added_size = 1000;
    return row;
}

struct totals {
    uint64_t before = 0;
    uint64_t after = 0;
};

TEST(RowResults, ShrunkFileAddsToTheTotals) {
    temp_folder tmp;
    write_file(tmp / "a.png", std::string(1000, 'a'));
    file_row row = row_for(tmp / "a.png");
    totals t{5000, 4000};
    ASSERT_TRUE(prepare_row(row));
    EXPECT_EQ(row.before, 1000u);
    write_file(tmp / "a.png", std::string(400, 'a'));
    record_row(row, false, t.before, t.after);
    EXPECT_FALSE(row.failed);
    EXPECT_TRUE(row.optimized);
    EXPECT_EQ(row.after, 400u);
    EXPECT_EQ(t.before, 6000u);
    EXPECT_EQ(t.after, 4400u);
    EXPECT_EQ(optimized_column_text(row), "0.39 KB");
}

TEST(RowResults, FilesTheEngineCannotOptimiseFailAndCountNothing) {
    temp_folder tmp;
    write_file(tmp / "gone.png", std::string(1000, 'g'));
    write_file(tmp / "readonly.png", std::string(1000, 'r'));
    ::chmod((tmp / "readonly.png").c_str(), 0444);
    boost::filesystem::create_directories(tmp / "folder.png");
    write_file(tmp / "vanishes.png", std::string(1000, 'v'));
    write_file(tmp / "untouched.png", std::string(1000, 'u'));
    write_file(tmp / "rewritten.png", std::string(1000, 'w'));
    write_file(tmp / "emptied.png", std::string(1000, 'e'));
    write_file(tmp / "emptied-crash.png", std::string(1000, 'e'));
    boost::filesystem::remove(tmp / "gone.png");

    struct row_case {
        const char* name;
        bool handed_to_engine;
        bool run_failed;
        bool failed;
    };
    const row_case cases[] = {
        {"gone.png", false, false, true},      // removed after it was listed
        {"readonly.png", false, false, true},  // the engine could not rewrite it
        {"folder.png", false, false, true},    // a folder took its name
        {"vanishes.png", true, false, true},   // removed while the engine ran
        {"untouched.png", true, true, true},   // the engine crashed before it
        {"rewritten.png", true, true, false},  // the engine rewrote it, then crashed
        {"emptied.png", true, false, true},    // left with 0 bytes after the run
        {"emptied-crash.png", true, true, true},
    };
    totals t;
    for (const auto& c : cases) {
        file_row row = row_for(tmp / c.name);
        EXPECT_EQ(prepare_row(row), c.handed_to_engine) << c.name;
        if (std::string(c.name) == "vanishes.png") boost::filesystem::remove(tmp / c.name);
        if (std::string(c.name) == "rewritten.png") write_file(tmp / c.name, std::string(600, 'w'));
        if (std::string(c.name).rfind("emptied", 0) == 0) write_file(tmp / c.name, "");
        record_row(row, c.run_failed, t.before, t.after);
        EXPECT_EQ(row.failed, c.failed) << c.name;
        if (c.failed) {
            EXPECT_EQ(optimized_column_text(row), "-") << c.name;
        }
    }
    // Only the rewritten file counts: nothing that failed shows as a saving.
    EXPECT_EQ(t.before, 1000u);
    EXPECT_EQ(t.after, 600u);
}

TEST(RowResults, PreparingAgainClearsAnEarlierFailure) {
    temp_folder tmp;
    file_row row = row_for(tmp / "late.png");
    EXPECT_FALSE(prepare_row(row));
    write_file(tmp / "late.png", std::string(10, 'l'));
    EXPECT_TRUE(prepare_row(row));
    EXPECT_FALSE(row.failed);
    EXPECT_EQ(row.before, 10u);
}

// A file listed by a walk of a dropped folder is handed to the engine only
// while neither it nor a folder between it and the dropped folder has become
// a link: the engine follows every link in a name it is given, so the link
// would have it rewrite a file outside the folder. Files and folders the user
// named are followed, as when they were listed.
TEST(RowResults, AWalkedFileSwappedForALinkIsNotHandedToTheEngine) {
    temp_folder tmp;
    namespace bfs = boost::filesystem;
    bfs::create_directories(tmp / "outside/sub");
    write_file(tmp / "outside/picture.png", std::string(700, 'o'));
    write_file(tmp / "outside/sub/deep.png", std::string(700, 'o'));
    bfs::create_directories(tmp / "drop/sub");
    bfs::create_directories(tmp / "drop/a/b");
    bfs::create_directories(tmp / "named-folder");
    for (const char* name : {"drop/kept.png", "drop/to-file.png", "drop/to-folder.png", "drop/relative.png",
                             "drop/sub/deep.png", "drop/a/b/deep.png", "named-folder/kept.png"})
        write_file(tmp / name, std::string(1000, 'd'));
    ASSERT_EQ(::symlink((tmp / "outside/picture.png").c_str(), (tmp / "named-link.png").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "named-folder").c_str(), (tmp / "folder-link").c_str()), 0);

    file_list list;
    ASSERT_EQ(add_path(tmp / "drop", list), 6u);
    ASSERT_EQ(add_path(tmp / "named-link.png", list), 1u);
    ASSERT_EQ(add_path(tmp / "folder-link", list), 1u);

    // What happens to each listed path between the drop and its batch.
    const auto link_to = [&](const std::string& target) {
        return [target](const std::string& path) {
            bfs::remove_all(path);
            return ::symlink(target.c_str(), path.c_str()) == 0;
        };
    };
    const auto untouched = [](const std::string&) { return true; };
    struct swap_case {
        const char* path;
        std::function<bool(const std::string&)> swap;
        bool handed_to_engine;
    };
    const swap_case cases[] = {
        {"drop/kept.png", untouched, true},
        {"drop/to-file.png", link_to(tmp / "outside/picture.png"), false},
        {"drop/to-folder.png", link_to(tmp / "outside"), false},
        {"drop/relative.png", link_to("../outside/picture.png"), false},
        // a folder between the dropped folder and the file
        {"drop/sub/deep.png", [&](const std::string&) { return link_to(tmp / "outside/sub")(tmp / "drop/sub"); },
         false},
        {"drop/a/b/deep.png", [&](const std::string&) { return link_to(tmp / "outside/sub")(tmp / "drop/a/b"); },
         false},
        {"named-link.png", untouched, true},        // a link the user dropped
        {"folder-link/kept.png", untouched, true},  // below a folder link the user dropped
    };
    ASSERT_EQ(list.rows().size(), std::size(cases));
    for (const auto& c : cases) {
        file_row* row = nullptr;
        for (file_row& r : list.rows())
            if (r.path == tmp / c.path) row = &r;
        ASSERT_NE(row, nullptr) << c.path;
        ASSERT_TRUE(c.swap(tmp / c.path)) << c.path;
        EXPECT_EQ(prepare_row(*row), c.handed_to_engine) << c.path;
        EXPECT_EQ(row->failed, !c.handed_to_engine) << c.path;
        totals t;
        record_row(*row, false, t.before, t.after);
        if (!c.handed_to_engine) {
            EXPECT_EQ(optimized_column_text(*row), "-") << c.path;
            EXPECT_EQ(t.before + t.after, 0u) << c.path;
        } else {
            EXPECT_EQ(row->before, c.path == std::string("named-link.png") ? 700u : 1000u) << c.path;
        }
    }
}

// The check before a batch asks for no more than the engine needs: a file
// below a folder that its user may search but not list (mode 0311) is handed
// over. Root may list any folder, so when the tests run as root the check
// runs as an unprivileged user who owns the fixture, in a child process.
TEST(RowResults, AWalkedFileBelowASearchOnlyFolderIsHandedOver) {
    namespace bfs = boost::filesystem;
    temp_folder tmp;
    bfs::create_directories(tmp / "drop/search-only");
    write_file(tmp / "drop/search-only/kept.png", std::string(1000, 'k'));
    file_list list;
    ASSERT_EQ(add_path(tmp / "drop", list), 1u);
    ASSERT_EQ(::chmod((tmp / "drop/search-only").c_str(), 0311), 0);
    const bool as_root = ::geteuid() == 0;
    const uid_t nobody = 65534;  // the overflow user and group: nobody, nogroup
    if (as_root) {
        ASSERT_EQ(::lchown(tmp.path.c_str(), nobody, nobody), 0);
        for (bfs::recursive_directory_iterator it(tmp.path), end; it != end; ++it)
            ASSERT_EQ(::lchown(it->path().c_str(), nobody, nobody), 0) << it->path();
    }

    // The child's answer, as its exit status.
    enum : int { handed_over, not_handed_over, listable, no_user, unreachable };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(no_user);
        struct stat st {};
        if (::stat(tmp.path.c_str(), &st) != 0) ::_exit(unreachable);
        if (DIR* folder = ::opendir((tmp / "drop/search-only").c_str())) {
            ::closedir(folder);
            ::_exit(listable);
        }
        file_row row = list.rows()[0];
        ::_exit(prepare_row(row) && !row.failed && row.before == 1000 ? handed_over : not_handed_over);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int answer = WEXITSTATUS(status);
    if (answer == no_user) GTEST_SKIP() << "running as root, and cannot become user " << nobody;
    if (answer == unreachable) GTEST_SKIP() << "user " << nobody << " cannot reach the temporary folder " << tmp.path;
    ASSERT_NE(answer, listable) << "the folder of mode 0311 can be listed: the case tests nothing";
    EXPECT_EQ(answer, handed_over) << "the file below the search-only folder was refused";
}

// A walked file that becomes a link while the engine runs counts nothing:
// the size behind the link is that of another file.
TEST(RowResults, AWalkedFileThatBecomesALinkDuringTheRunCountsNothing) {
    temp_folder tmp;
    boost::filesystem::create_directories(tmp / "drop");
    write_file(tmp / "drop/a.png", std::string(1000, 'a'));
    write_file(tmp / "outside.png", std::string(400, 'o'));
    file_list list;
    ASSERT_EQ(add_path(tmp / "drop", list), 1u);
    file_row& row = list.rows()[0];
    ASSERT_TRUE(prepare_row(row));
    boost::filesystem::remove(tmp / "drop/a.png");
    ASSERT_EQ(::symlink((tmp / "outside.png").c_str(), (tmp / "drop/a.png").c_str()), 0);
    totals t;
    record_row(row, false, t.before, t.after);
    EXPECT_TRUE(row.failed);
    EXPECT_EQ(optimized_column_text(row), "-");
    EXPECT_EQ(t.before + t.after, 0u);
}

// The walked folder is looked at too: a row whose walked folder's name now
// leads to another folder (a link swapped in, or another folder moved into
// its place) is not handed over, and counts nothing, even when a file of the
// same name waits there. A folder link the user dropped counts as the folder
// it led to when it was walked.
TEST(RowResults, ARowWhoseWalkedFolderIsNoLongerTheOneWalkedIsNotHandedOver) {
    namespace bfs = boost::filesystem;
    const auto link_to = [](const std::string& target, const std::string& at) {
        bfs::rename(at, at + ".aside");
        return ::symlink(target.c_str(), at.c_str()) == 0;
    };
    const struct {
        const char* name;
        const char* dropped;  // the path the user dropped
        std::function<bool(const temp_folder&)> swap;
        bool handed_to_engine;
    } cases[] = {
        {"untouched", "drop", [](const temp_folder&) { return true; }, true},
        {"a dropped folder link, untouched", "drop-link", [](const temp_folder&) { return true; }, true},
        {"swapped for a link to another folder", "drop",
         [&](const temp_folder& tmp) { return link_to(tmp / "outside", tmp / "drop"); }, false},
        {"another folder moved into its place", "drop",
         [](const temp_folder& tmp) {
             bfs::rename(tmp / "drop", tmp / "drop.aside");
             bfs::rename(tmp / "outside", tmp / "drop");
             return true;
         },
         false},
        {"a dropped folder link pointed elsewhere", "drop-link",
         [](const temp_folder& tmp) {
             bfs::remove(tmp / "drop-link");
             return ::symlink((tmp / "outside").c_str(), (tmp / "drop-link").c_str()) == 0;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        bfs::create_directories(tmp / "drop");
        bfs::create_directories(tmp / "outside");
        write_file(tmp / "drop/a.png", std::string(1000, 'd'));
        write_file(tmp / "outside/a.png", std::string(700, 'o'));
        ASSERT_EQ(::symlink((tmp / "drop").c_str(), (tmp / "drop-link").c_str()), 0);
        file_list list;
        ASSERT_EQ(add_path(tmp / c.dropped, list), 1u);
        file_row& row = list.rows()[0];
        ASSERT_TRUE(c.swap(tmp));
        EXPECT_EQ(prepare_row(row), c.handed_to_engine);
        totals t;
        record_row(row, false, t.before, t.after);
        EXPECT_EQ(row.failed, !c.handed_to_engine);
        EXPECT_EQ(t.before, c.handed_to_engine ? 1000u : 0u);
    }
}

// Between the check of a row and the engine's look at it, the walked folder
// is swapped: the row counts nothing afterwards either.
TEST(RowResults, AWalkedFolderSwappedDuringTheRunCountsNothing) {
    temp_folder tmp;
    boost::filesystem::create_directories(tmp / "drop");
    boost::filesystem::create_directories(tmp / "outside");
    write_file(tmp / "drop/a.png", std::string(1000, 'a'));
    write_file(tmp / "outside/a.png", std::string(400, 'o'));
    file_list list;
    ASSERT_EQ(add_path(tmp / "drop", list), 1u);
    file_row& row = list.rows()[0];
    ASSERT_TRUE(prepare_row(row));
    boost::filesystem::rename(tmp / "drop", tmp / "drop.aside");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "drop").c_str()), 0);
    totals t;
    record_row(row, false, t.before, t.after);
    EXPECT_TRUE(row.failed);
    EXPECT_EQ(t.before + t.after, 0u);
}

}  // namespace
