// The last step of the animated road before its result may replace the input:
// the optimised APNG is read again and compared with the input's frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/png/apng_reader.h"

// True when `apng` reads back whole with `frames_written` frames (a hidden
// default image counted), the first `width` x `height`; a set of one frame
// without a hidden default image is a plain PNG and read by the still
// decoder. With `exact` every input frame, in order, must also show as the
// output frame that stands for its run of identical frames (merged runs are
// one output frame). The colour of pixels with alpha 0 is not compared.
bool apng_output_reads_back(const std::vector<uint8_t>& apng, const apng_animation& input, size_t frames_written,
                            uint32_t width, uint32_t height, bool exact);
