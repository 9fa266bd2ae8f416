// The default mode's road for a JPEG file: the lossy road's result against
// the exact transcoding that "-l" would write with the same options. The
// smaller is kept, the exact one on a tie, so that the default mode never
// writes more than "-l" and changes pixels only where that saves bytes. "-l"
// refuses "-resize=" and "-srgb": with either there is no exact candidate,
// and the lossy road's result is kept when it is smaller than the input.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"

// Which file the default mode keeps.
enum class jpeg_default_pick : uint8_t {
    lossy,   // the lossy road's result
    exact,   // the exact transcoding, byte for byte what "-l" writes
    input,   // neither beats the input: the file stays as it is
    failed,  // the lossy road refused the file and "-l" would write nothing
};

// The choice for the file held in `input`, in memory. `exact` is the job of
// exact_jpeg_job, or null when there is no exact candidate; both jobs change
// as their roads change them. `output` receives the kept file (lossy, exact)
// and is empty otherwise, except in a preview, which always shows the
// would-be result: the input's bytes for input, and without an exact
// candidate the lossy result whatever its size (lossy). job.result is 0, or
// the lossy road's code for failed.
jpeg_default_pick choose_default_jpeg_result(const std::vector<uint8_t>& input, image_job& job, image_job* exact,
                                             std::string& output);

// The default mode on the file at `path` (read through read_whole_file): the
// kept file replaces it through replace_file_contents, or in a preview run
// goes with its view to the data folder (preview_jpeg_result). job.result 1
// also when the replace is refused (the file was saved again meanwhile) or
// fails; job.current_size is the kept file's size, the input's when the
// replace failed. Returns job.result.
int optimize_jpeg_default(const std::string& path, image_job& job, image_job* exact);
