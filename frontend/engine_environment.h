// The environment an engine run gets: the front end's own, with the data
// folder and, for a run over rows, the word on which of its path arguments a
// folder walk listed.
//
// The engine follows links in a name it is given, unless it is told that the
// name came from a walk: VELTO_WALKED, an internal channel between the two
// programs, holds one item per path argument, in order, separated by single
// spaces - "0" for a file the user dropped or named, "L:D:I" for a file
// listed by a walk (L the walked folder's name length at the start of the
// path, D and I its device and inode as the walk found it, decimal). The
// engine then opens such a file below that folder without following a link,
// which closes the window between the front end's check of a row and the
// engine's reading of its arguments.
#pragma once
#include <string>
#include <vector>

#include "core/walked_arguments.h"
#include "frontend/file_list.h"

// The row's item of VELTO_WALKED.
std::string walked_item(const file_row& row);

// `inherited` (a null-terminated list of "NAME=value" entries, as environ)
// with LOCALAPPDATA set to `data_folder` (none set when it is empty: the
// inherited one stays) and VELTO_WALKED set to `walked_items` joined by
// single spaces when there are any. An inherited VELTO_WALKED never reaches
// the engine: it would speak for other paths.
std::vector<std::string> engine_environment(const char* const* inherited, const std::string& data_folder,
                                            const std::vector<std::string>& walked_items);
