// A hostile neighbour for the file-safety tests: it watches a directory
// with inotify and, the moment the program's file event comes, does one
// thing to a file there, with no delay added.
//
//   inotify_racer DIR WHEN NAME ACTION TARGET [SOURCE [WITNESS]]
//
// WHEN    "moved-to" (a name given by a move: a publication), "create" (a
//         file made, such as a partial file), "close-nowrite" (a file read
//         and closed, such as the -R check of a partial file), "open" (a
//         file opened, such as the -R check of a published file)
// NAME    the event's name: exact, or any name holding it when it starts
//         with '*'
// ACTION  "replace" (SOURCE is moved over TARGET), "truncate" (to 0 bytes),
//         "overwrite" (its bytes replaced by others of the same size, in
//         place), "remove", "hold" (opened for writing and held open, with
//         nothing written, until the watcher is ended)
// TARGET  a name in DIR, or "=" for the event's own name
// WITNESS a name in DIR looked at just after acting: "acted" is followed by
//         "before" when it is still there (the old file, not yet taken
//         away for its removal, so the action surely came before that), or
//         when the action's open for writing met the program's lease before
//         the check's read was closed (below), else by "after"
//
// With "open", the witness is the program's own reading: "acted" is then
// followed by "during" when the program had not closed what it opened when
// the action's change came, else by "closed" (told by the order of the
// events: the program's close and the action's own change, as they came),
// or by "unseen" when the name then looked as before (inode number, size
// and time), so that no look at the file could tell. The open of a file
// just created (on FAT and exFAT the reservation of the final name, before
// the publication) is not the one acted on.
//
// An open for writing is tried first without waiting: one that meets the
// program's lease (EWOULDBLOCK) before any reader has closed the file since
// the event acted on came during the program's last check too ("during"):
// the program looks at its lease only after its check's read is closed.
// It then waits for the lease to go, and acts.
//
// It writes "ready" to standard output once it watches, then "acted" or
// "missed" (the action failed: the target was gone) and ends; with no event
// within 20 seconds it ends with status 2.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool matches(const char* pattern, const char* name) {
  if (pattern[0] == '*') return std::strstr(name, pattern + 1) != nullptr;
  return std::strcmp(pattern, name) == 0;
}

// The watch, and the events read from it after the one acted on, not yet
// looked at: kept in their order.
int watcher = -1;
std::string pending;

// Reads what the watch holds now, without waiting, into `pending`.
void read_what_came() {
  alignas(inotify_event) char more[16384];
  for (pollfd now{watcher, POLLIN, 0}; ::poll(&now, 1, 0) > 0;) {
    const ssize_t got = ::read(watcher, more, sizeof more);
    if (got <= 0) return;
    pending.append(more, static_cast<std::size_t>(got));
  }
}

// Whether `pending` holds a close of `name` by a reader.
bool closed_by_a_reader(const std::string& name) {
  for (std::size_t at = 0; at < pending.size();) {
    const auto* event = reinterpret_cast<const inotify_event*>(pending.data() + at);
    at += sizeof(inotify_event) + event->len;
    if (event->len != 0 && name == event->name && (event->mask & IN_CLOSE_NOWRITE) != 0) return true;
  }
  return false;
}

// Set when an open for writing met another process's lease on the file
// before any reader had closed it since the event acted on: the program's
// lease, which it looks at only after its check's read is closed.
bool met_lease_in_check = false;

// Opened for writing; first without waiting, to tell whether the program
// holds a lease on the file, then waiting for it to go.
int open_for_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  read_what_came();
  met_lease_in_check = !closed_by_a_reader(path.substr(path.rfind('/') + 1));
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

bool overwrite(const std::string& path) {
  const int fd = open_for_writing(path);
  if (fd < 0) return false;
  struct stat info {};
  bool done = ::fstat(fd, &info) == 0;
  std::vector<char> other(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 1), 'X');
  if (done) done = ::pwrite(fd, other.data(), other.size(), 0) == static_cast<ssize_t>(other.size());
  ::close(fd);
  return done;
}

bool scribble(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<char> foreign(128, 'Z');
  const bool done = ::pwrite(fd, foreign.data(), foreign.size(), 0) == static_cast<ssize_t>(foreign.size());
  ::close(fd);
  return done;
}

