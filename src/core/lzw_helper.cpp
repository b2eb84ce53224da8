#include "core/lzw_helper.h"

#include <algorithm>
#include <new>

#include "lzw/lzw_decoder.h"
#include "lzw/lzw_encoder.h"

namespace quendril {

namespace {

constexpr std::uint32_t HALF_RING = LZW_HELPER_BLOCKS / 2;

// Counts grow by one from 0 within an image; the differences are taken as
// signed so that a count compares right however far it has run.
bool reached(std::uint32_t value, std::uint32_t target) { return static_cast<std::int32_t>(value - target) >= 0; }

// The value and the wish are stored and loaded in one total order (seq_cst):
// either the waiter sees the new value, or the raiser sees the wish and
// wakes it. The waiter looks and goes to sleep under the mutex, and the
// raiser takes the mutex before it wakes, so that the wake cannot come
// between the waiter's last look and its sleep.
void raise_to(LzwHelper* helper, LzwHelperCounter& counter, std::uint32_t value, bool wake_anyway) {
  counter.value.store(value, std::memory_order_seq_cst);
  if (!wake_anyway && counter.wanted.load(std::memory_order_seq_cst) != value) return;
  thread_sleep_lock(&helper->sleep);
  thread_sleep_wake(&helper->sleep);
  thread_sleep_unlock(&helper->sleep);
}

template <typename Stop>
void wait_for(LzwHelper* helper, LzwHelperCounter& counter, std::uint32_t target, Stop stop) {
  if (reached(counter.value.load(std::memory_order_acquire), target)) return;
  thread_sleep_lock(&helper->sleep);
  counter.wanted.store(target, std::memory_order_seq_cst);
  while (!reached(counter.value.load(std::memory_order_seq_cst), target) && !stop()) thread_sleep_wait(&helper->sleep);
  thread_sleep_unlock(&helper->sleep);
}

void wait_for(LzwHelper* helper, LzwHelperCounter& counter, std::uint32_t target) {
  wait_for(helper, counter, target, [] { return false; });
}

void reset(LzwHelperCounter& counter) {
  counter.value.store(0, std::memory_order_relaxed);
  counter.wanted.store(0, std::memory_order_relaxed);
}

// The helper's side of a decoding job: the pixels into the ring, a block at
// a time, until all are decoded, the decoder fails or the coding side needs
// no more. A failure ends its block, which says so.
void decode_into_ring(LzwHelper* helper) {
  LzwState* lzw = helper->lzw;
  std::int64_t left = helper->job_pixels;
  const auto cancelled = [helper] { return helper->cancel.load(std::memory_order_seq_cst) != 0; };
  for (std::uint32_t block_at = 0; left > 0; ++block_at) {
    if (block_at - helper->emptied.value.load(std::memory_order_acquire) >= LZW_HELPER_BLOCKS)
      wait_for(helper, helper->emptied, block_at - LZW_HELPER_BLOCKS + HALF_RING, cancelled);
    if (cancelled()) return;
    LzwHelperBlock& block = helper->ring[block_at % LZW_HELPER_BLOCKS];
    const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(left, LZW_HELPER_BLOCK_PIXELS));
    std::uint32_t i = 0;
    for (; i < count; ++i) {
      const std::int32_t pixel = lzw_pop_pixel(lzw);
      if (pixel < 0) break;
      block.pixels[i] = static_cast<std::uint8_t>(pixel);
    }
    block.count = i;
    block.failed = i < count ? 1 : 0;
    left -= count;
    // The coding side waits for one block at a time, but the last one it
    // must have whatever it waits for.
    raise_to(helper, helper->filled, block_at + 1, block.failed != 0 || left == 0);
    if (block.failed) return;
  }
}

// The helper's side of an encoding job: the ring's pixels into the encoder
// up to the image's last block. After a refusal the rest are only taken out
// of the ring, so that the coding side never waits for room in vain.
void encode_from_ring(LzwHelper* helper) {
  LzwState* lzw = helper->lzw;
  std::int64_t encoded = 0;
  bool refused = false;
  // Half a ring, or the image's last block before that.
  const auto closed = [helper] { return helper->closed.load(std::memory_order_seq_cst) != 0; };
  for (std::uint32_t block_at = 0;;) {
    if (helper->filled.value.load(std::memory_order_acquire) == block_at)
      wait_for(helper, helper->filled, block_at + HALF_RING, closed);
    const std::uint32_t filled = helper->filled.value.load(std::memory_order_acquire);
    for (; block_at != filled; ++block_at) {
      const LzwHelperBlock& block = helper->ring[block_at % LZW_HELPER_BLOCKS];
      const std::uint8_t* const end = block.pixels + block.count;
      const std::uint8_t* pixel = block.pixels;
      if (!refused) {
        while (pixel != end && lzw_encode_pixel(*pixel, lzw) >= 0) ++pixel;
        if (pixel != end) {
          helper->refused_at = encoded + (pixel - block.pixels);
          helper->refused.store(1, std::memory_order_release);
          refused = true;
        }
      }
      encoded += end - block.pixels;
      const bool last = block.last != 0;
      raise_to(helper, helper->emptied, block_at + 1, false);
      if (last) return;
    }
  }
}

void run_helper(void* record) {
  auto* helper = static_cast<LzwHelper*>(record);
  for (std::uint32_t job = 1;; ++job) {
    wait_for(helper, helper->job, job);
    if (helper->job_kind == LZW_JOB_QUIT) return;
    if (helper->job_kind == LZW_JOB_DECODE) decode_into_ring(helper);
    if (helper->job_kind == LZW_JOB_ENCODE) encode_from_ring(helper);
    raise_to(helper, helper->job_done, job, false);
  }
}

// Hands the helper its next job; what the job needs is set before.
void post_job(LzwHelper* helper, std::int32_t kind) {
  helper->job_kind = kind;
  raise_to(helper, helper->job, helper->job.value.load(std::memory_order_relaxed) + 1, false);
}

void wait_for_job_done(LzwHelper* helper) {
  wait_for(helper, helper->job_done, helper->job.value.load(std::memory_order_relaxed));
  helper->active = 0;
}

// A new image's ring: empty, with nothing asked of either side.
void start_ring(LzwHelper* helper) {
  reset(helper->filled);
  reset(helper->emptied);
  helper->cancel.store(0, std::memory_order_relaxed);
  helper->closed.store(0, std::memory_order_relaxed);
  helper->refused.store(0, std::memory_order_relaxed);
  helper->refused_at = 0;
  helper->block_at = 0;
  helper->pixels_put = 0;
  helper->active = 1;
}

// Encoding: the block being filled goes into the ring.
void put_into_ring(LzwHelper* helper, bool last) {
  LzwHelperBlock& block = helper->ring[helper->block_at % LZW_HELPER_BLOCKS];
  block.count = static_cast<std::uint32_t>(helper->pixel - block.pixels);
  block.last = last ? 1 : 0;
  helper->pixels_put += block.count;
  if (last) helper->closed.store(1, std::memory_order_seq_cst);
  ++helper->block_at;
  raise_to(helper, helper->filled, helper->block_at, last);
}

// Encoding: the next block to fill, once the ring has room for it.
void open_next_block(LzwHelper* helper) {
  const std::uint32_t block_at = helper->block_at;
  if (block_at - helper->emptied.value.load(std::memory_order_acquire) >= LZW_HELPER_BLOCKS)
    wait_for(helper, helper->emptied, block_at - LZW_HELPER_BLOCKS + 1);
  LzwHelperBlock& block = helper->ring[block_at % LZW_HELPER_BLOCKS];
  helper->pixel = block.pixels;
  helper->pixel_end = block.pixels + LZW_HELPER_BLOCK_PIXELS;
}

// In a forked child the helper's thread is not there: the parent's thread
// alone was copied. Its lock and condition may be held or waited on by it
// for ever, so the child neither joins it nor touches them: it makes them
// afresh over the same storage (nobody in this process can hold them) and
// counts its jobs from the first again, as a context that never started a
// helper. The next large image starts a helper of the child's own.
void forget_lost_thread(LzwHelper* helper) {
  if (helper->thread_state != LZW_THREAD_RUNNING || !system_thread_lost(&helper->thread)) return;
  thread_sleep_init(&helper->sleep);
  reset(helper->job);
  reset(helper->job_done);
  start_ring(helper);
  helper->active = 0;
  helper->thread = SystemThread{};
  helper->thread_state = LZW_THREAD_NONE;
}

}  // namespace

