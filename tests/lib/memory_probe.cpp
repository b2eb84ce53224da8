// One conversion in a fresh process whose address space is cut to its size
// at the call plus 5/4 of the output's expected size and 8 MiB: the test of
// a call's memory (process_test.cpp) runs it. Arguments: compress or
// decompress, the input file, the output file, the output's expected size.
// Exits with 0 when the call succeeded and its output is written, 1 when
// the call failed (its status on standard error), 2 on a bad start.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quendril.h"

namespace {

long address_space_bytes() {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
  if (statm != nullptr) std::fclose(statm);
  return pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::FILE* in = std::fopen(argv[2], "rb");
  if (in == nullptr) return 2;
  std::vector<unsigned char> input;
  unsigned char piece[65536];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, in)) > 0;) input.insert(input.end(), piece, piece + got);
  std::fclose(in);
  const long expected = std::atol(argv[4]);
  quendril_ctx* ctx = quendril_create();
  quendril_set_helper_thread(ctx, QUENDRIL_HELPER_OFF);
  const rlimit cut{static_cast<rlim_t>(address_space_bytes() + expected / 4 * 5 + (8L << 20)), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cut) != 0) return 2;
  quendril_buffer out{nullptr, 0};
  const quendril_status status = std::strcmp(argv[1], "compress") == 0
                                     ? quendril_compress(ctx, input.data(), input.size(), QUENDRIL_FORMAT_20, &out)
                                     : quendril_decompress(ctx, input.data(), input.size(), &out);
  if (status != QUENDRIL_OK) {
    std::fprintf(stderr, "%s: %s\n", quendril_status_name(status), quendril_message(ctx));
    return 1;
  }
  std::FILE* result = std::fopen(argv[3], "wb");
  if (result == nullptr || std::fwrite(out.data, 1, out.size, result) != out.size || std::fclose(result) != 0) return 2;
  quendril_buffer_free(&out);
  quendril_free(ctx);
  return 0;
}
