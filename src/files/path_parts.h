// The parts of a path that the file-safety calls open or compare: the
// directory that holds a file and the file's name within it. Only '/'
// separates here: these are the system's paths, not the command line's.
#pragma once

#include <cstddef>

namespace quendril {

// A path the system would refuse is longer than this anyway.
inline constexpr std::size_t PATH_SIZE = 4096 + 32;

// The last component of `name`: the name within its directory.
const char* path_base(const char* name);

// The directory that holds `name`, as a path to open, in `directory`
// (PATH_SIZE bytes): "." for a bare name, "/" for one in the root, else all
// before the last '/'. False, with nothing written, when it does not fit.
bool path_directory(const char* name, char* directory);

}  // namespace quendril