void lzw_helper_init(LzwHelper* helper, LzwState* lzw) {
  // The block from alloc_hook becomes the record (its atomics begin life).
  ::new (static_cast<void*>(helper)) LzwHelper;
  thread_sleep_init(&helper->sleep);
  reset(helper->job);
  reset(helper->job_done);
  start_ring(helper);
  helper->active = 0;
  helper->job_kind = 0;
  helper->job_pixels = 0;
  helper->lzw = lzw;
  helper->thread = SystemThread{};
  helper->thread_state = LZW_THREAD_NONE;
  helper->pixel = nullptr;
  helper->pixel_end = nullptr;
}

void lzw_helper_destroy(LzwHelper* helper) {
  forget_lost_thread(helper);
  if (helper->thread_state == LZW_THREAD_RUNNING) {
    post_job(helper, LZW_JOB_QUIT);
    system_join_thread(&helper->thread);
  }
  thread_sleep_destroy(&helper->sleep);
  helper->~LzwHelper();
}

void lzw_helper_stop(LzwHelper* helper) {
  forget_lost_thread(helper);
  if (helper->thread_state != LZW_THREAD_RUNNING) return;
  post_job(helper, LZW_JOB_QUIT);
  system_join_thread(&helper->thread);
  // A thread started later counts its jobs from the first again.
  reset(helper->job);
  reset(helper->job_done);
  helper->thread_state = LZW_THREAD_NONE;
}

