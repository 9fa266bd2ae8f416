// Path arguments that the front end listed by walking a dropped folder.
//
// The front end walks a dropped folder when it is dropped and hands the files
// to the engine by name, batch by batch, much later. A name on the command
// line is followed through links, so a file of that folder swapped for a link
// in between - after any check the front end can make - would lead the engine
// to a file outside the folder. The front end therefore says, in the
// environment variable VELTO_WALKED, which of its path arguments came from a
// walk and of which folder; the engine then opens such an argument as an
// entry of its own walk of that folder: below the folder, never following a
// link. The variable is an internal channel between the two programs; without
// it every path argument is one the user named, and is followed as before.
//
// Its value holds one item per path argument, in order, separated by single
// spaces: "0" for a path the user named, "L:D:I" for a path listed by a walk
// of the folder named by its first L bytes, D and I that folder's device and
// inode when it was walked (decimal numbers).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/platform.h"

inline constexpr const char* walked_variable = "VELTO_WALKED";

// What the front end said about one path argument.
struct walked_argument {
    size_t root_length = 0;  // 0: a path the user named
    listed_identity root;    // the walked folder as it was walked
};

// True when `path` is an entry below the folder named by its first
// `root_length` bytes: those bytes end at a '/' (their last byte, or the one
// after them), and what follows them, less one '/' right after them, is one
// or more names separated by single '/', none of them empty, "." or "..".
// A walk joins the folder's name and each name it lists with a '/' even
// after a name that ends with one, so "W//a.png" is an entry of "W/"; it is
// not one of "W", nor is "W/../a.png" or "W/a.png/". The engine and the front
// end both check a walked path with this before they open it.
bool walked_path_stays_below(const std::string& path, size_t root_length);

// Reads `value` (the variable's value, null when it is not set) for the path
// arguments `paths` into `out`, one record per path. Without the variable
// every path is a named one. False, with `out` cleared, when the value does
// not hold exactly one well-formed item per path, or when an item's path is
// not an entry below its first L bytes (walked_path_stays_below): a bad
// command line.
bool parse_walked_arguments(const char* value, const std::vector<std::string>& paths,
                            std::vector<walked_argument>& out);
