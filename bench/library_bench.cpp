// The library in one process: a folder of GIFs compressed to 2.0 and
// restored in memory, on one thread and on N threads at once, against the
// program run once per file on the same files.
//
//   library_bench [FOLDER] [--copies K] [--repeat R] [--threads 1,2,4,8,15] [--largest-first]
//                 [--program PATH]
//
// FOLDER defaults to the shared corpus beside the checkout. The one-thread
// runs go over the folder once, through one context, and the program (by
// default the one built beside this benchmark) is run once per file on the
// same files, each in a fresh directory, as a batch of files is converted.
// The threaded runs go over K copies of the folder (10 unless given), the
// threads taking the files from one queue (in the folder's order, or with
// --largest-first by size), each thread with a context of its own; their speed-up is over the one-thread run of the same queue, and the
// processor time they took tells the time lost to sharing the cores (with
// each other or with other work on the machine) from the work itself. Each
// figure is the fastest of R runs (3 unless given). The memory figure is the
// most heap memory one thread held at once during a run, over what it held
// at its start: its context, the streams and the output in flight. It is
// counted by this program's own malloc, calloc, realloc and free, which
// stand in for the C library's (glibc's, whose __libc_* entries they call)
// in the whole process, the library's allocations included.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "quendril.h"

extern char** environ;

// The heap bytes each thread holds, counted by block size as the allocator
// sees it; a block freed by another thread than the one that took it counts
// against the one that frees it (the workers here free what they take).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {
thread_local long long heap_in_use = 0;
thread_local long long heap_peak = 0;

void* counted(void* block) {
  if (block != nullptr) {
    heap_in_use += static_cast<long long>(malloc_usable_size(block));
    if (heap_in_use > heap_peak) heap_peak = heap_in_use;
  }
  return block;
}

void uncount(void* block) {
  if (block != nullptr) heap_in_use -= static_cast<long long>(malloc_usable_size(block));
}
}  // namespace

extern "C" {
void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
  uncount(block);
  return counted(__libc_realloc(block, size));
}
void free(void* block) {
  uncount(block);
  __libc_free(block);
}
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

struct File {
  std::string name;
  Bytes gif;
  Bytes qnd;  // its compression to 2.0, the input of the restores
};

struct Options {
  fs::path folder = fs::path(QUENDRIL_SOURCE_DIR) / ".." / "shared" / "corpus" / "valid";
  int copies = 10;
  int repeat = 3;
  bool largest_first = false;
  std::vector<int> threads;
  std::string program = QUENDRIL_BINARY;
};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int> parse_list(const char* text) {
  std::vector<int> values;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at || value < 1) break;
    values.push_back(static_cast<int>(value));
    at = *end == ',' ? end + 1 : end;
  }
  return values;
}

Options parse_options(int argc, char** argv) {
  Options options;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  options.threads = {1, 2, 4, 8};
  if (cores > 8) options.threads.push_back(cores);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--copies" && has_value) {
      options.copies = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--repeat" && has_value) {
      options.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && has_value) {
      options.threads = parse_list(argv[++i]);
    } else if (arg == "--largest-first") {
      options.largest_first = true;
    } else if (arg == "--program" && has_value) {
      options.program = argv[++i];
    } else if (arg.rfind("--", 0) != 0) {
      options.folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [FOLDER] [--copies K] [--repeat R] [--threads 1,2,4,8] [--largest-first] [--program PATH]\n", argv[0]);
      std::exit(2);
    }
  }
  // The speed-ups are over one thread, which runs first.
  std::erase(options.threads, 1);
  options.threads.insert(options.threads.begin(), 1);
  return options;
}

// The folder's GIFs that compress, each with its QND.
std::vector<File> load(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".gif") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<File> files;
  quendril_ctx* ctx = quendril_create();
  for (const fs::path& path : paths) {
    File file{path.filename().string(), read_bytes(path), {}};
    quendril_buffer out{nullptr, 0};
    if (quendril_compress(ctx, file.gif.data(), file.gif.size(), QUENDRIL_FORMAT_20, &out) != QUENDRIL_OK) continue;
    file.qnd.assign(out.data, out.data + out.size);
    quendril_buffer_free(&out);
    files.push_back(std::move(file));
  }
  quendril_free(ctx);
  return files;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// K copies of the folder in its order, or with the largest files first, as a
// caller that knows the sizes would hand them out: the last large file then
// does not start when the others are all done.
std::vector<std::size_t> job_queue(const std::vector<File>& files, std::size_t copies, bool largest_first) {
  std::vector<std::size_t> queue;
  for (std::size_t copy = 0; copy < copies; ++copy)
    for (std::size_t i = 0; i < files.size(); ++i) queue.push_back(i);
  if (largest_first)
    std::stable_sort(queue.begin(), queue.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].gif.size() > files[b].gif.size(); });
  return queue;
}

// The processor time of every thread of the process so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class Mode { compress, restore };

// One conversion; gives false when it fails.
bool convert(quendril_ctx* ctx, Mode mode, const File& file) {
  quendril_buffer out{nullptr, 0};
  const quendril_status status = mode == Mode::compress
                                     ? quendril_compress(ctx, file.gif.data(), file.gif.size(), QUENDRIL_FORMAT_20, &out)
                                     : quendril_decompress(ctx, file.qnd.data(), file.qnd.size(), &out);
  quendril_buffer_free(&out);
  return status == QUENDRIL_OK;
}

struct Run {
  double wall = 0;
  double cpu = 0;           // user and system time of the whole process
  long long heap_peak = 0;  // the most any one thread held at once, over its start
  int failed = 0;
};

