// Expands a dropped or named path into the files below it: a file stands for
// itself; a folder is walked depth first with its entries sorted by name, so
// the grid's order does not depend on the file system. Symbolic links met
// inside a walk, to files or to folders, are skipped as the engine's own walk
// skips them: whoever may write into a walked folder cannot point a run at a
// file outside it, and a link back into the tree cannot loop. A path the user
// names is followed even when it is a link. Entries that cannot be read are
// skipped.
#pragma once
#include <functional>
#include <string>

// Calls `found` with the path of every regular file at or below `path`
// (no link met below it). A missing path calls nothing.
void walk_path(const std::string& path, const std::function<void(const std::string&)>& found);
