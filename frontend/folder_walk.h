// Expands a dropped or named path into the files below it: a file stands for
// itself; a folder is walked depth first with its entries sorted by name, so
// the grid's order does not depend on the file system. Symbolic links met
// inside a walk, to files or to folders, are skipped as the engine's own walk
// skips them: whoever may write into a walked folder cannot point a run at a
// file outside it, and a link back into the tree cannot loop. A path the user
// names is followed even when it is a link. Entries that cannot be read are
// skipped.
//
// A walk lists the files when the folder is dropped; the engine gets them by
// name later, and follows every link in a name it is given. Just before a
// file is handed over, walk_entry_unlinked checks that no name below the
// walked folder has become a link meanwhile.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

// Calls `found` with the path of every regular file at or below `path`
// (no link met below it) and `walk_root_length`: the length of the walked
// folder's name at the start of that path, or 0 when `path` itself is the
// file. A missing path calls nothing.
void walk_path(const std::string& path, const std::function<void(const std::string&, size_t)>& found);

// True when `path`, listed by a walk of the folder named by its first
// `walk_root_length` bytes, still leads to a regular file without any link
// after that folder: each folder below it is opened without following a link,
// and the last name must be a regular file itself. The walked folder is
// followed as named. With `walk_root_length` 0 (a file the user named) the
// path is not checked: true.
bool walk_entry_unlinked(const std::string& path, size_t walk_root_length);
