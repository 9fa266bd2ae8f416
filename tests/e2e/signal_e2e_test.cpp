// End-to-end runs of the engine ended by SIGINT, SIGTERM or SIGHUP right at
// the creation of a temporary file, or as it takes the input's name: no
// ".velto-" file may survive, beside the input or in the data folder. The
// signal is sent by a library preloaded into the engine (signal_shim.cpp) at
// that moment, so no case depends on timing. The file itself is either as it
// was or wholly replaced.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "e2e/gradient_png.h"
#include "e2e/run_core.h"

namespace {

namespace fs = boost::filesystem;

std::vector<std::string> temporaries_under(const std::string& folder) {
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        if (it->path().filename().string().rfind(".velto-", 0) == 0) found.push_back(it->path().string());
    return found;
}

TEST(SignalAtCreation, NoTemporarySurvives) {
    const char* shim = std::getenv("VELTO_SIGNAL_SHIM");
    ASSERT_NE(shim, nullptr) << "VELTO_SIGNAL_SHIM names the preloaded library";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        ::sigaction(sig, nullptr, &current);
        if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "the test runs with signal " << sig << " ignored";
    }
    const struct {
        const char* name;
        const char* to;
        const char* on;
    } moments[] = {
        // The creating thread itself, before the file is in the table.
        {"to the creating thread once its file exists", "self", "create"},
        // Another thread's handler sweeps while the file is being made.
        {"to another thread while the file is made", "main", "create"},
        // Another thread's handler sweeps while the result takes the input's
        // name, when that name and the temporary's may hold each other's
        // file: it waits until the result is in place.
        {"to another thread while the result takes the name", "main", "place"},
    };
    const struct {
        const char* name;
        std::vector<std::string> options;
    } roads[] = {
        {"replace", {"-l"}},
        {"preview", {"-preview"}},
    };
    const std::string original = stored_png(0);
    // When the signal goes to another thread, the worker goes on while the
    // handler sweeps, and may put its finished result in place before the
    // process ends: the input is then the whole result of a run without a
    // signal, never anything in between. A preview never touches it.
    std::string optimised;
    {
        temp_folder tmp;
        write_file(tmp / "x.png", original);
        ASSERT_EQ(run_core(tmp, {"-l", tmp / "x.png"}).status, 0);
        optimised = read_file(tmp / "x.png");
        ASSERT_NE(optimised, original);
    }
    for (const auto& m : moments)
        for (const auto& r : roads)
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                const bool placing = std::strcmp(m.on, "place") == 0;
                if (placing && r.options.front() != "-l") continue;  // a preview leaves the input alone
                SCOPED_TRACE(std::string(m.name) + ", " + r.name + ", " + strsignal(sig));
                temp_folder tmp;
                fs::create_directories(tmp / "in");
                const std::string input = tmp / "in/x.png";
                write_file(input, original);
                ::setenv("LD_PRELOAD", shim, 1);
                ::setenv("VELTO_SIGNAL", std::to_string(sig).c_str(), 1);
                ::setenv("VELTO_SIGNAL_TO", m.to, 1);
                ::setenv("VELTO_SIGNAL_ON", m.on, 1);
                std::vector<std::string> args = r.options;
                args.push_back(input);
                const run_outcome out = run_core(tmp, args);
                ::unsetenv("LD_PRELOAD");
                ::unsetenv("VELTO_SIGNAL");
                ::unsetenv("VELTO_SIGNAL_TO");
                ::unsetenv("VELTO_SIGNAL_ON");
                EXPECT_EQ(out.signal, sig) << "exit status " << out.status;
                EXPECT_EQ(temporaries_under(tmp.path), std::vector<std::string>{});
                const std::string now = read_file(input);
                if (placing) {
                    EXPECT_TRUE(now == optimised) << "the input is not the whole result";
                } else if (std::strcmp(m.to, "main") == 0 && r.options.front() == "-l") {
                    EXPECT_TRUE(now == original || now == optimised);
                } else {
                    EXPECT_EQ(now, original);
                }
            }
}

}  // namespace
