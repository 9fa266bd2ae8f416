// The animated-PNG road: reads every frame of an APNG, lays the frames one
// under another as one still image (the frame strip), runs the PNG analysis
// and one re-encode over the strip so that the whole animation gets one
// colour type and one set of decisions, cuts the strip back into frames,
// improves the frame set as a whole and writes it as an APNG. The result
// replaces the input only when it is complete, reads back as an animation of
// the expected frames (apng_readback.h) and is smaller.
//
// Everything stays in memory; the road runs inside the engine's one
// process-wide critical section (png_optimizer.cpp), one animation at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"

// `input` holds the bytes of the file at `path`, which the chunk scan has
// already read into the job (geometry, frame_count, input_size); `path` is
// read again only for the colour profile under "-srgb". Builds the optimised
// APNG in memory and leaves it in `output` only when it may replace the input:
// smaller, and read back whole with the frames that were written (with the
// same pixels when the run is lossless); otherwise `output` is empty. Returns
// the job's result: 0 done (also when nothing smaller was found, and for a
// colour key that does not fit the bit depth, which leaves the file as it
// is), 1 the file could not be read as a whole animation or the result did
// not read back, the PNG decoder's code when it refused the file or a frame
// (as it would refuse a still image: 38 for a palette index past the end of
// the palette, 69 for an unknown critical chunk or a second IHDR, 91 for
// surplus image data, ...), or a PNG codec error of the strip encode.
// job.current_size holds the size of the APNG that was built (input_size
// when none was, or when its writing stopped because it would not have been
// kept).
//
// With `largest`, a file longer than that is not kept either, and the writing
// stops once the file would be longer (the input's size bounds it anyway).
// `report`, when given, receives what the caller may want to know of the road.
struct apng_road_report {
    // In the automatic mode: neither the alpha flattening nor the snapping of
    // extremes ran, and the mode decision chose the lossless road or the
    // frames were kept as they were read (a palette strip without
    // translucent entries, neither resized nor converted), so the road was
    // the one "-l" takes on these frames (the mode decision's score aside,
    // which no road reads).
    bool lossless_as_given = false;
};
uint8_t build_optimized_apng(const std::string& path, const std::vector<uint8_t>& input,
                             std::vector<uint8_t>& output, image_job& job, size_t largest = SIZE_MAX,
                             apng_road_report* report = nullptr);
