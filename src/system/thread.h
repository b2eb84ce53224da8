// A thread of the program's own: the LZW helper of a conversion, or a worker
// of a run over many files.
//
// It starts with SIGINT, SIGTERM, SIGHUP and SIGPIPE blocked, so that their
// handler runs on the thread that started the run and never on a thread in
// the middle of its work; a write of its own to a closed pipe then fails
// with EPIPE instead, for the caller to pass on.
// system_start_thread gives 0, or -1 when the system cannot start another
// thread (the caller then works on alone); system_join_thread waits for a
// started thread's function to return. The record must stay in place while
// the thread runs.
#pragma once

#include <cstdint>

namespace quendril {

struct SystemThread {
  std::uint64_t handle;
  void (*run)(void*);
  void* argument;
};

std::int32_t system_start_thread(SystemThread* thread, void (*run)(void*), void* argument);
void system_join_thread(SystemThread* thread);

}  // namespace quendril
