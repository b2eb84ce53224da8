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
//
// fork() copies only the thread that calls it: in a child, a thread started
// by the parent does not exist, and whatever lock it held at the fork stays
// held for ever. system_thread_lost tells a started record whose thread was
// started by another process (this one is a forked child of it), so that its
// owner forgets it instead of joining it or waiting on its locks.
#pragma once

#include <cstdint>

namespace quendril {

struct SystemThread {
  std::uint64_t handle;
  void (*run)(void*);
  void* argument;
  std::int64_t process;  // the id of the process that started it
};

std::int32_t system_start_thread(SystemThread* thread, void (*run)(void*), void* argument);
void system_join_thread(SystemThread* thread);
bool system_thread_lost(const SystemThread* thread);

}  // namespace quendril
