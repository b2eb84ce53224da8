#include "cli/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/convert_file.h"
#include "cli/direct_report.h"
#include "files/file_report.h"
#include "cli/held_lines.h"
#include "cli/interruption.h"
#include "cli/log.h"
#include "cli/log_guard.h"
#include "cli/name_keys.h"
#include "files/signals.h"
#include "common/alloc_hook.h"
#include "system/file_size.h"
#include "system/processors.h"
#include "system/thread.h"
#include "system/thread_sleep.h"

namespace quendril {

namespace {

// How far ahead of the head of the order a worker may start a file, per
// worker: far enough that the largest files of a run are all in reach from
// its start (on ten copies of the corpus with 15 workers, 32 left the last
// copies of its 1.8 MB photograph to start near the end, the others idle
// meanwhile), near enough that the held lines stay small: at most about
// 1 KiB a file, 128 KiB a worker, beside a conversion handle's 2 MB.
constexpr std::int32_t WINDOW_PER_WORKER = 128;

enum FileStage : std::int32_t {
  STAGE_WAITING = 0,
  STAGE_RUNNING = 1,
  STAGE_COMPLETE = 2,  // its lines are all made and held, not yet written
  STAGE_WRITTEN = 3,   // its lines are on the console and in the log
};

struct BatchFile {
  const char* name;
  FileKeys keys;
  std::int64_t size;  // of the input, which tells roughly how long it takes
  HeldLines held;
  std::atomic<std::int32_t> stage;
  std::int32_t finished;  // its worker has closed and removed all it had
};

struct Batch;

struct Worker {
  Batch* batch;
  Converter* converter;
  SafeFile* safe;
  SystemThread thread;
  FileReport lines;  // held or written, as the file's turn says
  std::int32_t file;
  std::int32_t index;     // in the pool: workers from `most_running` on end
  std::int32_t in_order;  // takes the first file not yet started, never a larger one
};

struct Batch {
  const RunOptions* options;
  ThreadSleep sleep;  // guards all below but `head` and the stages' reads by the handler
  BatchFile* files;
  std::int32_t count;
  std::atomic<std::int32_t> head;  // the file whose lines go out as they are made
  std::int32_t first_waiting;      // the first file not yet started
  std::int32_t oldest_unfinished;
  std::int32_t window;
  std::int32_t failures;
  // Conversions in flight (a worker waiting for its turn to hold a line
  // not counted), and how many may be: fewer after a file failed for want
  // of memory, descriptors or threads.
  std::int32_t running;
  std::int32_t most_running;
};

// For the interruption handler alone.
Batch* volatile interrupted_batch = nullptr;

// The lines written out by the thread of `printer`, whose hold is busy.
struct LiveLines {
  SignalHold* printer;
  std::int32_t complete;  // the file's last line is out
};

void live_console(void*, const char* text) { std::fputs(text, stdout); }

void live_flush(void* opaque) {
  // With SIGPIPE blocked on the worker a closed pipe gives EPIPE, which then
  // ends the run as the signal would.
  if (std::fflush(stdout) != 0 && errno == EPIPE) signals_note_broken_pipe(static_cast<LiveLines*>(opaque)->printer);
}

void live_log(void*, const char* text) { log_line(text); }

void live_in_progress(void* opaque, std::int32_t open) {
  signals_note_file_in_progress(open);
  if (!open) static_cast<LiveLines*>(opaque)->complete = 1;
}

// The turn passes from a file whose lines are all out to the next ones:
// each writes what it holds, and one still running keeps the turn and writes
// the rest as it goes. The lock is held and the printer's hold is busy.
void pass_turn(Batch* batch, SignalHold* printer) {
  for (;;) {
    const std::int32_t head = batch->head.load() + 1;
    batch->head.store(head);
    if (head >= batch->count) break;
    BatchFile& file = batch->files[head];
    LiveLines live{printer, 0};
    const FileReport lines{live_console, live_flush, live_log, live_in_progress, &live};
    held_lines_replay(&file.held, &lines);
    if (!live.complete) break;
    file.stage.store(STAGE_WRITTEN);
  }
  thread_sleep_wake(&batch->sleep);
}

// One of the file's lines: out at once at the head of the order, else held.
// When memory for holding it is short, the worker waits for its turn.
void put_line(Worker* worker, HeldKind kind, const char* text) {
  Batch* batch = worker->batch;
  SignalHold* hold = safe_file_hold(worker->safe);
  signals_hold(hold);
  thread_sleep_lock(&batch->sleep);
  BatchFile& file = batch->files[worker->file];
  if (file.stage.load() == STAGE_RUNNING) {
    while (batch->head.load() != worker->file && held_lines_add(&file.held, kind, text) != 0) {
      // Waiting for the head, this one holds back no file tried again.
      --batch->running;
      thread_sleep_wake(&batch->sleep);
      thread_sleep_wait(&batch->sleep);
      ++batch->running;
    }
    if (batch->head.load() == worker->file) {
      LiveLines live{hold, 0};
      const FileReport lines{live_console, live_flush, live_log, live_in_progress, &live};
      held_lines_replay(&file.held, &lines);
      if (kind == HELD_CONSOLE) file_report_console(&lines, text);
      if (kind == HELD_FLUSH) file_report_flush(&lines);
      if (kind == HELD_LOG) file_report_log(&lines, text);
      if (kind == HELD_OPEN) file_report_in_progress(&lines, text[0] == '1' ? 1 : 0);
      if (live.complete) {
        file.stage.store(STAGE_WRITTEN);
        pass_turn(batch, hold);
      }
    } else if (kind == HELD_OPEN && text[0] == '0') {
      // Inside the hold from publication to report: the handler, which
      // writes the held lines of complete files, finds this one whole.
      file.stage.store(STAGE_COMPLETE);
    }
  }
  thread_sleep_unlock(&batch->sleep);
  signals_release(hold);
}

void batch_console(void* opaque, const char* text) { put_line(static_cast<Worker*>(opaque), HELD_CONSOLE, text); }
void batch_flush(void* opaque) { put_line(static_cast<Worker*>(opaque), HELD_FLUSH, ""); }
void batch_log(void* opaque, const char* text) { put_line(static_cast<Worker*>(opaque), HELD_LOG, text); }
void batch_in_progress(void* opaque, std::int32_t open) {
  put_line(static_cast<Worker*>(opaque), HELD_OPEN, open ? "1" : "0");
}

// 1 when no file before `index` that shares a name with it is unfinished.
bool names_free(Batch* batch, std::int32_t index) {
  const FileKeys* keys = &batch->files[index].keys;
  for (std::int32_t i = batch->oldest_unfinished; i < index; ++i) {
    if (!batch->files[i].finished && name_keys_shared(&batch->files[i].keys, keys)) return false;
  }
  return true;
}

// The largest file of the window not yet started, -1 when none is.
std::int32_t largest_waiting(const Batch* batch, std::int32_t end) {
  std::int32_t largest = -1;
  for (std::int32_t i = batch->first_waiting; i < end; ++i) {
    if (batch->files[i].stage.load(std::memory_order_relaxed) != STAGE_WAITING) continue;
    if (largest < 0 || batch->files[i].size > batch->files[largest].size) largest = i;
  }
  return largest;
}

// The next file `worker` may start, -1 when none is left, -2 when it must
// wait: for the head to come closer, or for an earlier file that shares a
// name with it. Most workers take the largest file of the window, so that
// the long conversions start early and no worker is left with one at the
// end while the others idle. One worker takes the files in order: a file
// before the head's turn waits only for files already started, so a worker
// that memory holds at its file's turn is always let go in the end.
std::int32_t next_file(Batch* batch, const Worker* worker) {
  while (batch->first_waiting < batch->count &&
         batch->files[batch->first_waiting].stage.load(std::memory_order_relaxed) != STAGE_WAITING) {
    ++batch->first_waiting;
  }
  if (batch->first_waiting >= batch->count) return -1;
  if (batch->running >= batch->most_running) return -2;
  const std::int64_t window_end = static_cast<std::int64_t>(batch->head.load()) + batch->window;
  if (batch->first_waiting >= window_end) return -2;
  while (batch->oldest_unfinished < batch->count && batch->files[batch->oldest_unfinished].finished) {
    ++batch->oldest_unfinished;
  }
  std::int32_t chosen = batch->first_waiting;
  if (!worker->in_order) {
    const std::int32_t largest =
        largest_waiting(batch, static_cast<std::int32_t>(window_end < batch->count ? window_end : batch->count));
    if (largest >= 0 && names_free(batch, largest)) return largest;
  }
  return names_free(batch, chosen) ? chosen : -2;
}

// Converts the file, again and again while it fails for want of memory,
// descriptors or threads and other conversions run: each time the batch
// takes one conversion fewer at once, and the file waits until fewer run;
// alone, whatever comes is its result. So the files' results are those of
// one worker. Called and returns with the lock held.
std::int32_t convert_until_alone_or_done(Worker* worker, std::int32_t file) {
  Batch* batch = worker->batch;
  FileRetry retry{};
  for (;;) {
    // Final only when nothing else can start meanwhile: other workers may
    // start theirs while this one runs.
    retry.allowed = batch->running > 1 || batch->most_running > 1 ? 1 : 0;
    thread_sleep_unlock(&batch->sleep);
    const std::int32_t failed =
        convert_file(batch->options, worker->converter, worker->safe, &worker->lines, batch->files[file].name, &retry);
    thread_sleep_lock(&batch->sleep);
    if (!retry.deferred) return failed;
    --batch->running;
    if (batch->most_running > 1) batch->most_running = batch->running > 1 ? batch->running : 1;
    while (batch->running > 0 && batch->running >= batch->most_running) thread_sleep_wait(&batch->sleep);
    ++batch->running;
  }
}

void work(void* opaque) {
  auto* worker = static_cast<Worker*>(opaque);
  Batch* batch = worker->batch;
  signals_block_on_this_thread(safe_file_hold(worker->safe));
  thread_sleep_lock(&batch->sleep);
  for (;;) {
    // Fewer may run at once after a file failed for want of memory: a
    // worker no longer needed ends and gives its memory back, so that the
    // file tried again alone finds what one worker would have had.
    if (worker->index >= batch->most_running) break;
    const std::int32_t file = next_file(batch, worker);
    if (file == -1) break;
    if (file == -2) {
      thread_sleep_wait(&batch->sleep);
      continue;
    }
    worker->file = file;
    batch->files[file].stage.store(STAGE_RUNNING);
    ++batch->running;
    const std::int32_t failed = convert_until_alone_or_done(worker, file);
    --batch->running;
    batch->files[file].finished = 1;
    batch->failures += failed;
    thread_sleep_wake(&batch->sleep);
  }
  thread_sleep_unlock(&batch->sleep);
  if (worker->index > 0) {
    converter_release(worker->converter);
    worker->converter = nullptr;
  }
}

// On the handler's thread, every hold stopped: the lines of the files whose
// reports are complete but not yet written, in order, after the
// interruption line.
void write_published_lines() {
  Batch* batch = interrupted_batch;
  if (batch == nullptr) return;
  for (std::int32_t i = batch->head.load() + 1; i < batch->count; ++i) {
    if (batch->files[i].stage.load() == STAGE_COMPLETE) held_lines_replay_now(&batch->files[i].held);
  }
}

bool make_files(Batch* batch, std::int32_t count, char** names) {
  const RunMode mode = run_mode(*batch->options);
  batch->files = static_cast<BatchFile*>(alloc_hook(sizeof(BatchFile) * static_cast<std::size_t>(count)));
  if (batch->files == nullptr) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    BatchFile* file = new (&batch->files[i]) BatchFile{};
    file->name = names[i];
    file->size = system_file_size(names[i]);
    if (name_keys_make(names[i], mode, &file->keys) != 0) return false;
  }
  return true;
}

// Workers beyond the first get their own handle and record; as many as
// memory allows.
std::int32_t make_workers(Worker* workers, std::int32_t wanted, Batch* batch, Converter* converter, SafeFile* safe) {
  // Workers that fill the processors leave no idle one for a conversion's
  // LZW helper, which would then only take turns with another worker.
  const bool helpers_idle = wanted < system_usable_processors();
  std::int32_t made = 0;
  for (; made < wanted; ++made) {
    Worker& worker = workers[made];
    worker = Worker{};
    worker.batch = batch;
    worker.converter = made == 0 ? converter : converter_create();
    worker.safe = made == 0 ? safe : safe_file_create(log_guard_add);
    if (worker.converter == nullptr || worker.safe == nullptr) {
      if (worker.converter != nullptr) converter_release(worker.converter);
      safe_file_destroy(worker.safe);
      break;
    }
    if (!helpers_idle) converter_set_lzw_threads(worker.converter, LZW_THREAD_NEVER);
    worker.lines = FileReport{batch_console, batch_flush, batch_log, batch_in_progress, &worker};
    worker.index = made;
    worker.in_order = made == 0 ? 1 : 0;
  }
  return made;
}

void end_workers(Worker* workers, std::int32_t made) {
  for (std::int32_t i = 1; i < made; ++i) {
    converter_release(workers[i].converter);
    safe_file_destroy(workers[i].safe);
  }
}

std::int32_t one_after_the_other(const RunOptions* options, std::int32_t count, char** names, Converter* converter,
                                 SafeFile* safe) {
  std::int32_t failures = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    failures += convert_file(options, converter, safe, file_report_direct(), names[i]);
  }
  return failures;
}

}  // namespace

