// A child process that runs while the test acts on it (signals, races,
// files changed under it), with its standard output and error going to the
// descriptors the test chooses.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// Starts `path` with argv = {path, args...} in `working_dir`, standard input
// from /dev/null, standard output to `out_fd` and standard error to `err_fd`
// (-1: the test's own). The signals the program handles start at their
// default actions, whatever the test runner left them at. Gives the pid, or
// -1.
inline pid_t start_child(const std::string& path, const std::vector<std::string>& args,
                         const std::string& working_dir, int out_fd, int err_fd = -1) {
  std::vector<std::string> storage{path};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null_in = ::open("/dev/null", O_RDONLY);
  ::dup2(null_in, STDIN_FILENO);
  if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
  if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
  ::execve(path.c_str(), argv.data(), environ);
  // Said on standard error, so a failed start does not pass for the program's own status.
  ::perror(("cannot start " + path).c_str());
  ::_exit(127);
}

// Waits for the child; gives its exit status, or 128 + the signal that ended
// it, or -1.
inline int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
