/*
 * Keeps a mutex and a condition variable inside the caller's ThreadSleep, which each call reaches
 * through parts_of. thread_sleep_init must come before the other calls, and thread_sleep_destroy
 * after the last of them.
 */
#include "system/thread_sleep.h"

#include <pthread.h>

namespace quendril {

namespace {

struct SleepParts {
  pthread_mutex_t mutex;
  pthread_cond_t wake;
};

SleepParts* parts_of(ThreadSleep* sleep) {
  // The build stops where the pthread types outgrow the 128 bytes of storage.
  static_assert(sizeof(SleepParts) <= sizeof sleep->storage, "the mutex and condition fit the record");
  static_assert(alignof(SleepParts) <= alignof(std::uint64_t), "the record's storage is aligned for them");
  return reinterpret_cast<SleepParts*>(sleep->storage);
}

}  // namespace

void thread_sleep_init(ThreadSleep* sleep) {
  SleepParts* parts = parts_of(sleep);
  pthread_mutex_init(&parts->mutex, nullptr);
  pthread_cond_init(&parts->wake, nullptr);
}

void thread_sleep_destroy(ThreadSleep* sleep) {
  SleepParts* parts = parts_of(sleep);
  pthread_cond_destroy(&parts->wake);
  pthread_mutex_destroy(&parts->mutex);
}

void thread_sleep_lock(ThreadSleep* sleep) { pthread_mutex_lock(&parts_of(sleep)->mutex); }
void thread_sleep_unlock(ThreadSleep* sleep) { pthread_mutex_unlock(&parts_of(sleep)->mutex); }
void thread_sleep_wait(ThreadSleep* sleep) { pthread_cond_wait(&parts_of(sleep)->wake, &parts_of(sleep)->mutex); }
// Wakes every waiting thread. A wake is not remembered, so the awaited state must change under the
// lock, or a thread about to sleep can miss it.
void thread_sleep_wake(ThreadSleep* sleep) { pthread_cond_broadcast(&parts_of(sleep)->wake); }

}  // namespace quendril