std::int32_t batch_run(const RunOptions* options, std::int32_t count, char** names, std::int32_t workers,
                       Converter* converter, SafeFile* safe) {
  if (workers < 2) return one_after_the_other(options, count, names, converter, safe);
  Batch batch{};
  batch.options = options;
  batch.count = count;
  batch.head.store(0);
  batch.window = workers * WINDOW_PER_WORKER;
  batch.most_running = workers;
  auto* pool = static_cast<Worker*>(alloc_hook(sizeof(Worker) * static_cast<std::size_t>(workers)));
  std::int32_t made = 0;
  if (pool != nullptr && make_files(&batch, count, names)) made = make_workers(pool, workers, &batch, converter, safe);
  if (made < 2) {
    // No room for a second worker: one file after the other, as ever.
    end_workers(pool, made);
    release_hook(pool);
    release_hook(batch.files);
    return one_after_the_other(options, count, names, converter, safe);
  }
  thread_sleep_init(&batch.sleep);
  interrupted_batch = &batch;
  signals_set_interruption_epilogue(write_published_lines);
  std::int32_t started = 0;
  for (; started < made; ++started) {
    if (system_start_thread(&pool[started].thread, work, &pool[started]) != 0) break;
  }
  // Workers without a thread run nothing: their memory goes back now.
  thread_sleep_lock(&batch.sleep);
  if (batch.most_running > started && started > 0) batch.most_running = started;
  thread_sleep_unlock(&batch.sleep);
  for (std::int32_t i = started > 1 ? started : 1; i < made; ++i) {
    converter_release(pool[i].converter);
    pool[i].converter = nullptr;
  }
  // The last workers are the first to end when fewer may run: joined first,
  // their stacks go back at once.
  for (std::int32_t i = started - 1; i >= 0; --i) system_join_thread(&pool[i].thread);
  // The run's own record goes back to the run's own thread.
  safe_file_hold(safe)->always_blocked = 0;
  signals_set_interruption_epilogue(nullptr);
  interrupted_batch = nullptr;
  thread_sleep_destroy(&batch.sleep);
  end_workers(pool, made);
  release_hook(pool);
  release_hook(batch.files);
  // Without any thread started, one file after the other.
  return started == 0 ? one_after_the_other(options, count, names, converter, safe) : batch.failures;
}

}  // namespace quendril
