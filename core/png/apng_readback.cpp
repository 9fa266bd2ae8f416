#include "core/png/apng_readback.h"

#include <cstring>
#include <numeric>

#include "core/png/codec/codec_state.h"
#include "core/png/codec/decode.h"

namespace {

// Times are exact fractions. Where the output's frame boundaries are those of
// the input (frames are only ever merged), every time left of a frame is the
// difference of two fractions with 16-bit parts, so both of its parts stay
// below 2^32 and products of two parts fit 64 bits. An output whose times go
// beyond that did not come from merging frames and is refused.
constexpr uint64_t time_part_limit = uint64_t(1) << 32;

struct time_span {
    uint64_t num = 0, den = 1;
};

time_span delay_of(const ImageRows& frame) {
    return {frame.delay_num, frame.delay_den == 0 ? apng_delay_den_for_zero : frame.delay_den};
}

bool less_than(const time_span& a, const time_span& b) { return a.num * b.den < b.num * a.den; }

// a - b for a >= b; false when the result's parts do not stay below the limit.
bool subtract(time_span& a, const time_span& b) {
    uint64_t num = a.num * b.den - b.num * a.den;
    uint64_t den = a.den * b.den;
    const uint64_t divisor = std::gcd(num, den);
    num /= divisor;
    den /= divisor;
    if (num >= time_part_limit || den >= time_part_limit) return false;
    a = {num, den};
    return true;
}

bool visibly_equal(const ImageRows& a, const ImageRows& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return false;
    const uint8_t* p = a.pixels.data();
    const uint8_t* q = b.pixels.data();
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        if (p[i + 3] == 0 && q[i + 3] == 0) continue;
        if (std::memcmp(p + i, q + i, 4) != 0) return false;
    }
    return true;
}

// The end of the run of frames that look like frames[start] (looking alike
// is an equivalence: colours under alpha 0 aside, the pixels are equal).
size_t run_end(const std::vector<ImageRows>& frames, size_t start) {
    size_t end = start + 1;
    while (end < frames.size() && visibly_equal(frames[start], frames[end])) ++end;
    return end;
}

// Whether the delays of a[a_from, a_to) and b[b_from, b_to) add up to the same
// time. Each side's time left in its current frame is taken off the other
// until both run out together; frames of delay 0 take nothing.
bool same_duration(const std::vector<ImageRows>& a, size_t a_from, size_t a_to, const std::vector<ImageRows>& b,
                   size_t b_from, size_t b_to) {
    time_span left_a, left_b;
    for (;;) {
        while (left_a.num == 0 && a_from < a_to) left_a = delay_of(a[a_from++]);
        while (left_b.num == 0 && b_from < b_to) left_b = delay_of(b[b_from++]);
        if (left_a.num == 0 || left_b.num == 0) return left_a.num == 0 && left_b.num == 0;
        if (less_than(left_a, left_b)) {
            if (!subtract(left_b, left_a)) return false;
            left_a = {};
        } else {
            if (!subtract(left_a, left_b)) return false;
            left_b = {};
        }
    }
}

// The output shows what the input shows: the same hidden default image, and
// run for run the same picture for the same time.
bool same_timeline(const apng_animation& input, const apng_animation& output) {
    if (input.default_skipped != output.default_skipped || input.play_count != output.play_count) return false;
    size_t i = 0, k = 0;
    if (input.default_skipped) {
        if (input.frames.empty() || output.frames.empty() || !visibly_equal(input.frames[0], output.frames[0]))
            return false;
        i = k = 1;
    }
    while (i < input.frames.size() && k < output.frames.size()) {
        if (!visibly_equal(input.frames[i], output.frames[k])) return false;
        const size_t i_end = run_end(input.frames, i), k_end = run_end(output.frames, k);
        if (!same_duration(input.frames, i, i_end, output.frames, k, k_end)) return false;
        i = i_end;
        k = k_end;
    }
    return i == input.frames.size() && k == output.frames.size();
}

}  // namespace

bool apng_output_reads_back(const std::vector<uint8_t>& apng, const apng_animation& input, size_t frames_written,
                            uint32_t width, uint32_t height, bool exact) {
    if (frames_written == 1 && !input.default_skipped) {
        ImageRows still;
        uint32_t still_width = 0, still_height = 0;
        lodepng::State state;
        if (decode_png(still.pixels, still_width, still_height, state, apng) != 0 || still_width != width ||
            still_height != height)
            return false;
        still.width = still_width;
        still.height = still_height;
        for (const ImageRows& frame : input.frames)
            if (exact && !visibly_equal(frame, still)) return false;
        return true;
    }
    apng_animation output;
    if (!load_apng(apng.data(), apng.size(), output) || output.frames.size() != frames_written ||
        output.frames[0].width != width || output.frames[0].height != height)
        return false;
    return !exact || same_timeline(input, output);
}
