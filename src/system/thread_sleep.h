// A place where one thread sleeps until another wakes it: a mutex and a
// condition variable, in storage of the caller's (the program loads no C++
// runtime library, whose std::mutex and std::condition_variable would bring
// one in). The lock alone serves as a plain mutex too.
//
// thread_sleep_wait is called with the lock held, gives it up while it
// sleeps and holds it again when it returns, which may be without a wake:
// the caller looks again at what it waits for.
#pragma once

#include <cstdint>

namespace quendril {

struct ThreadSleep {
  std::uint64_t storage[16];
};

void thread_sleep_init(ThreadSleep* sleep);
void thread_sleep_destroy(ThreadSleep* sleep);
void thread_sleep_lock(ThreadSleep* sleep);
void thread_sleep_unlock(ThreadSleep* sleep);
void thread_sleep_wait(ThreadSleep* sleep);
void thread_sleep_wake(ThreadSleep* sleep);

}  // namespace quendril
