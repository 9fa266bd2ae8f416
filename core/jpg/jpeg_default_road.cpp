// The default mode's road. Both candidates are made in memory from the one
// read of the file, so that a single replace puts the kept one in place: the
// exact transcoding with "-l"'s own job and function (transcode_jpeg_data),
// and the lossy road's result with its final lossless pass.
#include "core/jpg/jpeg_default_road.h"

#include <utility>

#include "core/jpg/jpeg_lossless.h"
#include "core/jpg/jpeg_lossy.h"
#include "core/jpg/jpeg_preview.h"
#include "core/platform.h"

jpeg_default_pick choose_default_jpeg_result(const std::vector<uint8_t>& input, image_job& job, image_job* exact,
                                             std::string& output) {
    // What "-l" writes for the file; empty when it writes nothing (not
    // smaller, refused, failed).
    std::string exact_file;
    if (exact) transcode_jpeg_copy(input.data(), input.size(), *exact, exact_file);
    lossy_jpeg_result(input, job, output);
    const bool lossy_made = job.result == job_ok && !output.empty();
    // The exact candidate's size: the input's where "-l" writes nothing.
    const size_t exact_size = exact_file.empty() ? input.size() : exact_file.size();
    if (lossy_made && (output.size() < exact_size || (!exact && job.preview))) return jpeg_default_pick::lossy;
    // A lossy road that refuses the file (a failed encode) leaves what "-l"
    // would write as the result.
    if (!exact_file.empty()) {
        output = std::move(exact_file);
        job.result = job_ok;
        return jpeg_default_pick::exact;
    }
    output.clear();
    if (!lossy_made) return jpeg_default_pick::failed;
    if (job.preview) output.assign(input.begin(), input.end());
    return jpeg_default_pick::input;
}

int optimize_jpeg_default(const std::string& path, image_job& job, image_job* exact) {
    std::string output;
    {
        std::vector<uint8_t> input;
        if (!read_whole_file(path, input)) {
            job.result = job_failed;
            return job.result;
        }
        if (choose_default_jpeg_result(input, job, exact, output) == jpeg_default_pick::failed) return job.result;
    }
    if (job.preview) {
        job.current_size = uint32_t(output.size());
        return preview_jpeg_result(output, job);
    }
    if (output.empty()) return job.result;  // the file stays as it is
    if (!replace_file_contents(path, output.data(), output.size())) {
        job.current_size = job.input_size;  // nothing was written: the file keeps its size
        job.result = job_failed;
        return job.result;
    }
    job.current_size = uint32_t(output.size());
    return job.result;
}