std::int32_t lzw_helper_ready(LzwHelper* helper) {
  forget_lost_thread(helper);
  if (helper->thread_state == LZW_THREAD_NONE) {
    const bool started = system_start_thread(&helper->thread, run_helper, helper) == 0;
    helper->thread_state = started ? LZW_THREAD_RUNNING : LZW_THREAD_UNAVAILABLE;
  }
  return helper->thread_state == LZW_THREAD_RUNNING ? 0 : -1;
}

void lzw_helper_start_decoding(LzwHelper* helper, std::int64_t pixels) {
  start_ring(helper);
  helper->pixel = nullptr;
  helper->pixel_end = nullptr;
  helper->job_pixels = pixels;
  post_job(helper, LZW_JOB_DECODE);
}

std::int32_t lzw_helper_take_block(LzwHelper* helper) {
  if (helper->block_at > 0) {
    const LzwHelperBlock& done = helper->ring[(helper->block_at - 1) % LZW_HELPER_BLOCKS];
    if (done.failed) return -1;
    raise_to(helper, helper->emptied, helper->block_at, false);
  }
  wait_for(helper, helper->filled, helper->block_at + 1);
  LzwHelperBlock& block = helper->ring[helper->block_at % LZW_HELPER_BLOCKS];
  ++helper->block_at;
  helper->pixel = block.pixels;
  helper->pixel_end = block.pixels + block.count;
  if (helper->pixel == helper->pixel_end) return -1;  // only a failed block is empty
  return *helper->pixel++;
}

void lzw_helper_end_decoding(LzwHelper* helper) {
  // A helper that waits for room wakes to find the job cancelled; one that
  // has decoded every pixel already just finishes.
  helper->cancel.store(1, std::memory_order_seq_cst);
  raise_to(helper, helper->emptied, helper->block_at + LZW_HELPER_BLOCKS, true);
  wait_for_job_done(helper);
}

void lzw_helper_start_encoding(LzwHelper* helper) {
  start_ring(helper);
  helper->pixel = helper->ring[0].pixels;
  helper->pixel_end = helper->ring[0].pixels + LZW_HELPER_BLOCK_PIXELS;
  post_job(helper, LZW_JOB_ENCODE);
}

void lzw_helper_put_block(LzwHelper* helper) {
  put_into_ring(helper, false);
  open_next_block(helper);
}

std::int64_t lzw_helper_pixels_encoded(const LzwHelper* helper) {
  // The blocks finished first, then whether one of them held a refusal: a
  // refusal is stored before its block counts as finished.
  const std::uint32_t finished = helper->emptied.value.load(std::memory_order_acquire);
  if (lzw_helper_refused(helper)) return helper->refused_at;
  return std::min<std::int64_t>(static_cast<std::int64_t>(finished) * LZW_HELPER_BLOCK_PIXELS, helper->pixels_put);
}

std::int32_t lzw_helper_end_encoding(LzwHelper* helper) {
  put_into_ring(helper, true);
  wait_for_job_done(helper);
  return lzw_helper_refused(helper) ? -1 : 0;
}

}  // namespace quendril
