// Per-row sizes and totals of a run; see row_results.h.
#include "frontend/row_results.h"

#include "core/platform.h"
#include "frontend/folder_walk.h"

bool prepare_row(file_row& row) {
    file_info info;
    // A walked file (or a folder above it) swapped for a link since the walk,
    // or below a walked folder that is no longer the one walked, is not
    // handed over; the engine makes the same check again when it lists it.
    const bool present =
        walk_entry_free_of_links(row.path, row.walk) && read_file_info(row.path, info) && info.regular;
    row.optimized = false;
    row.before = present ? info.size : 0;
    row.after = 0;
    row.failed = !present || !path_writable(row.path);
    return !row.failed;
}

void record_row(file_row& row, bool run_failed, uint64_t& total_before, uint64_t& total_after) {
    row.optimized = true;
    if (row.failed) return;
    file_info info;
    if (!walk_entry_free_of_links(row.path, row.walk) || !read_file_info(row.path, info) || !info.regular) {
        row.failed = true;
        return;
    }
    row.after = info.size;
    // An empty file is no image the engine made: a failure, as the grid shows
    // it, never a saving of the whole file.
    if (row.after == 0) {
        row.failed = true;
        return;
    }
    // An engine that crashed may have left some files of its batch rewritten
    // (each replacement is whole) and the others untouched.
    if (run_failed && row.after == row.before) {
        row.failed = true;
        return;
    }
    total_before += row.before;
    total_after += row.after;
}
