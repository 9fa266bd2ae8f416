// The view of a JPEG file for the preview window: the image decoded, shrunk
// to fit the window (850 pixels high when taller than 1024, else 1536 wide
// when wider than 1536, else to the resize target) and written as an RGBA PNG
// with stored blocks, "temp-view.png" in the data folder.
#pragma once
#include <string>

#include "core/job.h"

// The lossy road's would-be result in a preview run, in the data folder.
inline constexpr char preview_result_jpg_name[] = "temp-result-jpg.jpg";

// "-preview-original": writes the view of the unchanged JPEG file at `path`
// (read through read_whole_file). A file that cannot be decoded, or a view
// that cannot be encoded, writes nothing and is no failure (job.result 0); a
// view that cannot be written sets job.result to 1. Returns job.result.
int preview_jpeg(const std::string& path, image_job& job);

// "-preview": writes the encoded file `result` as "temp-result-jpg.jpg" and
// its view, made from these bytes in memory. Returns and stores in job.result
// 0, the PNG encoder's code, or 1 when the result cannot be decoded or a file
// cannot be written; nothing is left in the data folder then.
int preview_jpeg_result(const std::string& result, image_job& job);
