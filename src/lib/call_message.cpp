#include "lib/call_message.h"

#include <cstdio>
#include <cstring>

namespace quendril {

bool call_message_is_own(quendril_status status) {
  switch (status) {
    case QUENDRIL_READ_FAILED:
    case QUENDRIL_WRITE_FAILED:
    case QUENDRIL_OUT_OF_MEMORY:
    case QUENDRIL_OUTPUT_LIMIT:
    case QUENDRIL_INPUT_LIMIT:
    case QUENDRIL_CANCELLED:
    case QUENDRIL_BUFFER_TOO_SMALL:
      return true;
    default:
      return false;
  }
}

namespace {

// strerror_r comes in two forms: the GNU C library's gives a pointer to a
// constant text or to `scratch`, the POSIX one (musl, WebAssembly's libc)
// fills `scratch` and gives 0 or an error number. The overload taken is the
// one for the form at hand.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int failed, const char* scratch) { return failed == 0 ? scratch : "Unknown error"; }

// The system's text for an error number.
const char* system_text(std::int32_t error_number, char* scratch, std::size_t size) {
  return strerror_result(strerror_r(error_number, scratch, size), scratch);
}

void with_error(char* buffer, std::size_t size, const char* what, std::int32_t error_number) {
  if (error_number == 0) {
    std::snprintf(buffer, size, "%s", what);
    return;
  }
  char scratch[128];
  std::snprintf(buffer, size, "%s: %s", what, system_text(error_number, scratch, sizeof scratch));
}

}  // namespace

void call_message_format(char* buffer, std::size_t size, quendril_status status, const CallFacts& facts) {
  const auto as_long = [](std::int64_t n) { return static_cast<long long>(n); };
  switch (status) {
    case QUENDRIL_READ_FAILED: with_error(buffer, size, "unable to read input", facts.error_number); return;
    case QUENDRIL_WRITE_FAILED: with_error(buffer, size, "unable to write output", facts.error_number); return;
    case QUENDRIL_OUT_OF_MEMORY: std::snprintf(buffer, size, "unable to allocate enough memory"); return;
    case QUENDRIL_OUTPUT_LIMIT:
      std::snprintf(buffer, size, "output larger than the limit of %lld bytes", as_long(facts.output_limit));
      return;
    case QUENDRIL_INPUT_LIMIT:
      std::snprintf(buffer, size, "input larger than the limit of %lld bytes", as_long(facts.input_limit));
      return;
    case QUENDRIL_CANCELLED: std::snprintf(buffer, size, "cancelled"); return;
    case QUENDRIL_BUFFER_TOO_SMALL:
      std::snprintf(buffer, size, "output of %lld bytes does not fit a buffer of %lld bytes", as_long(facts.needed),
                    as_long(facts.capacity));
      return;
    default: std::snprintf(buffer, size, "%s", quendril_status_name(status)); return;
  }
}

}  // namespace quendril
