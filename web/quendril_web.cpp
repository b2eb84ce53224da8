// The WebAssembly module's one addition to the library's interface: progress
// handed to the JavaScript side, which cannot be given a C function pointer
// of its own without growing the module's function table.
#include <emscripten.h>
#include <malloc.h>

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
