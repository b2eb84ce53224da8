#include "system/thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace quendril {

namespace {

void* run_thread(void* record) {
  const SystemThread* thread = static_cast<const SystemThread*>(record);
  thread->run(thread->argument);
  return nullptr;
}

}  // namespace

std::int32_t system_start_thread(SystemThread* thread, void (*run)(void*), void* argument) {
  static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a thread's handle fits the record");
  thread->run = run;
  thread->argument = argument;
  // A new thread inherits the signal mask of the one that makes it: blocked
  // here, the signals are blocked on the new thread from its first
  // instruction, so that no signal sent to the process finds it before its
  // function starts.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigaddset(&stops, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  pthread_t made{};
  const int failed = pthread_create(&made, nullptr, run_thread, thread);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed != 0) return -1;
  thread->handle = static_cast<std::uint64_t>(made);
  thread->process = getpid();
  return 0;
}

void system_join_thread(SystemThread* thread) { pthread_join(static_cast<pthread_t>(thread->handle), nullptr); }

// getpid() is a system call of its own (glibc keeps no copy), so a child
// sees its own id at once after the fork.
bool system_thread_lost(const SystemThread* thread) { return thread->process != getpid(); }

}  // namespace quendril
