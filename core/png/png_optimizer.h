// PNG and APNG pipeline entry: optimises one file in place and leaves the
// outcome in job.result (and job.preview_refused for a file that cannot be
// previewed). The file is rewritten only when the result is smaller. A file
// with an acTL takes the animated road; fcTL and fdAT chunks without one are
// stray chunks of a still image, which is optimised as such and never gets
// them back, even under "-nostrip" (the result must then be smaller than the
// file without them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"

int optimize_png_file(const std::string& path, image_job& job);

// Everything between reading the file and the output stage, on the file's
// bytes held in memory: chunk scan, decode, analysis and the chosen road.
// `result` receives the road's PNG and `image` the work image as the road
// left it. True when the output stage is to run (job.result is then 0);
// false when the file is done, with its outcome in job.result: an animation
// is, by the same animated road as build_png_output's. `path` is read only
// for an embedded colour profile when job.srgb is set.
bool run_png_pipeline(const std::string& path, const std::vector<uint8_t>& input, std::vector<uint8_t>& result,
                      std::vector<uint8_t>& image, image_job& job);

// Everything before the output stage writes: the pipeline, and in the default
// mode of a still image (no "-l" or "-resize=", no "-srgb" with a colour
// profile to convert) also the file "-l" would write, "-l"'s own pipeline on
// the input as read with the job "-l" would build ("-q=" and "-srgb" left
// out). Of the two, the smaller file as the output stage would leave it
// (written when smaller than the input, else the input) is taken, the exact
// one on a tie. The exact road runs only where it can give the smaller file:
// always for small images, for large ones when a quick estimate of the exact
// file allows it. An animation takes the animated road and is written there
// (in the default mode against the file "-l" would write, too). `chunk_source`
// is the input whose chunks are kept. True when `file` holds the assembled PNG to write (or
// preview) with write_assembled_png, `image` the work image it came from and
// `job` the job that made it; false when nothing is to be written, with the
// outcome in job.result.
bool build_png_output(const std::string& path, const std::vector<uint8_t>& input,
                      const std::vector<uint8_t>& chunk_source, std::vector<uint8_t>& file, std::vector<uint8_t>& image,
                      image_job& job);
