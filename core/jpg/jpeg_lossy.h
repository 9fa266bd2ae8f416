// Lossy JPEG re-encoding: the file is decoded to pixels (scaled down inside
// the decoder when a resize target allows it), measured, resized and
// converted to sRGB where asked, and encoded again with our encoder, its
// chroma layout and quality chosen from the measurements and its metadata
// gathered from the source; at effort levels 2-4 a lossless pass over the new
// file may shrink it further. "-rotate" is served by a lossless turn of the
// file, in memory, which is decoded in place of the input. Everything happens
// in memory: the caller compares the result with the input and with the exact
// transcoding, and writes or previews the one it keeps.
//
// The road refuses, with job.result 1 and no result: a file it cannot decode,
// damaged image data, an image the encoder cannot take (not three-byte RGB
// after the colour conversion, beyond its size limits) and a failed encode;
// with job.result 2 and no result, a file with data after the end of its
// image that is more than padding (a second picture, a gain map, a video),
// unless the metadata mode is 2 ("-strip").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"

// The road on the file held in `input`: `output` receives the file it would
// write (whatever its size), or stays empty with job.result 1 or 2 for the
// refusals above. Afterwards job.current_size is the output's size.
// Returns job.result.
int lossy_jpeg_result(const std::vector<uint8_t>& input, image_job& job, std::string& output);

// The decode and encode of the road on `size` bytes at `data`, without the
// turn, any file, the preview or the final lossless pass: `output` receives
// the encoded file, or stays empty with job.result 1 or 2 for the refusals
// above. Afterwards job.current_size is the output's size and
// job.bytes_per_pixel its component count. Returns job.result.
int encode_jpeg_lossy_data(const uint8_t* data, size_t size, image_job& job, std::string& output);