// The conversions of the queue (indices into `files`) on `threads` threads,
// each with a context of its own, taking the next job from one counter.
Run run_threads(const std::vector<File>& files, Mode mode, const std::vector<std::size_t>& queue, int threads) {
  const std::size_t jobs = queue.size();
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<long long> peaks(static_cast<std::size_t>(threads), 0);
  const double cpu_start = cpu_seconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const long long at_start = heap_in_use;
      heap_peak = heap_in_use;
      quendril_ctx* ctx = quendril_create();
      for (std::size_t k; (k = next.fetch_add(1)) < jobs;)
        if (!convert(ctx, mode, files[queue[k]])) failed.fetch_add(1);
      quendril_free(ctx);
      peaks[static_cast<std::size_t>(t)] = heap_peak - at_start;
    });
  }
  for (std::thread& worker : workers) worker.join();
  Run run;
  run.wall = seconds_since(start);
  run.cpu = cpu_seconds() - cpu_start;
  run.heap_peak = *std::max_element(peaks.begin(), peaks.end());
  run.failed = failed.load();
  return run;
}

Run fastest(int repeat, const std::function<Run()>& once) {
  Run best = once();
  for (int i = 1; i < repeat; ++i) {
    const Run run = once();
    if (run.wall < best.wall) best = run;
  }
  return best;
}

// The program once per file, each in a directory of its own made afresh;
// the time counted is that of the processes, start-up included.
Run run_program(const std::string& program, const std::vector<File>& files, Mode mode) {
  const fs::path work = fs::temp_directory_path() / ("quendril-library-bench-" + std::to_string(::getpid()));
  Run run;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path dir = work / std::to_string(i);
    fs::create_directories(dir);
    const fs::path input = dir / (mode == Mode::compress ? "f.gif" : "f.qnd");
    const Bytes& bytes = mode == Mode::compress ? files[i].gif : files[i].qnd;
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string path = input.string();
    std::string option = "-D";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (mode == Mode::restore) argv.push_back(option.data());
    argv.push_back(path.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++run.failed;
    run.wall += seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
  }
  fs::remove_all(work);
  return run;
}

double megabytes(const std::vector<File>& files, std::size_t copies) {
  double bytes = 0;
  for (const File& file : files) bytes += static_cast<double>(file.gif.size());
  return bytes * static_cast<double>(copies) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (!fs::is_directory(options.folder)) {
    std::fprintf(stderr, "no folder of GIFs at %s\n", options.folder.c_str());
    return 1;
  }
  const std::vector<File> files = load(options.folder);
  if (files.empty()) {
    std::fprintf(stderr, "no GIF in %s compresses\n", options.folder.c_str());
    return 1;
  }
  const double mb = megabytes(files, 1);
  std::printf("%zu GIF files, %.3f MB, from %s; fastest of %d runs\n", files.size(), mb, options.folder.c_str(),
              options.repeat);
  // What a context holds however little it converts: the part of a thread's
  // memory that is the library's own, beside the output it returns.
  const long long before = heap_in_use;
  quendril_ctx* probe = quendril_create();
  std::printf("a context takes %.2f MiB of heap\n\n", static_cast<double>(heap_in_use - before) / (1024.0 * 1024.0));
  quendril_free(probe);

  // One thread, in memory, against the program once per file.
  std::printf("| one thread | files | wall s | files/s | MB/s of GIF | against the program |\n|---|---:|---:|---:|---:|---:|\n");
  for (const Mode mode : {Mode::compress, Mode::restore}) {
    const char* what = mode == Mode::compress ? "compress to 2.0" : "restore (-D)";
    const Run program = fastest(options.repeat, [&] { return run_program(options.program, files, mode); });
    const std::vector<std::size_t> once = job_queue(files, 1, false);
    const Run library = fastest(options.repeat, [&] { return run_threads(files, mode, once, 1); });
    std::printf("| program, %s, one process per file | %zu%s | %.3f | %.1f | %.2f | 1.00 |\n", what, files.size(),
                program.failed ? " (failures)" : "", program.wall, static_cast<double>(files.size()) / program.wall,
                mb / program.wall);
    std::printf("| library, %s, in memory | %zu%s | %.3f | %.1f | %.2f | %.2f |\n", what, files.size(),
                library.failed ? " (failures)" : "", library.wall, static_cast<double>(files.size()) / library.wall,
                mb / library.wall, program.wall / library.wall);
  }

  // N threads over K copies of the folder.
  const std::vector<std::size_t> queue = job_queue(files, static_cast<std::size_t>(options.copies), options.largest_first);
  const std::size_t jobs = queue.size();
  std::printf("\n%d copies of the folder: %zu files, %.3f MB per mode, %s\n\n", options.copies, jobs,
              megabytes(files, static_cast<std::size_t>(options.copies)),
              options.largest_first ? "the largest files first" : "in the folder's order");
  std::printf("| threads | mode | wall s | files/s | MB/s of GIF | speed-up | of ideal | CPU s | peak heap per thread MiB |\n"
              "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Mode mode : {Mode::compress, Mode::restore}) {
    double one_thread = 0;
    for (const int threads : options.threads) {
      const Run run = fastest(options.repeat, [&] { return run_threads(files, mode, queue, threads); });
      if (threads == 1) one_thread = run.wall;
      const double speedup = one_thread / run.wall;
      std::printf("| %d | %s%s | %.3f | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", threads,
                  mode == Mode::compress ? "compress to 2.0" : "restore", run.failed ? " (failures)" : "", run.wall,
                  static_cast<double>(jobs) / run.wall, megabytes(files, static_cast<std::size_t>(options.copies)) / run.wall,
                  speedup, speedup / threads, run.cpu, static_cast<double>(run.heap_peak) / (1024.0 * 1024.0));
    }
  }
  return 0;
}
