// libFuzzer entry for the memory_interface target (see fuzz_targets.h).
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz_memory_interface(data, size)) std::abort();
  return 0;
}
