// libFuzzer entry for the decode_qnd target (see fuzz_targets.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

// The walker shows every image's progress on standard output; at millions of
// runs that is only noise.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz_decode_qnd(data, size)) std::abort();
  return 0;
}
