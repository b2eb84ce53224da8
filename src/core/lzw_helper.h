// The GIF side of a conversion on a second thread: while the pixels of a large
// image are moved, the LZW decoder (GIF input) or encoder (GIF output) runs
// on a helper thread of the conversion's own, and the pixels pass between it
// and the coding side in blocks through a bounded ring, one thread filling
// it and the other emptying it.
//
// One helper serves one conversion state: its record is made with the state,
// its thread at the first image that uses it, and both last as long as the
// state, so that no image pays for a thread's start. Between images the
// thread sleeps. Only the routing (core/routing.cpp) calls these. A run of
// many files on every core (cli/batch.h) has a state per worker, and its
// workers then take no helper where they fill the processors already.
//
// After fork() the child has the record but not the thread: the calls below
// that may start, stop or end it find the thread started by another process
// and forget it (without its lock, which it may have held at the fork), so
// that a child converts with a helper of its own and frees the state.
//
// Each side of the ring sleeps when it cannot go on, on the counter of the
// other side, and is woken only when the other side reaches the count it
// waits for. The LZW side, the faster one as a rule, waits for half a ring
// at a time, so that it wakes once per half ring and not once per block; the
// coding side waits for one block, which it seldom has to. Neither spins: a
// wait goes straight to sleep on a condition variable (system/thread_sleep.h),
// since a core that spins or yields in a loop is one that the other programs
// of a busy machine cannot have (std::atomic::wait spins and calls
// sched_yield first; bench/README.md).
#pragma once

#include <atomic>
#include <cstdint>

#include "lzw/lzw_state.h"
#include "system/thread.h"
#include "system/thread_sleep.h"

namespace quendril {

// A block of pixels in the ring, and the number of blocks. 16 blocks of 4096
// pixels make a ring of 64 KiB: the LZW side wakes once per 32768 pixels.
inline constexpr std::int32_t LZW_HELPER_BLOCK_PIXELS = 4096;
inline constexpr std::uint32_t LZW_HELPER_BLOCKS = 16;

struct LzwHelperBlock {
  std::uint32_t count;   // pixels in the block
  std::int32_t failed;   // decoding: the LZW data failed right after these pixels
  std::int32_t last;     // encoding: the image's last block
  std::uint8_t pixels[LZW_HELPER_BLOCK_PIXELS];
};

// A count that one thread raises and the other may wait for. `wanted` is the
// value a sleeping waiter waits for, so that the raiser wakes it only then.
// Kept apart from the next one, whose raiser may be the other thread.
struct LzwHelperCounter {
  std::atomic<std::uint32_t> value;
  std::atomic<std::uint32_t> wanted;
  std::uint8_t apart[64];
};

// What the helper thread is asked to do.
enum LzwHelperJobKind : std::int32_t {
  LZW_JOB_DECODE = 1,  // decode job_pixels pixels into the ring
  LZW_JOB_ENCODE = 2,  // encode the ring's pixels up to its last block
  LZW_JOB_QUIT = 3,    // return: the state goes away
};

struct LzwHelper {
  ThreadSleep sleep;           // locked by a waiter from its last look to its sleep
  LzwHelperCounter job;       // raised by the coding side for every job posted
  LzwHelperCounter job_done;  // raised by the helper when it has finished that job
  LzwHelperCounter filled;    // blocks put into the ring so far in the image
  LzwHelperCounter emptied;   // blocks taken out of it so far
  std::atomic<std::int32_t> cancel;   // decoding: the coding side needs no more pixels
  std::atomic<std::int32_t> closed;   // encoding: the image's last block is in the ring
  std::atomic<std::int32_t> refused;  // encoding: the LZW encoder refused a pixel
  std::int64_t refused_at;            // the number of pixels encoded before that one

  // The job, set before `job` is raised, and the record it works on.
  std::int32_t job_kind;
  std::int64_t job_pixels;
  LzwState* lzw;

  SystemThread thread;
  std::int32_t thread_state;  // LZW_THREAD_NONE, _RUNNING or _UNAVAILABLE

  // The coding side's place in the ring (its thread alone uses these).
  std::int32_t active;       // 1 from the start of an image's job until its end is taken
  std::uint32_t block_at;    // the block being filled or emptied, counted from the image's first
  std::uint8_t* pixel;       // next pixel to take or to put in that block
  std::uint8_t* pixel_end;   // its end: pixels taken so far, or the block's end
  std::int64_t pixels_put;   // encoding: pixels of the blocks handed over in the image

  LzwHelperBlock ring[LZW_HELPER_BLOCKS];
};

inline constexpr std::int32_t LZW_THREAD_NONE = 0;
inline constexpr std::int32_t LZW_THREAD_RUNNING = 1;
inline constexpr std::int32_t LZW_THREAD_UNAVAILABLE = 2;

// Makes the record in a block of sizeof(LzwHelper) bytes; no thread yet.
void lzw_helper_init(LzwHelper* helper, LzwState* lzw);

// Ends the thread, if one was started, and the record's life; its block can
// then be given back.
void lzw_helper_destroy(LzwHelper* helper);

// Ends the helper's thread, if one runs, between images; a later image that
// uses the helper starts one again.
void lzw_helper_stop(LzwHelper* helper);

// Starts the helper's thread unless it runs already. Gives 0, or -1 when no
// thread can be had (then the images stay on one thread).
std::int32_t lzw_helper_ready(LzwHelper* helper);

// Starts decoding `pixels` pixels of the image that lzw_decode_begin bound to
// the LZW record, and hands them over with lzw_helper_take. Until the job is
// ended (lzw_helper_end_decoding) the LZW record and the input stream are
// the helper's.
void lzw_helper_start_decoding(LzwHelper* helper, std::int64_t pixels);

// The next decoded pixel, or -1 where the LZW decoder failed: the same pixels
// and the same failure, at the same pixel, as lzw_pop_pixel.
std::int32_t lzw_helper_take_block(LzwHelper* helper);
inline std::int32_t lzw_helper_take(LzwHelper* helper) {
  if (helper->pixel != helper->pixel_end) return *helper->pixel++;
  return lzw_helper_take_block(helper);
}

// Ends a decoding job, whether all its pixels were taken or not, and waits
// until the helper has let go of the LZW record and the input stream.
void lzw_helper_end_decoding(LzwHelper* helper);

// Starts encoding the pixels put into the ring (below) into the image that
// lzw_encode_begin bound to the LZW record. Until the job is ended
// (lzw_helper_end_encoding) the LZW record and the output stream are the
// helper's.
void lzw_helper_start_encoding(LzwHelper* helper);

// Gives the encoder pixels that fit the image's code size: they are stored
// from `pixel` on, and when the block is full (pixel reaches pixel_end)
// lzw_helper_put_block hands it over and opens the next one. A caller's loop
// keeps the two pointers in locals and stores `pixel` back when it stops.
void lzw_helper_put_block(LzwHelper* helper);

// Whether the encoder has refused a pixel (the output stream failed) so far.
inline bool lzw_helper_refused(const LzwHelper* helper) {
  return helper->refused.load(std::memory_order_acquire) != 0;
}

// Pixels of the image the encoder has taken for certain: all it took before
// a refusal, or at least those of the blocks it has finished.
std::int64_t lzw_helper_pixels_encoded(const LzwHelper* helper);

// Ends an encoding job: the pixels put so far are encoded (up to a refusal),
// and the helper lets go of the LZW record and the output stream. Gives 0,
// or -1 when the encoder refused a pixel; lzw_helper_pixels_encoded then
// tells how many it took.
std::int32_t lzw_helper_end_encoding(LzwHelper* helper);

}  // namespace quendril
