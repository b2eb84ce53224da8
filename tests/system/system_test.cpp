// The system room against the real system: what a started thread's signal
// mask holds, a sleeping thread woken by another, the processors a process
// is pinned to (in a child, under its own affinity mask), the descriptor
// limit that setrlimit sets, and the plain descriptor I/O over a pipe and a
// file.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "system/clock.h"
#include "system/descriptor_io.h"
#include "system/open_file_limit.h"
#include "system/processors.h"
#include "system/thread.h"
#include "system/thread_sleep.h"

namespace quendril {}
using namespace quendril;

namespace {

struct MaskSeen {
  sigset_t mask;
};

void record_mask(void* opaque) { pthread_sigmask(SIG_BLOCK, nullptr, &static_cast<MaskSeen*>(opaque)->mask); }

// The interruption signals and SIGPIPE are blocked on every thread started
// here, whether the starting thread blocks SIGPIPE or not, and the starter's
// own mask stays as it was.
TEST(SystemThread, StartsWithTheInterruptionsAndSigpipeBlocked) {
  for (const bool pipe_blocked : {false, true}) {
    SCOPED_TRACE(pipe_blocked ? "SIGPIPE blocked on the starter" : "SIGPIPE open on the starter");
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(pipe_blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, &before);
    MaskSeen seen{};
    SystemThread thread{};
    ASSERT_EQ(system_start_thread(&thread, record_mask, &seen), 0);
    system_join_thread(&thread);
    sigset_t starter;
    pthread_sigmask(SIG_SETMASK, &before, &starter);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      EXPECT_EQ(sigismember(&seen.mask, signal_number), 1) << signal_number;
    }
    EXPECT_EQ(sigismember(&starter, SIGPIPE), pipe_blocked ? 1 : 0);
    EXPECT_EQ(sigismember(&starter, SIGINT), sigismember(&before, SIGINT));
  }
}

struct Waiter {
  ThreadSleep sleep;
  bool ready;
  std::atomic<bool> woke{false};
};

void wait_until_ready(void* opaque) {
  auto* waiter = static_cast<Waiter*>(opaque);
  thread_sleep_lock(&waiter->sleep);
  while (!waiter->ready) thread_sleep_wait(&waiter->sleep);
  thread_sleep_unlock(&waiter->sleep);
  waiter->woke.store(true);
}

// A thread that sleeps until another sets its flag and wakes it, many times
// over so that the wake meets the waiter both before and in its sleep.
TEST(ThreadSleep, ASleeperWakesOnceItsConditionHolds) {
  for (int round = 0; round < 200; ++round) {
    Waiter waiter;
    waiter.ready = false;
    thread_sleep_init(&waiter.sleep);
    SystemThread thread{};
    ASSERT_EQ(system_start_thread(&thread, wait_until_ready, &waiter), 0);
    if (round % 2 == 0) usleep(50);
    EXPECT_FALSE(waiter.woke.load());
    thread_sleep_lock(&waiter.sleep);
    waiter.ready = true;
    thread_sleep_wake(&waiter.sleep);
    thread_sleep_unlock(&waiter.sleep);
    system_join_thread(&thread);
    EXPECT_TRUE(waiter.woke.load());
    thread_sleep_destroy(&waiter.sleep);
  }
}

// Runs `body` in a child process and gives its exit status (the body's
// result), so that changes to the process's own limits stay there.
template <typename Body>
int in_child(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processors follow the affinity mask that taskset or a container sets.
TEST(Processors, UsableOnesFollowTheAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(system_usable_processors(), CPU_COUNT(&mine));
  int first = -1, second = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    (first < 0 ? first : second) = cpu;
  }
  ASSERT_GE(first, 0);
  const auto pinned_to = [](int one, int other) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(one, &set);
    if (other >= 0) CPU_SET(other, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return 99;
    return static_cast<int>(system_usable_processors());
  };
  EXPECT_EQ(in_child([&] { return pinned_to(first, -1); }), 1);
  if (second >= 0) {
    EXPECT_EQ(in_child([&] { return pinned_to(first, second); }), 2);
  }
  const std::int32_t idle = system_idle_processors();
  EXPECT_GE(idle, -1);
  EXPECT_LE(idle, static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(OpenFileLimit, IsTheSoftLimitThatSetrlimitSets) {
  EXPECT_EQ(in_child([] {
              rlimit limit{};
              getrlimit(RLIMIT_NOFILE, &limit);
              limit.rlim_cur = 77;
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 99;
              return static_cast<int>(system_open_file_limit());
            }),
            77);
}

TEST(Clock, NeverGoesBack) {
  std::int64_t last = system_monotonic_ns();
  EXPECT_GT(last, 0);
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = system_monotonic_ns();
    ASSERT_GE(now, last);
    last = now;
  }
}

// A pipe has no offset; a text larger than the pipe holds is written whole
// while another thread reads it; a file's offset is told and moved back.
TEST(DescriptorIo, PipesAndFiles) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(descriptor_offset(ends[0]), -1);
  const std::string text(200000, 'q');
  struct Reader {
    int fd;
    std::string got;
  } reader{ends[0], {}};
  SystemThread thread{};
  ASSERT_EQ(system_start_thread(
                &thread,
                [](void* opaque) {
                  auto* r = static_cast<Reader*>(opaque);
                  std::uint8_t buffer[4096];
                  for (std::int64_t n; (n = descriptor_read_some(r->fd, buffer, sizeof buffer)) > 0;)
                    r->got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
                },
                &reader),
            0);
  EXPECT_TRUE(descriptor_write_text(ends[1], text.data(), text.size()));
  close(ends[1]);
  system_join_thread(&thread);
  close(ends[0]);
  EXPECT_EQ(reader.got, text);

  char name[] = "/tmp/quendril-system-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  EXPECT_TRUE(descriptor_write_text(fd, "abcdef", 6));
  EXPECT_EQ(descriptor_offset(fd), 6);
  EXPECT_EQ(descriptor_seek(fd, 2), 0);
  std::uint8_t rest[8] = {};
  EXPECT_EQ(descriptor_read_some(fd, rest, sizeof rest), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 4), "cdef");
  EXPECT_EQ(descriptor_read_some(fd, rest, sizeof rest), 0);
  close(fd);
  EXPECT_FALSE(descriptor_write_text(fd, "x", 1)) << "a closed descriptor takes nothing";
}

}  // namespace
