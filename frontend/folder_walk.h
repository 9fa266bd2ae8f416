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
// name later. Just before a file is handed over, walk_entry_free_of_links
// checks that the walked folder is still the one walked and that no name
// below it has become a link meanwhile; the engine is then told where the walk began
// (see engine_environment.h), so that it too opens the file below that
// folder without following a link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Where a listed file's walk began: the length of the walked folder's name at
// the start of the file's path, and that folder's device and inode as the
// walk found it (a link the user dropped followed). `length` 0: the file
// was named itself, not met in a walk.
struct walk_root {
    size_t length = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Calls `found` with the path of every regular file at or below `path`
// (no link met below it) and its walk_root; the root's length is 0 when
// `path` itself is the file. A missing path calls nothing.
void walk_path(const std::string& path, const std::function<void(const std::string&, const walk_root&)>& found);

// True when `path`, listed by a walk from `root`, still leads to a regular
// file without any link after the walked folder: the part after the folder
// must be plain names (walked_path_stays_below, the engine's own check of a
// walked path); that folder, opened as named (a dropped link followed), must
// be the one walked (device and inode); each folder below it is opened
// without following a link, and the last name must be a regular file itself.
// With a root length of 0 (a file the user named) the path is not checked:
// true.
bool walk_entry_free_of_links(const std::string& path, const walk_root& root);
