// The last step of the animated road before its result may replace the input:
// the optimised APNG is read again and compared with what the input shows.
//
// Under a lossless run the comparison follows the input's timeline, not its
// frame list: the optimiser merges consecutive identical frames into one that
// shows for their summed time, but keeps them apart when that sum does not fit
// the 16-bit delay fields or when only the colours under alpha 0 differ. Both
// sides are therefore read as runs of consecutive frames that look alike, and
// each run must show the same picture for the same time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/png/apng_reader.h"

// True when `apng` reads back whole with `frames_written` frames (a hidden
// default image counted), the first `width` x `height`; a set of one frame
// without a hidden default image is a plain PNG and read by the still
// decoder. With `exact` it must also show what `input` shows: the same hidden
// default image, the same play count, and at every moment of the animation
// the same picture, each run of alike frames lasting as long as in the input
// (a delay denominator of 0 counts as 100). The colour of pixels with alpha 0
// is not compared. A plain PNG must look like every input frame.
bool apng_output_reads_back(const std::vector<uint8_t>& apng, const apng_animation& input, size_t frames_written,
                            uint32_t width, uint32_t height, bool exact);
