// The WebAssembly module's additions to the library's interface: progress
// handed to the JavaScript side, which cannot be given a C function pointer
// of its own without growing the module's function table; and the table of
// format versions, for the package's version names and kinds.
#include <emscripten.h>
#include <malloc.h>

#include "core/format_version.h"
#include "quendril.h"

// Calls the loader's progress hook, set by the package's JavaScript per call.
// The counts go as doubles: a 64-bit integer cannot cross into JavaScript in
// this toolchain's default build.
EM_JS(void, quendril_web_progress, (int event, int image, double done, double total), {
  if (Module.quendrilProgress) Module.quendrilProgress(event, image, done, total);
});

namespace {

void hand_progress(void*, const quendril_progress* progress) {
  quendril_web_progress(progress->event, progress->image, static_cast<double>(progress->pixels_done),
                        static_cast<double>(progress->pixels_total));
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void quendril_web_set_progress(quendril_ctx* ctx, int on) {
  quendril_set_progress(ctx, on != 0 ? hand_progress : nullptr, nullptr);
}

// The bytes that allocations hold in the module's memory, which itself never
// shrinks: what tells whether calls give back all they take.
extern "C" EMSCRIPTEN_KEEPALIVE unsigned quendril_web_memory_in_use() {
  return static_cast<unsigned>(mallinfo().uordblks);
}

// The versions, the default first: how many, and each one's name ("2.0"),
// the quendril_format that asks for it, and the quendril_kind and its name
// that quendril_identify tells of a file of it. A place past the last gives
// an empty name and 0.
extern "C" EMSCRIPTEN_KEEPALIVE int quendril_web_version_count() { return quendril::format_versions().count; }

namespace {

const quendril::FormatVersion* version_at(int place) {
  const quendril::FormatVersions versions = quendril::format_versions();
  return place >= 0 && place < versions.count ? &versions.rows[place] : nullptr;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* quendril_web_version_name(int place) {
  const quendril::FormatVersion* version = version_at(place);
  return version != nullptr ? version->name : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE int quendril_web_version_format(int place) {
  const quendril::FormatVersion* version = version_at(place);
  return version != nullptr ? static_cast<int>(version->format) : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE int quendril_web_version_kind(int place) {
  const quendril::FormatVersion* version = version_at(place);
  return version != nullptr ? static_cast<int>(version->kind) : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* quendril_web_version_kind_name(int place) {
  const quendril::FormatVersion* version = version_at(place);
  return version != nullptr ? version->kind_name : "";
}
