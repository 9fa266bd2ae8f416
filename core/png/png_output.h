// The last stage of the PNG pipeline: puts the kept ancillary chunks of the
// input back into the new PNG, then either replaces the input file (only with
// a smaller result that decodes to the expected image) or, in a preview run,
// writes the result and a viewing copy of the image to the data folder.
//
// The encoder writes only IHDR, PLTE, tRNS, IDAT and IEND; every other chunk
// reaches the output through here, in one of three lists by where it stood in
// the input: before PLTE/IDAT, between PLTE and IDAT, or after the image data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"

// Preview files in the data folder.
inline constexpr char preview_result_png_name[] = "temp-result-png.png";
inline constexpr char preview_view_name[] = "temp-view.png";

// A normal run never writes a result of this many bytes or fewer.
inline constexpr size_t smallest_written_png = 37;

// The first step of write_png_result, which writes nothing: the kept chunks
// of `input` (by the rules below) go into `result_png`. False when a chunk
// with a zero byte in its type, in the input or the result, ends the stage.
bool assemble_png_output(const std::vector<uint8_t>& input, std::vector<uint8_t>& result_png,
                         const image_job& job);

// A normal run writes an assembled file of `assembled_size` bytes over an
// input of `input_size` bytes only when it is shorter and longer than 37 bytes.
bool png_output_written(size_t assembled_size, size_t input_size);

// A view file of both pipelines: the RGBA8 image (width x height) as a PNG of
// colour type 6, 8 bits, with stored deflate blocks, appended to `out`.
// Returns the encoder's code (0 = success).
uint32_t encode_view_png(std::vector<uint8_t>& out, const std::vector<uint8_t>& rgba, uint32_t width,
                         uint32_t height);

// Writes a preview into the data folder: the result (`result_size` bytes at
// `result`) under `result_name` unless that is null, then the view PNG as
// "temp-view.png". All or nothing: when a file cannot be written (a folder in
// its place, a data folder that refuses new files) the result written before
// is removed again and the function returns false.
bool write_preview_files(const char* result_name, const void* result, size_t result_size,
                         const std::vector<uint8_t>& view);

// path: the input file; input: its bytes; result_png: the new PNG, replaced by
// the assembled file (in a preview run by the view PNG); image: the RGBA8 work
// image (job.width x job.height), scaled down in place for a large view.
//
// Chunks are kept when job.keep_icc is set or job.metadata_mode is 0
// ("-nostrip"). A chunk of a kind in job.ignored_chunk_kinds (libpng ignored it
// in the input, see scan_png_chunks) is never kept. Under "-nostrip" bKGD, sBIT
// and hIST are kept only while they still describe the output's colour type,
// depth and palette; otherwise they are dropped. An iCCP chunk is kept only
// when job.keep_icc is set, it is the input's first and stands before PLTE and
// IDAT, and its profile's colour space (RGB or grey) fits both the input's and
// the output's colour type. A chunk with a zero byte in its type, in the input
// or the result, ends the stage without writing anything.
//
// Normal run: the assembled file replaces the input (through the safe replace)
// when it is shorter than the input and longer than 37 bytes and the codec
// reads it back as a job.width x job.height image; a result that fails that
// check, or a replace that fails, sets job.result to 1 and leaves the input
// untouched. Preview run: "temp-result-png.png" (job.preview) and
// "temp-view.png" (job.preview or job.preview_original); the view is an RGBA
// PNG with stored blocks, scaled down when taller than 1024 or wider than 1536
// pixels, and its encoder code goes into job.result. Nothing is written when
// the view cannot be encoded; a file that cannot be written sets job.result
// to 1 and leaves neither file (write_preview_files). Returns job.result.
uint8_t write_png_result(const std::string& path, const std::vector<uint8_t>& input,
                         std::vector<uint8_t>& result_png, std::vector<uint8_t>& image,
                         image_job& job);

// write_png_result after its first step: `result_png` is already assembled
// (assemble_png_output) from an input file of `input_size` bytes. Lets a caller
// compare what the output stage would write before it writes one of them.
uint8_t write_assembled_png(const std::string& path, size_t input_size, std::vector<uint8_t>& result_png,
                            std::vector<uint8_t>& image, image_job& job);
