#include "core/png/apng_readback.h"

#include <cstring>

#include "core/png/codec/codec_state.h"
#include "core/png/codec/decode.h"

namespace {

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

bool same_frames(const apng_animation& input, const apng_animation& output) {
    if (input.default_skipped != output.default_skipped || output.frames.empty()) return false;
    size_t k = 0;
    size_t j = 0;
    if (input.default_skipped) {
        if (!visibly_equal(input.frames[0], output.frames[0])) return false;
        j = k = 1;
    }
    if (k >= output.frames.size()) return false;
    for (; j < input.frames.size(); ++j) {
        if (visibly_equal(input.frames[j], output.frames[k])) continue;
        if (k + 1 < output.frames.size() && visibly_equal(input.frames[j], output.frames[k + 1])) {
            ++k;
            continue;
        }
        return false;
    }
    return k + 1 == output.frames.size();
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
    return !exact || same_frames(input, output);
}
