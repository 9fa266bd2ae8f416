// End-to-end runs of the engine ended by SIGINT, SIGTERM or SIGHUP right at
// the creation of a temporary file: no ".velto-" file may survive, beside the
// input or in the data folder. The signal is sent by a library preloaded
// into the engine (signal_shim.cpp) at that moment, so no case depends on
// timing. The file itself is either as it was or wholly replaced.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>
#include <vector>

#include "core/temp_folder.h"
#include "e2e/run_core.h"

namespace {

namespace fs = boost::filesystem;

void put_chunk(std::string& png, const char* type, const std::string& data) {
    const uint32_t length = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char(length >> shift));
    const std::string body = type + data;
    png += body;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(char(crc >> shift));
}

// A 40 x 32 RGB gradient whose image data is stored without compression,
// which every road makes smaller.
std::string stored_png() {
    constexpr uint32_t width = 40, height = 32;
    std::string rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x)
            rows += {char(x * 6), char(y * 7), char((x + y) * 3)};
    }
    std::string packed(compressBound(uLong(rows.size())), '\0');
    uLongf packed_size = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
              uLong(rows.size()), 0);
    packed.resize(packed_size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", std::string{0, 0, 0, char(width), 0, 0, 0, char(height), 8, 2, 0, 0, 0});
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    return png;
}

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
    } moments[] = {
        // The creating thread itself, before the file is in the table.
        {"to the creating thread once its file exists", "self"},
        // Another thread's handler sweeps while the file is being made.
        {"to another thread while the file is made", "main"},
    };
    const struct {
        const char* name;
        std::vector<std::string> options;
    } roads[] = {
        {"replace", {"-l"}},
        {"preview", {"-preview"}},
    };
    const std::string original = stored_png();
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
                SCOPED_TRACE(std::string(m.name) + ", " + r.name + ", " + strsignal(sig));
                temp_folder tmp;
                fs::create_directories(tmp / "in");
                const std::string input = tmp / "in/x.png";
                write_file(input, original);
                ::setenv("LD_PRELOAD", shim, 1);
                ::setenv("VELTO_SIGNAL", std::to_string(sig).c_str(), 1);
                ::setenv("VELTO_SIGNAL_TO", m.to, 1);
                std::vector<std::string> args = r.options;
                args.push_back(input);
                const run_outcome out = run_core(tmp, args);
                ::unsetenv("LD_PRELOAD");
                ::unsetenv("VELTO_SIGNAL");
                ::unsetenv("VELTO_SIGNAL_TO");
                EXPECT_EQ(out.signal, sig) << "exit status " << out.status;
                EXPECT_EQ(temporaries_under(tmp.path), std::vector<std::string>{});
                const std::string now = read_file(input);
                if (std::strcmp(m.to, "main") == 0 && r.options.front() == "-l") {
                    EXPECT_TRUE(now == original || now == optimised);
                } else {
                    EXPECT_EQ(now, original);
                }
            }
}

}  // namespace
