// The size of a file as a run plans its work: a guess of how long its
// conversion takes, never a fact any output depends on.
#pragma once

#include <cstdint>

namespace quendril {

// The size in bytes of the file `name` names (its target, for a symbolic
// link), or -1 when it cannot be told.
std::int64_t system_file_size(const char* name);

}  // namespace quendril