bool act_on(const std::string& action, const std::string& target, const char* source) {
  if (action == "replace") return source != nullptr && ::rename(source, target.c_str()) == 0;
  if (action == "truncate") {
    const int fd = open_for_writing(target);
    const bool done = fd >= 0 && ::ftruncate(fd, 0) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  }
  if (action == "hold") return open_for_writing(target) >= 0;  // left open until the end
  if (action == "overwrite") return overwrite(target);
  if (action == "remove") return ::unlink(target.c_str()) == 0;
  if (action == "scribble") return scribble(target);
  return false;
}

// The action, and in `unseen` whether the name then looked as before: the
// same inode number, size and modification time (exFAT and FAT through
// FUSE give whole seconds, and there another file may come with the same
// inode number), a change that no look at the file tells from no change.
bool act(const std::string& action, const std::string& target, const char* source, bool* unseen) {
  struct stat before {};
  const bool looked = ::stat(target.c_str(), &before) == 0;
  const bool done = act_on(action, target, source);
  struct stat after {};
  *unseen = done && looked && ::stat(target.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
            after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
            after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  return done;
}

// Whether, among the events after the open, the action's change to `name`
// (a move over it, a write, a removal) comes before the program's close of
// it: the queue keeps their order. `rest` .. `end` are events already read.
bool changed_first(const std::string& name) {
  alignas(inotify_event) char more[16384];
  for (std::size_t at = 0;;) {
    while (at < pending.size()) {
      const auto* event = reinterpret_cast<const inotify_event*>(pending.data() + at);
      at += sizeof(inotify_event) + event->len;
      if (event->len == 0 || name != event->name) continue;
      if (event->mask & IN_CLOSE_NOWRITE) return false;
      if (event->mask & (IN_MOVED_TO | IN_MODIFY | IN_DELETE)) return true;
    }
    pollfd wait{watcher, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0) return false;
    const ssize_t got = ::read(watcher, more, sizeof more);
    if (got <= 0) return false;
    pending.append(more, static_cast<std::size_t>(got));
  }
}

// "hold" keeps its descriptor open until the watcher is ended.
int hold_until_ended(const std::string& action) {
  std::fflush(stdout);
  while (action == "hold") ::pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: inotify_racer DIR WHEN NAME ACTION TARGET [SOURCE]\n");
    return 64;
  }
  const std::string directory = argv[1];
  const std::string when = argv[2];
  const char* name = argv[3];
  const std::string action = argv[4];
  const std::string target = argv[5];
  const char* source = argc > 6 ? argv[6] : nullptr;
  const std::string witness = argc > 7 ? directory + "/" + argv[7] : "";
  const bool on_open = when == "open";
  // The events acted on; a reader's close is watched for too.
  const uint32_t acting = when == "moved-to" ? IN_MOVED_TO
                          : when == "create" ? IN_CREATE
                          : on_open          ? IN_OPEN
                                             : IN_CLOSE_NOWRITE;
  const uint32_t mask = acting | IN_CLOSE_NOWRITE | (on_open ? IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE : 0);

  watcher = ::inotify_init1(IN_CLOEXEC);
  if (watcher < 0 || ::inotify_add_watch(watcher, directory.c_str(), mask) < 0) {
    std::perror("inotify");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  alignas(inotify_event) char buffer[16384];
  bool created = false;  // the name's last event was its creation
  for (;;) {
    pollfd wait{watcher, POLLIN, 0};
    if (::poll(&wait, 1, 20000) <= 0) return 2;
    const ssize_t got = ::read(watcher, buffer, sizeof buffer);
    if (got <= 0) return 1;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || !matches(name, event->name)) continue;
      if (on_open && (event->mask & IN_CREATE) != 0) {
        created = true;
        continue;
      }
      if ((event->mask & acting) == 0) continue;
      if (on_open && created) {
        created = false;
        continue;
      }
      const std::string path = directory + "/" + (target == "=" ? std::string(event->name) : target);
      pending.assign(buffer + at, buffer + got);
      bool unseen = false;
      const bool done = act(action, path, source, &unseen);
      if (on_open) {
        const bool during = done && (met_lease_in_check || changed_first(event->name));
        const char* when_acted = met_lease_in_check ? "during" : unseen ? "unseen" : during ? "during" : "closed";
        std::printf("%s %s %s\n", done ? "acted" : "missed", when_acted, event->name);
        return hold_until_ended(action);
      }
      struct stat seen {};
      const bool before = !witness.empty() && (met_lease_in_check || ::lstat(witness.c_str(), &seen) == 0);
      std::printf("%s %s %s\n", done ? "acted" : "missed", before ? "before" : "after", event->name);
      return hold_until_ended(action);
    }
  }
}
