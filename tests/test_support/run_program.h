// Runs a program as a child process and captures what it writes to standard output.
//
// run_program(path, args, working_dir, input) starts `path` with argv = {path, args...} (no shell: every
// argument reaches the program verbatim), in `working_dir` (empty: the caller's directory), with `input`
// fed to its standard input through a pipe that is closed afterwards (so an empty input is an immediate
// end of input). Standard error is left attached to the test's own standard error.
// The result holds the exit status (128 + signal number when the child was killed, -1 when it could not
// be started) and the whole standard output as bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

struct ProgramResult {
  int status = -1;
  std::string output;  // standard output, byte for byte
};

namespace run_program_detail {

inline void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Feeds `input` and drains the output at the same time, so neither side can block on a full pipe.
inline void pump(int to_child, int from_child, const std::string& input, std::string& output) {
  std::size_t written = 0;
  if (input.empty()) {
    close_quietly(to_child);
    to_child = -1;
  }
  char chunk[4096];
  while (from_child >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = pollfd{from_child, POLLIN, 0};
    if (to_child >= 0) fds[count++] = pollfd{to_child, POLLOUT, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(to_child, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();  // reader is gone
      if (written == input.size()) {
        close_quietly(to_child);
        to_child = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t n = ::read(from_child, chunk, sizeof chunk);
      if (n > 0) {
        output.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_quietly(from_child);
        from_child = -1;
      }
    }
  }
  close_quietly(to_child);
}

}  // namespace run_program_detail

inline ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& working_dir = "", const std::string& input = "") {
  ProgramResult result;
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0) return result;
  if (::pipe(out_pipe) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return result;
  }
  // The parent's ends must not leak into the child, or the child would never see end of input.
  ::fcntl(in_pipe[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
  // A large input must never block the parent while the child waits for its output to be drained.
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  // A child that stops reading early must not kill the test with SIGPIPE.
  struct sigaction ignore_pipe {};
  struct sigaction previous {};
  ignore_pipe.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore_pipe, &previous);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(path);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::signal(SIGPIPE, SIG_DFL);
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execve(path.c_str(), argv.data(), environ);
    // Said on standard error, so a failed start does not pass for the program's own status.
    ::perror(("cannot start " + path).c_str());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return result;
  }
  run_program_detail::pump(in_pipe[1], out_pipe[0], input, result.output);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}
