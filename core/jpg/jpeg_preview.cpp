// JPEG view for the preview window. The decoder does most of the shrinking
// when a resize target allows it; the resampler does the rest and the window
// fit. Damaged image data is shown as the decoder delivers it: the view only
// shows a file, it never replaces one. The view is made from bytes in memory
// (the held input, or the encoded result), never read back from the data
// folder, where others may put another file under the result's name.
#include "core/jpg/jpeg_preview.h"

#include <cstdint>
#include <new>
#include <vector>

#include "core/jpg/jpeg_lossy_decisions.h"
#include "core/jpg/jpeg_pixels.h"
#include "core/platform.h"
#include "core/png/png_output.h"
#include "core/resample.h"

namespace {

constexpr uint32_t view_max_height = 1024;
constexpr uint32_t view_max_width = 1536;

// Decodes the JPEG file in `data` into `pixels` (3 bytes a pixel) at the
// scale the resize target allows; false when it cannot be decoded.
bool decode_for_view(const uint8_t* data, size_t size, image_job& job, std::vector<uint8_t>& pixels) {
    jpeg_pixel_source source;
    if (!open_jpeg_pixels(source, data, size, false, job)) return false;
    // A scale left by an earlier decode of this job does not apply to this file.
    job.dct_scale = 1;
    if (job.resize_target) choose_dct_scale(job);
    return decode_jpeg_pixels(source, job, pixels) && job.bytes_per_pixel == 3;
}

// The view of the JPEG file in `data` as a PNG in `view`. Returns and stores
// in job.result the PNG encoder's code (0 = success), or 1 when the data
// cannot be decoded.
int make_view(const uint8_t* data, size_t size, image_job& job, std::vector<uint8_t>& view) {
    view.clear();
    std::vector<uint8_t> pixels;
    if (!decode_for_view(data, size, job, pixels)) {
        job.result = job_failed;
        return job.result;
    }
    if (job.height > view_max_height) job.view_tall = 1;
    if (job.width > view_max_width) job.view_wide = 1;
    resize_image(pixels.data(), job);

    std::vector<uint8_t> rgba;
    try {
        rgba.resize(size_t(job.pixel_count) * 4);
    } catch (const std::bad_alloc&) {
        job.result = job_failed;
        return job.result;
    }
    for (size_t i = 0; i < job.pixel_count; ++i) {
        rgba[i * 4] = pixels[i * 3];
        rgba[i * 4 + 1] = pixels[i * 3 + 1];
        rgba[i * 4 + 2] = pixels[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    pixels = {};
    job.result = uint8_t(encode_view_png(view, rgba, job.width, job.height));
    return job.result;
}

}  // namespace

int preview_jpeg(const std::string& path, image_job& job) {
    std::vector<uint8_t> input, view;
    // An unchanged file that cannot be viewed is no failure of the file.
    if (!read_whole_file(path, input) || make_view(input.data(), input.size(), job, view) != job_ok) {
        job.result = job_ok;
        return job.result;
    }
    input = {};
    if (!write_preview_files(nullptr, nullptr, 0, view)) job.result = job_failed;
    return job.result;
}

int preview_jpeg_result(const std::string& result, image_job& job) {
    std::vector<uint8_t> view;
    if (make_view(reinterpret_cast<const uint8_t*>(result.data()), result.size(), job, view) != job_ok)
        return job.result;
    if (!write_preview_files(preview_result_jpg_name, result.data(), result.size(), view)) job.result = job_failed;
    return job.result;
}
