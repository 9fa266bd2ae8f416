// The read-back check of the animated road: an optimised animation may
// replace its input only when it shows the same pictures for the same time.
// Frames that look alike but stay apart (their summed delay does not fit the
// fcTL fields, or only colours under alpha 0 differ) are optimised under
// "-l", while a picture, a time or a play count that differs is refused.
#include "core/png/apng_readback.h"

#include <array>

#include "png/apng_check.h"

namespace {

using namespace apng_test;

constexpr uint32_t canvas_width = 6, canvas_height = 4;

// A 6 x 4 RGBA picture: a pattern by `seed`, with alpha 0 in every third
// pixel, whose colour `hidden` sets.
bytes picture(uint32_t seed, uint8_t hidden = 0) {
    return rgba_pixels(canvas_width, canvas_height, [&](uint32_t x, uint32_t y) {
        const uint32_t i = y * canvas_width + x;
        if (i % 3 == 0) return std::array<uint8_t, 4>{hidden, uint8_t(hidden + 1), 7, 0};
        return std::array<uint8_t, 4>{uint8_t(seed * 50 + i), uint8_t(i * 9), uint8_t(seed), 255};
    });
}

frame_spec shown(const bytes& pixels, uint16_t num, uint16_t den = 10) {
    return {.delay_num = num, .delay_den = den, .pixels = pixels};
}

apng_spec animation_of(const std::vector<frame_spec>& frames, uint32_t plays = 2, const bytes& hidden_default = {}) {
    apng_spec s;
    s.width = canvas_width, s.height = canvas_height;
    s.frames = frames;
    s.plays = plays;
    s.hidden_default = !hidden_default.empty();
    s.default_pixels = hidden_default;
    return s;
}

// Checks a written animation against an input directly: each row gives both
// files and whether the output may replace the input.
TEST(ApngReadback, OutputMustShowTheInputTimeline) {
    const bytes a = picture(1), b = picture(2), c = picture(3), z = picture(4);
    const bytes b_other_hidden = picture(2, 200);
    bytes b_one_pixel = b;
    b_one_pixel[4 * 5 + 1] ^= 1;  // pixel 5 is opaque
    const apng_spec pair_apart =
        animation_of({shown(a, 1), shown(b, 65535, 1000), shown(b, 65535, 999), shown(c, 3, 100)});
    struct row {
        const char* name;
        apng_spec input, output;
        bool accepted;
    };
    const row rows[] = {
        {"alike pair kept apart, delays that cannot be summed", pair_apart, pair_apart, true},
        {"alike pair kept apart, other colours under alpha 0",
         animation_of({shown(a, 1), shown(b, 1), shown(b_other_hidden, 2), shown(c, 1)}),
         animation_of({shown(a, 1), shown(b, 1), shown(b_other_hidden, 2), shown(c, 1)}), true},
        {"a run merged into one frame", animation_of({shown(a, 1), shown(b, 1), shown(b, 2), shown(c, 1)}),
         animation_of({shown(a, 1), shown(b, 3), shown(c, 1)}), true},
        {"a run merged in part",
         animation_of({shown(a, 1), shown(b, 1), shown(b, 65535, 1000), shown(b, 65535, 999), shown(c, 1)}),
         animation_of({shown(a, 1), shown(b, 13127, 200), shown(b, 65535, 999), shown(c, 1)}), true},
        {"a frame of delay 0 merged into the alike frame before it",
         animation_of({shown(a, 1), shown(a, 0), shown(c, 1)}), animation_of({shown(a, 1), shown(c, 1)}), true},
        {"a denominator of 0 counts as 100", animation_of({shown(a, 7, 0), shown(c, 1)}),
         animation_of({shown(a, 7, 100), shown(c, 1)}), true},
        {"the pictures in another order", pair_apart,
         animation_of({shown(a, 1), shown(c, 3, 100), shown(b, 65535, 1000), shown(b, 65535, 999)}), false},
        {"a pixel differs in the second frame of the pair", pair_apart,
         animation_of({shown(a, 1), shown(b, 65535, 1000), shown(b_one_pixel, 65535, 999), shown(c, 3, 100)}), false},
        {"a delay differs in the pair", pair_apart,
         animation_of({shown(a, 1), shown(b, 65535, 1000), shown(b, 65535, 998), shown(c, 3, 100)}), false},
        {"the second frame of the pair dropped", pair_apart,
         animation_of({shown(a, 1), shown(b, 65535, 1000), shown(c, 3, 100)}), false},
        {"a frame added at the end", pair_apart,
         animation_of({shown(a, 1), shown(b, 65535, 1000), shown(b, 65535, 999), shown(c, 3, 100), shown(c, 1)}),
         false},
        {"time moved from one picture to the next", animation_of({shown(a, 2), shown(b, 1), shown(c, 1)}),
         animation_of({shown(a, 1), shown(b, 2), shown(c, 1)}), false},
        {"a frame of delay 0 with its own picture dropped", animation_of({shown(a, 1), shown(z, 0), shown(c, 1)}),
         animation_of({shown(a, 1), shown(c, 1)}), false},
        {"a delay differs", animation_of({shown(a, 1), shown(b, 1), shown(c, 1)}),
         animation_of({shown(a, 1), shown(b, 2), shown(c, 1)}), false},
        {"another play count", animation_of({shown(a, 1), shown(b, 1)}), animation_of({shown(a, 1), shown(b, 1)}, 3),
         false},
        {"another hidden default image", animation_of({shown(a, 1), shown(b, 1)}, 2, c),
         animation_of({shown(a, 1), shown(b, 1)}, 2, z), false},
    };
    for (const row& r : rows) {
        apng_animation input;
        const bytes in_file = r.input.build();
        ASSERT_TRUE(load_apng(in_file.data(), in_file.size(), input)) << r.name;
        const bytes out_file = r.output.build();
        const size_t frames_written = r.output.frames.size() + (r.output.hidden_default ? 1 : 0);
        EXPECT_EQ(apng_output_reads_back(out_file, input, frames_written, canvas_width, canvas_height, true),
                  r.accepted)
            << r.name;
        // Without the promise of identical pixels only the frames written count.
        EXPECT_TRUE(apng_output_reads_back(out_file, input, frames_written, canvas_width, canvas_height, false))
            << r.name;
    }
}

// `file` with a text chunk before its IEND that makes it larger than any
// optimised version of it.
bytes with_filler(bytes file) {
    const bytes text = chunk("tEXt", bytes(3000, 'x'));
    file.insert(file.end() - 12, text.begin(), text.end());
    return file;
}

// Whole runs through the PNG driver: animations with alike frames that the
// optimiser keeps apart are made smaller under "-l" and without it, and come
// out showing what they showed (by our reader and by apngdis).
TEST(ApngReadback, AlikeFramesKeptApartAreOptimised) {
    auto pattern = [](uint32_t seed) {
        return rgba_pixels(16, 12, [&](uint32_t x, uint32_t y) {
            const uint32_t v = (x * 5 + y * 11 + seed * 3) % 19;
            return std::array<uint8_t, 4>{uint8_t(v * 13), uint8_t(90 + seed), uint8_t(255 - v * 7),
                                          uint8_t(v % 4 == 0 ? 0 : 255)};
        });
    };
    // Mostly transparent frames whose colours under alpha 0 run in a smooth
    // gradient: such colours are kept, and a frame that differs from the one
    // before only there stays apart.
    auto sprite = [](uint32_t seed, uint8_t hidden_shift) {
        return rgba_pixels(16, 12, [&](uint32_t x, uint32_t y) {
            const bool opaque = x < 3 && y < 3;
            return std::array<uint8_t, 4>{uint8_t(x + y + (opaque ? 0 : hidden_shift)), uint8_t(90 + seed), 100,
                                          uint8_t(opaque ? 255 : 0)};
        });
    };
    struct row {
        const char* name;
        std::vector<frame_spec> frames;
        bool hidden_default;
    };
    const row rows[] = {
        {"delays that cannot be summed, then another frame",
         {{.pixels = pattern(1)},
          {.delay_num = 65535, .delay_den = 1000, .pixels = pattern(2)},
          {.delay_num = 65535, .delay_den = 999, .pixels = pattern(2)},
          {.pixels = pattern(3)}},
         false},
        {"delays that cannot be summed at the end, hidden default image",
         {{.pixels = pattern(1)},
          {.delay_num = 65535, .delay_den = 999, .pixels = pattern(2)},
          {.delay_num = 65535, .delay_den = 1000, .pixels = pattern(2)}},
         true},
        {"other colours under alpha 0",
         {{.pixels = sprite(1, 0)}, {.pixels = sprite(2, 0)}, {.pixels = sprite(2, 1)}, {.pixels = sprite(3, 0)}},
         false},
    };
    for (const row& r : rows) {
        apng_spec spec;
        spec.width = 16, spec.height = 12;
        spec.frames = r.frames;
        spec.hidden_default = r.hidden_default;
        spec.default_pixels = pattern(7);
        const bytes file = with_filler(spec.build());
        for (bool lossless : {true, false}) {
            const std::string what = std::string(r.name) + (lossless ? " -l" : "");
            const run_result result = optimise(file, lossless, 0);
            EXPECT_EQ(result.code, 0) << what;
            EXPECT_LT(result.after.size(), file.size()) << what;
            check_output(result, lossless, what);
        }
    }
}

}  // namespace
