// quendril_faulty: the program with one fault injected, for the fault tests.
//
//   quendril_faulty <allocation> <file-size-limit> <open-file-limit> <program arguments...>
//
// <allocation> n > 0 makes the n-th allocation of the run fail (0: none);
// "count" runs without a fault and prints "\nallocations: N\n" after the
// program's own output, the number of allocations the run made.
// <file-size-limit> > 0 limits every file the program writes to that many
// bytes, with SIGXFSZ ignored so that the writes just fail, as on a full disk.
// <open-file-limit> > 0 caps the open descriptors (standard input, output and
// error count), so that an open fails even for root.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/entry.h"
#include "test_support/alloc_faults.h"

namespace quendril {}
using namespace quendril;

namespace {

bool set_limit(int resource, long value) {
  if (value <= 0) return true;
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: quendril_faulty <allocation|count> <fsize> <nofile> <arguments...>\n", stderr);
    return 2;
  }
  const bool counting = std::strcmp(argv[1], "count") == 0;
  const long allocation = counting ? 0 : std::atol(argv[1]);
  const long file_size = std::atol(argv[2]);
  const long open_files = std::atol(argv[3]);

  // Descriptors inherited from the test would shift what the open limit means.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  signal(SIGXFSZ, SIG_IGN);
  if (!set_limit(RLIMIT_FSIZE, file_size) || !set_limit(RLIMIT_NOFILE, open_files)) {
    std::perror("setrlimit");
    return 2;
  }

  // The program sees its usual argument vector: its name, then its arguments.
  argv[3] = argv[0];
  alloc_hook_fail_nth(allocation);
  const int status = quendril_main(argc - 3, argv + 3);
  if (counting) std::printf("\nallocations: %lld\n", static_cast<long long>(alloc_hook_calls()));
  return status;
}
