// Whether a processor of the machine is idle, for the choice of a second
// thread for a large image. The answer comes from system files
// (system_idle_processors), which a batch of many large images would otherwise
// read for every one of them; it is kept in the handle and asked again only
// once it is a second old.
#pragma once

#include "core/convert_state.h"

namespace quendril {

// True when a processor was idle at the last asking, or when the system does
// not tell.
bool convert_processor_idle(ConvertState* state);

}  // namespace quendril
