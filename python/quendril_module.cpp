// quendril._quendril: the library's conversions for Python, on any object
// that offers a contiguous buffer (bytes, bytearray, memoryview, mmap,
// array). The input is read in place, never copied; the result is copied
// once, from the library's buffer into a new bytes object.
//
// Each conversion runs without the GIL on a context of the calling thread's
// own, made at its first call and kept until the thread ends, so threads
// convert at once and none waits for another's context.
//
// On the main thread, which alone runs Python's signal handlers, a long
// conversion looks for them through the library's progress callback every
// 50 ms: a handler that raises (KeyboardInterrupt for Ctrl-C) cancels the
// conversion, and its exception is what the call raises.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/format_version.h"
#include "quendril.h"

namespace {

// What the module keeps: its exception type, and the thread that runs the
// signal handlers.
struct ModuleState {
  PyObject* error;
  PyObject* canceller_type;
  unsigned long main_thread;
};

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// The calling thread's context. Its coding records (about 350 KB) are made
// once per thread instead of once per call, which small files would feel.
struct ThreadContext {
  quendril_ctx* ctx = nullptr;
  bool busy = false;  // a call of this thread's runs on it
  quendril_helper helper = QUENDRIL_HELPER_WHEN_IDLE;  // set_helper_thread, for every context of the thread
  ThreadContext() = default;
  // Not copyable, since two holders would free the same context twice.
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  // Runs as the thread ends. A thread that never converted still holds null, which quendril_free
  // accepts.
  ~ThreadContext() { quendril_free(ctx); }
};

thread_local ThreadContext thread_context;

// The context of one call: the thread's own, or, for a call that a signal
// handler makes while a call of the same thread runs (the handlers run from
// within the conversion, see look_for_signals), one of its own: a context
// serves one call at a time. ctx is null, with MemoryError set, when memory
// is short.
struct CallContext {
  quendril_ctx* ctx = nullptr;
  bool own = false;
  CallContext() {
    if (thread_context.busy) {
      ctx = quendril_create();
      own = true;
    } else {
      if (thread_context.ctx == nullptr) thread_context.ctx = quendril_create();
      ctx = thread_context.ctx;
      thread_context.busy = ctx != nullptr;
    }
    if (ctx == nullptr) PyErr_SetString(PyExc_MemoryError, "unable to allocate enough memory");
    else quendril_set_helper_thread(ctx, thread_context.helper);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  ~CallContext() {
    if (own) {
      quendril_free(ctx);
    } else if (ctx != nullptr) {
      thread_context.busy = false;
    }
  }
};

// A new quendril.Error with the library's message and the status's name,
// or null with the exception of its making set.
PyObject* new_error(PyObject* module, quendril_status status, const char* message) {
  PyObject* type = state_of(module)->error;
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  PyObject* error = text != nullptr ? PyObject_CallOneArg(type, text) : nullptr;
  Py_XDECREF(text);
  if (error == nullptr) return nullptr;
  PyObject* name = PyUnicode_FromString(quendril_status_name(status));
  if (name == nullptr || PyObject_SetAttrString(error, "status", name) < 0) {
    Py_XDECREF(name);
    Py_DECREF(error);
    return nullptr;
  }
  Py_DECREF(name);
  return error;
}

// Raises quendril.Error with the library's message and the status's name.
PyObject* raise_error(PyObject* module, quendril_status status, const char* message) {
  PyObject* error = new_error(module, status, message);
  if (error == nullptr) return nullptr;
  PyErr_SetObject(state_of(module)->error, error);
  Py_DECREF(error);
  return nullptr;
}

// Out of memory is Python's MemoryError, with the library's text: what a
// Python caller catches for it, whoever ran short.
PyObject* raise_failure(PyObject* module, quendril_ctx* ctx, quendril_status status) {
  if (status == QUENDRIL_OUT_OF_MEMORY) {
    PyErr_SetString(PyExc_MemoryError, quendril_message(ctx));
    return nullptr;
  }
  return raise_error(module, status, quendril_message(ctx));
}

// The known versions, oldest first, into `rows` of `room`; gives how many.
std::int32_t versions_oldest_first(const quendril::FormatVersion** rows, std::int32_t room) {
  std::int32_t found = 0;
  for (std::uint32_t byte = 0; byte < 256 && found < room; ++byte) {
    const quendril::FormatVersion* version = quendril::version_of_byte(static_cast<std::uint8_t>(byte));
    if (version != nullptr) rows[found++] = version;
  }
  return found;
}

constexpr std::int32_t MOST_VERSIONS = 16;

// The known versions' names, oldest first: "1.1" or "2.0".
void list_version_names(char* list, std::size_t size) {
  const quendril::FormatVersion* versions[MOST_VERSIONS];
  const std::int32_t count = versions_oldest_first(versions, MOST_VERSIONS);
  std::size_t used = 0;
  list[0] = '\0';
  for (std::int32_t i = 0; i < count; ++i) {
    const char* joint = i == 0 ? "" : i == count - 1 ? " or " : ", ";
    const int wrote = std::snprintf(list + used, size - used, "%s\"%s\"", joint, versions[i]->name);
    if (wrote < 0 || static_cast<std::size_t>(wrote) >= size - used) return;
    used += static_cast<std::size_t>(wrote);
  }
}

// A version by its name, as the program's -1.1 and -C2.0 name them.
bool parse_format(const char* version, quendril_format* format) {
  const quendril::FormatVersion* known = quendril::version_named(version);
  if (known != nullptr) {
    *format = known->format;
    return true;
  }
  char names[128];
  list_version_names(names, sizeof names);
  PyErr_Format(PyExc_ValueError, "version must be %s, not \"%s\"", names, version);
  return false;
}

// The result of a conversion: a new bytes object, or the exception (that of
// a signal handler, where one cancelled the call).
PyObject* take_result(PyObject* module, quendril_ctx* ctx, quendril_status status, quendril_buffer* out) {
  if (PyErr_Occurred() != nullptr) {
    // A handler raised after the conversion's last look: its exception wins.
    quendril_buffer_free(out);
    return nullptr;
  }
  if (status != QUENDRIL_OK) return raise_failure(module, ctx, status);
  PyObject* result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out->data),
                                               static_cast<Py_ssize_t>(out->size));
  quendril_buffer_free(out);
  return result;
}

// A call's watch for signals, while it runs without the GIL: the thread's
// state, given back to take the GIL for a look, and when it last looked.
struct SignalWatch {
  quendril_ctx* ctx;
  PyThreadState* thread;
  std::int64_t looked_at;
};

constexpr std::int64_t LOOK_EVERY_NS = 50000000;

// The system's monotonic clock, as the library reads it: no C++ run-time
// library is needed.
std::int64_t now_ns() {
  timespec clock{};
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return static_cast<std::int64_t>(clock.tv_sec) * 1000000000 + clock.tv_nsec;
}

// The progress callback of a call on the main thread. A handler's exception
// stays set on the thread for the call to raise.
void look_for_signals(void* opaque, const quendril_progress*) {
  auto* watch = static_cast<SignalWatch*>(opaque);
  const std::int64_t now = now_ns();
  if (now - watch->looked_at < LOOK_EVERY_NS) return;
  watch->looked_at = now;
  PyEval_RestoreThread(watch->thread);
  const int raised = PyErr_CheckSignals();
  watch->thread = PyEval_SaveThread();
  if (raised < 0) quendril_cancel(watch->ctx);
}

// A call of the library without the GIL, looking for signals on the main
// thread; gives the call's status. Called with the GIL held.
template <typename Call>
quendril_status run_without_gil(PyObject* module, quendril_ctx* ctx, Call call, SignalWatch** exposed = nullptr) {
  const bool main_thread = PyThread_get_thread_ident() == state_of(module)->main_thread;
  SignalWatch watch{ctx, nullptr, now_ns()};
  if (exposed != nullptr) *exposed = &watch;
  quendril_set_progress(ctx, main_thread ? look_for_signals : nullptr, &watch);
  watch.thread = PyEval_SaveThread();
  const quendril_status status = call();
  PyEval_RestoreThread(watch.thread);
  quendril_set_progress(ctx, nullptr, nullptr);
  return status;
}

// The conversions that take one buffer and perhaps a format.
enum class Mode { compress, decompress, convert };

// max_output and max_input: None or 0 for no limit, else a count of bytes
// (any size: one past what size_t holds is no limit either); the default
// is the library's.
bool parse_limit(PyObject* given, const char* name, size_t default_limit, size_t* limit) {
  *limit = default_limit;
  if (given == nullptr) return true;
  if (given == Py_None) {
    *limit = 0;
    return true;
  }
  PyObject* number = PyNumber_Index(given);
  if (number == nullptr) return false;
  const int sign = PyObject_RichCompareBool(number, Py_False, Py_LT);
  if (sign != 0) {
    Py_DECREF(number);
    if (sign > 0) PyErr_Format(PyExc_ValueError, "%s must not be negative", name);
    return false;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(number);
  Py_DECREF(number);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    *limit = 0;
    return true;
  }
  *limit = value > SIZE_MAX ? 0 : static_cast<size_t>(value);
  return true;
}

// timeout: None for none, else seconds (a float or an int), above 0.
bool parse_timeout(PyObject* given, double* seconds) {
  *seconds = 0;
  if (given == nullptr || given == Py_None) return true;
  const double value = PyFloat_AsDouble(given);
  if (value == -1.0 && PyErr_Occurred() != nullptr) return false;
  if (!(value > 0)) {
    PyErr_SetString(PyExc_ValueError, "timeout must be above 0");
    return false;
  }
  *seconds = value;
  return true;
}

// A Canceller, which another thread's cancel() uses to end the call that
// runs with it. Its fields are touched only with the GIL held: a call sets
// `running` before it lets go of the GIL and clears it once it has the GIL
// again, so a cancel() always finds the context of a call that has not
// returned to Python (and the library's cancel ends nothing between calls).
struct CancellerObject {
  PyObject_HEAD
  quendril_ctx* running;
  int cancelled;
};

// What a call takes beside its input: the limits, the timeout, the canceller.
struct CallOptions {
  size_t max_output = QUENDRIL_DEFAULT_OUTPUT_LIMIT;
  size_t max_input = QUENDRIL_DEFAULT_INPUT_LIMIT;
  double timeout = 0;
  CancellerObject* canceller = nullptr;
};

PyTypeObject* canceller_type_of(PyObject* module) {
  return reinterpret_cast<PyTypeObject*>(state_of(module)->canceller_type);
}

bool parse_options(PyObject* module, PyObject* max_output, PyObject* max_input, PyObject* timeout, PyObject* cancel,
                   CallOptions* options) {
  if (!parse_limit(max_output, "max_output", QUENDRIL_DEFAULT_OUTPUT_LIMIT, &options->max_output)) return false;
  if (!parse_limit(max_input, "max_input", QUENDRIL_DEFAULT_INPUT_LIMIT, &options->max_input)) return false;
  if (!parse_timeout(timeout, &options->timeout)) return false;
  if (cancel != nullptr && cancel != Py_None) {
    if (!PyObject_TypeCheck(cancel, canceller_type_of(module))) {
      PyErr_Format(PyExc_TypeError, "cancel must be a quendril.Canceller, not %s", Py_TYPE(cancel)->tp_name);
      return false;
    }
    options->canceller = reinterpret_cast<CancellerObject*>(cancel);
  }
  return true;
}

// A call of the library with the options on its context, without the GIL;
// a canceller already cancelled ends it before it starts. Called with the
// GIL held.
template <typename Call>
quendril_status run_with_options(PyObject* module, quendril_ctx* ctx, const CallOptions& options, Call call,
                                 SignalWatch** exposed = nullptr) {
  CancellerObject* canceller = options.canceller;
  if (canceller != nullptr && canceller->cancelled) {
    raise_error(module, QUENDRIL_CANCELLED, "cancelled");
    return QUENDRIL_CANCELLED;
  }
  if (canceller != nullptr && canceller->running != nullptr) {
    PyErr_SetString(PyExc_ValueError, "a Canceller serves one call at a time");
    return QUENDRIL_BAD_ARGUMENT;
  }
  quendril_set_output_limit(ctx, options.max_output);
  quendril_set_input_limit(ctx, options.max_input);
  quendril_set_deadline(ctx, options.timeout);
  if (canceller != nullptr) canceller->running = ctx;
  const quendril_status status = run_without_gil(module, ctx, call, exposed);
  if (canceller != nullptr) canceller->running = nullptr;
  quendril_set_deadline(ctx, 0);
  return status;
}

PyObject* convert_buffer(PyObject* module, Mode mode, Py_buffer* view, const char* version, const CallOptions& options) {
  quendril_format format = QUENDRIL_FORMAT_20;
  PyObject* result = nullptr;
  if (version == nullptr || parse_format(version, &format)) {
    const CallContext call;
    quendril_ctx* ctx = call.ctx;
    if (ctx == nullptr) {
      PyBuffer_Release(view);
      return nullptr;
    }
    quendril_buffer out{nullptr, 0};
    const void* data = view->buf;
    const auto size = static_cast<size_t>(view->len);
    const quendril_status status = run_with_options(module, ctx, options, [&] {
      switch (mode) {
        case Mode::compress: return quendril_compress(ctx, data, size, format, &out);
        case Mode::decompress: return quendril_decompress(ctx, data, size, &out);
        case Mode::convert: break;
      }
      return quendril_convert(ctx, data, size, format, &out);
    });
    result = take_result(module, ctx, status, &out);
  }
  PyBuffer_Release(view);
  return result;
}

const char* const data_keywords[] = {"data", nullptr};
const char* const decompress_keywords[] = {"data", "max_output", "max_input", "timeout", "cancel", nullptr};
const char* const data_version_keywords[] = {"data", "version", "max_output", "max_input", "timeout", "cancel", nullptr};
const char* const verify_keywords[] = {"original", "result", "max_input", "timeout", "cancel", nullptr};

// The three buffer calls: their arguments as each takes them, then the
// conversion.
PyObject* buffer_call(PyObject* module, PyObject* args, PyObject* kwargs, Mode mode) {
  Py_buffer view;
  const char* version = mode == Mode::compress ? "2.0" : nullptr;
  PyObject *max_output = nullptr, *max_input = nullptr, *timeout = nullptr, *cancel = nullptr;
  const char* format = mode == Mode::compress ? "y*|s$OOOO:compress" : mode == Mode::convert ? "y*s|$OOOO:convert" : "y*|$OOOO:decompress";
  const char* const* keywords = mode == Mode::decompress ? decompress_keywords : data_version_keywords;
  const bool parsed = mode == Mode::decompress
                          ? PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &view,
                                                        &max_output, &max_input, &timeout, &cancel)
                          : PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &view,
                                                        &version, &max_output, &max_input, &timeout, &cancel);
  if (!parsed) return nullptr;
  CallOptions options;
  if (!parse_options(module, max_output, max_input, timeout, cancel, &options)) {
    PyBuffer_Release(&view);
    return nullptr;
  }
  return convert_buffer(module, mode, &view, version, options);
}

PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  return buffer_call(module, args, kwargs, Mode::compress);
}
PyObject* decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  return buffer_call(module, args, kwargs, Mode::decompress);
}
PyObject* convert(PyObject* module, PyObject* args, PyObject* kwargs) {
  return buffer_call(module, args, kwargs, Mode::convert);
}

// The stream forms: the library's callbacks on a Python file object's
// readinto (or read) and write, called with the GIL taken back for the call.
// A Python exception in them stays set and fails the conversion; it is what
// the call raises.
struct FileObjects {
  SignalWatch* watch;
  PyObject* readinto;  // the source's, or null: then read
  PyObject* read;
  PyObject* write;
};

// The bytes that `result` (a bytes-like object) holds, into `buffer` of
// `size` bytes; gives their count, or -1 with an exception set.
long long copy_read_result(PyObject* result, void* buffer, size_t size) {
  Py_buffer view;
  if (PyObject_GetBuffer(result, &view, PyBUF_SIMPLE) < 0) return -1;
  long long got = -1;
  if (static_cast<size_t>(view.len) <= size) {
    std::memcpy(buffer, view.buf, static_cast<size_t>(view.len));
    got = view.len;
  } else {
    PyErr_SetString(PyExc_ValueError, "read() gave more bytes than it was asked for");
  }
  PyBuffer_Release(&view);
  return got;
}

long long read_file_object(void* opaque, void* buffer, size_t size) {
  auto* files = static_cast<FileObjects*>(opaque);
  PyEval_RestoreThread(files->watch->thread);
  long long got = -1;
  if (files->readinto != nullptr) {
    // A view of the library's buffer, let go of before the call returns, so
    // that a file object that keeps it cannot reach the buffer later.
    PyObject* view = PyMemoryView_FromMemory(static_cast<char*>(buffer), static_cast<Py_ssize_t>(size), PyBUF_WRITE);
    PyObject* result = view != nullptr ? PyObject_CallOneArg(files->readinto, view) : nullptr;
    if (view != nullptr) {
      // Released with the file object's exception, if any, set aside.
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);
      PyObject* released = PyObject_CallMethod(view, "release", nullptr);
      if (released == nullptr) PyErr_Clear();
      Py_XDECREF(released);
      PyErr_Restore(type, value, trace);
    }
    Py_XDECREF(view);
    if (result == Py_None) PyErr_SetString(PyExc_BlockingIOError, "readinto() gave None: the file is non-blocking");
    else if (result != nullptr) got = PyLong_AsLongLong(result);
    if (got < -1 || static_cast<unsigned long long>(got + 1) > size + 1) got = -1;
    Py_XDECREF(result);
  } else {
    PyObject* count = PyLong_FromSize_t(size);
    PyObject* result = count != nullptr ? PyObject_CallOneArg(files->read, count) : nullptr;
    Py_XDECREF(count);
    if (result == Py_None) PyErr_SetString(PyExc_BlockingIOError, "read() gave None: the file is non-blocking");
    else if (result != nullptr) got = copy_read_result(result, buffer, size);
    Py_XDECREF(result);
  }
  if (got < 0 && PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_ValueError, "readinto() gave a count out of range");
  files->watch->thread = PyEval_SaveThread();
  return got;
}

// A write of a raw file may take only part of the bytes: it is called again
// for the rest, as BufferedWriter does.
int write_file_object(void* opaque, const void* data, size_t size) {
  auto* files = static_cast<FileObjects*>(opaque);
  PyEval_RestoreThread(files->watch->thread);
  size_t done = 0;
  while (done < size) {
    PyObject* piece = PyBytes_FromStringAndSize(static_cast<const char*>(data) + done, static_cast<Py_ssize_t>(size - done));
    PyObject* result = piece != nullptr ? PyObject_CallOneArg(files->write, piece) : nullptr;
    Py_XDECREF(piece);
    if (result == nullptr) break;
    const long long put = result == Py_None ? static_cast<long long>(size - done) : PyLong_AsLongLong(result);
    Py_DECREF(result);
    if (put <= 0 || static_cast<size_t>(put) > size - done) {
      if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_OSError, "write() took no bytes");
      break;
    }
    done += static_cast<size_t>(put);
  }
  files->watch->thread = PyEval_SaveThread();
  return done == size ? 0 : -1;
}

// What a stream call gives back: the bytes it read past the file's end that
// the source could not take back (none where the source can seek: it is put
// back just after the file).
PyObject* unused_input(quendril_ctx* ctx, PyObject* source) {
  size_t size = 0;
  const void* bytes = quendril_unused_input(ctx, &size);
  if (size > 0) {
    PyObject* seekable = PyObject_CallMethod(source, "seekable", nullptr);
    const int can_seek = seekable != nullptr ? PyObject_IsTrue(seekable) : -1;
    Py_XDECREF(seekable);
    if (can_seek < 0) PyErr_Clear();
    if (can_seek > 0) {
      PyObject* moved = PyObject_CallMethod(source, "seek", "(ni)", -static_cast<Py_ssize_t>(size), 1);
      if (moved == nullptr) return nullptr;
      Py_DECREF(moved);
      size = 0;
    }
  }
  return PyBytes_FromStringAndSize(static_cast<const char*>(bytes), static_cast<Py_ssize_t>(size));
}

// An attribute that may be missing: 1 with *value set, 0 when there is
// none, -1 with an exception set.
int optional_attribute(PyObject* object, const char* name, PyObject** value) {
  *value = PyObject_GetAttrString(object, name);
  if (*value != nullptr) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
}

PyObject* convert_files(PyObject* module, Mode mode, PyObject* source, PyObject* target, const char* version,
                        const CallOptions& options) {
  quendril_format format = QUENDRIL_FORMAT_20;
  if (version != nullptr && !parse_format(version, &format)) return nullptr;
  FileObjects files{nullptr, nullptr, nullptr, nullptr};
  if (optional_attribute(source, "readinto", &files.readinto) < 0) return nullptr;
  if (files.readinto == nullptr && optional_attribute(source, "read", &files.read) <= 0) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_TypeError, "source must be a binary file object (readinto or read)");
    return nullptr;
  }
  if (optional_attribute(target, "write", &files.write) <= 0) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_TypeError, "target must be a binary file object (write)");
    Py_XDECREF(files.readinto);
    Py_XDECREF(files.read);
    return nullptr;
  }
  PyObject* result = nullptr;
  {
    const CallContext call;
    quendril_ctx* ctx = call.ctx;
    if (ctx != nullptr) {
      const quendril_status status = run_with_options(
          module, ctx, options,
          [&] {
            switch (mode) {
              case Mode::compress:
                return quendril_compress_stream(ctx, read_file_object, &files, write_file_object, &files, format);
              case Mode::decompress:
                return quendril_decompress_stream(ctx, read_file_object, &files, write_file_object, &files);
              case Mode::convert: break;
            }
            return quendril_convert_stream(ctx, read_file_object, &files, write_file_object, &files, format);
          },
          &files.watch);
      if (PyErr_Occurred() != nullptr) {
        // The exception of a file object, a signal handler or a canceller.
      } else if (status != QUENDRIL_OK) {
        raise_failure(module, ctx, status);
      } else {
        result = unused_input(ctx, source);
      }
    }
  }
  Py_XDECREF(files.readinto);
  Py_XDECREF(files.read);
  Py_XDECREF(files.write);
  return result;
}

const char* const stream_keywords[] = {"source", "target", "max_output", "max_input", "timeout", "cancel", nullptr};
const char* const stream_version_keywords[] = {"source", "target", "version", "max_output", "max_input", "timeout",
                                               "cancel", nullptr};

PyObject* stream_call(PyObject* module, PyObject* args, PyObject* kwargs, Mode mode) {
  PyObject *source = nullptr, *target = nullptr;
  const char* version = mode == Mode::compress ? "2.0" : nullptr;
  PyObject *max_output = nullptr, *max_input = nullptr, *timeout = nullptr, *cancel = nullptr;
  const bool parsed =
      mode == Mode::decompress
          ? PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOOO:decompress_stream", const_cast<char**>(stream_keywords),
                                        &source, &target, &max_output, &max_input, &timeout, &cancel)
      : mode == Mode::compress
          ? PyArg_ParseTupleAndKeywords(args, kwargs, "OO|s$OOOO:compress_stream",
                                        const_cast<char**>(stream_version_keywords), &source, &target, &version,
                                        &max_output, &max_input, &timeout, &cancel)
          : PyArg_ParseTupleAndKeywords(args, kwargs, "OOs|$OOOO:convert_stream",
                                        const_cast<char**>(stream_version_keywords), &source, &target, &version,
                                        &max_output, &max_input, &timeout, &cancel);
  if (!parsed) return nullptr;
  CallOptions options;
  if (!parse_options(module, max_output, max_input, timeout, cancel, &options)) return nullptr;
  return convert_files(module, mode, source, target, version, options);
}

PyObject* compress_stream(PyObject* module, PyObject* args, PyObject* kwargs) {
  return stream_call(module, args, kwargs, Mode::compress);
}
PyObject* decompress_stream(PyObject* module, PyObject* args, PyObject* kwargs) {
  return stream_call(module, args, kwargs, Mode::decompress);
}
PyObject* convert_stream(PyObject* module, PyObject* args, PyObject* kwargs) {
  return stream_call(module, args, kwargs, Mode::convert);
}

PyObject* verify(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer original;
  Py_buffer result;
  PyObject *max_input = nullptr, *timeout = nullptr, *cancel = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*y*|$OOO:verify", const_cast<char**>(verify_keywords), &original,
                                   &result, &max_input, &timeout, &cancel))
    return nullptr;
  CallOptions options;
  PyObject* answer = nullptr;
  if (parse_options(module, nullptr, max_input, timeout, cancel, &options)) {
    const CallContext call;
    quendril_ctx* ctx = call.ctx;
    if (ctx != nullptr) {
      const quendril_status status = run_with_options(module, ctx, options, [&] {
        return quendril_verify(ctx, original.buf, static_cast<size_t>(original.len), result.buf,
                               static_cast<size_t>(result.len));
      });
      if (PyErr_Occurred() != nullptr) {
        // A signal handler's exception, or a canceller in use.
      } else if (status == QUENDRIL_OK) {
        answer = Py_NewRef(Py_None);
      } else {
        raise_failure(module, ctx, status);
      }
    }
  }
  PyBuffer_Release(&original);
  PyBuffer_Release(&result);
  return answer;
}

const char* const helper_keywords[] = {"use", nullptr};

// The setting stays with the thread and reaches its context at every call.
PyObject* set_helper_thread(PyObject*, PyObject* args, PyObject* kwargs) {
  const char* use = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:set_helper_thread", const_cast<char**>(helper_keywords), &use))
    return nullptr;
  if (std::strcmp(use, "off") == 0) {
    thread_context.helper = QUENDRIL_HELPER_OFF;
  } else if (std::strcmp(use, "when-idle") == 0) {
    thread_context.helper = QUENDRIL_HELPER_WHEN_IDLE;
  } else if (std::strcmp(use, "always") == 0) {
    thread_context.helper = QUENDRIL_HELPER_ALWAYS;
  } else {
    PyErr_Format(PyExc_ValueError, "use must be \"off\", \"when-idle\" or \"always\", not \"%s\"", use);
    return nullptr;
  }
  // "off" ends a helper already started, as the library's setter does.
  if (thread_context.ctx != nullptr && !thread_context.busy) quendril_set_helper_thread(thread_context.ctx, thread_context.helper);
  Py_RETURN_NONE;
}

// The Canceller type.
PyObject* canceller_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!PyArg_ParseTuple(args, ":Canceller") || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_TypeError, "Canceller() takes no arguments");
    return nullptr;
  }
  auto* self = reinterpret_cast<CancellerObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->running = nullptr;
  self->cancelled = 0;
  return reinterpret_cast<PyObject*>(self);
}

void canceller_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* canceller_cancel(PyObject* self, PyObject*) {
  auto* canceller = reinterpret_cast<CancellerObject*>(self);
  canceller->cancelled = 1;
  if (canceller->running != nullptr) quendril_cancel(canceller->running);
  Py_RETURN_NONE;
}

PyObject* canceller_cancelled(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<CancellerObject*>(self)->cancelled);
}

PyMethodDef canceller_methods[] = {
    {"cancel", canceller_cancel, METH_NOARGS,
     "cancel($self, /)\n--\n\nEnd the call running with this canceller, from any thread, and every later\n"
     "call given it: they raise quendril.Error with status QUENDRIL_CANCELLED."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef canceller_getset[] = {
    {"cancelled", canceller_cancelled, nullptr, "Whether cancel() was called.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyDoc_STRVAR(canceller_doc,
             "Canceller()\n--\n\n"
             "Ends conversions from another thread: a call given cancel=canceller raises\n"
             "quendril.Error (status QUENDRIL_CANCELLED, \"cancelled\") soon after\n"
             "canceller.cancel(), and at once when it starts after it. A canceller serves\n"
             "one call at a time (ValueError otherwise) and stays cancelled.");

PyType_Slot canceller_slots[] = {{Py_tp_new, reinterpret_cast<void*>(canceller_new)},
                                 {Py_tp_dealloc, reinterpret_cast<void*>(canceller_dealloc)},
                                 {Py_tp_methods, canceller_methods},
                                 {Py_tp_getset, canceller_getset},
                                 {Py_tp_doc, const_cast<char*>(canceller_doc)},
                                 {0, nullptr}};

PyType_Spec canceller_spec = {"quendril.Canceller", sizeof(CancellerObject), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, canceller_slots};

const char* kind_name(quendril_kind kind) {
  if (kind == QUENDRIL_KIND_GIF) return "gif";
  if (kind == QUENDRIL_KIND_QND_OTHER) return "qnd-other";
  const quendril::FormatVersion* version = quendril::version_of_kind(kind);
  return version != nullptr ? version->kind_name : "unknown";
}

// Six bytes are read: no reason to let go of the GIL.
PyObject* identify(PyObject*, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:identify", const_cast<char**>(data_keywords), &view))
    return nullptr;
  // The kind is worked out before the release, after which view.buf may no longer be read. No
  // context is needed, so this cannot fail for want of one.
  const quendril_kind kind = quendril_identify(view.buf, static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
  return PyUnicode_FromString(kind_name(kind));
}

// convert_file: the file's mode as the module names its conversions.
bool parse_file_mode(const char* text, quendril_mode* mode) {
  if (std::strcmp(text, "compress") == 0) {
    *mode = QUENDRIL_MODE_COMPRESS;
  } else if (std::strcmp(text, "decompress") == 0) {
    *mode = QUENDRIL_MODE_DECOMPRESS;
  } else if (std::strcmp(text, "convert") == 0) {
    *mode = QUENDRIL_MODE_CONVERT;
  } else {
    PyErr_Format(PyExc_ValueError, "mode must be \"compress\", \"decompress\" or \"convert\", not \"%s\"", text);
    return false;
  }
  return true;
}

// A path of the file system's as Python gives it back (str, undecodable
// bytes as surrogates, as os.fsdecode does); None for null.
PyObject* path_text(const char* path) {
  if (path == nullptr) Py_RETURN_NONE;
  return PyUnicode_DecodeFSDefault(path);
}

// The file call's failure: quendril.Error with the console text and the
// output's name (where the call gave it one) beside the status.
PyObject* raise_file_error(PyObject* module, quendril_ctx* ctx, quendril_status status) {
  if (status == QUENDRIL_OUT_OF_MEMORY) return raise_failure(module, ctx, status);
  PyObject* error = new_error(module, status, quendril_message(ctx));
  if (error == nullptr) return nullptr;
  PyObject* console = path_text(quendril_path_report(ctx));
  PyObject* output = path_text(quendril_path_output(ctx));
  if (console != nullptr && output != nullptr && PyObject_SetAttrString(error, "console", console) == 0 &&
      PyObject_SetAttrString(error, "output", output) == 0) {
    PyErr_SetObject(state_of(module)->error, error);
  }
  Py_XDECREF(console);
  Py_XDECREF(output);
  Py_DECREF(error);
  return nullptr;
}

const char* const file_keywords[] = {"path", "mode", "version", "remove", "timeout", "cancel", nullptr};

// One file converted as the program converts it: (the output's path, the
// console text) for the package's ConvertedFile.
PyObject* convert_file(PyObject* module, PyObject* args, PyObject* kwargs) {
  PyObject* path = nullptr;  // bytes, from PyUnicode_FSConverter
  const char* mode_text = "compress";
  const char* version = "2.0";
  int remove = 0;
  PyObject *timeout = nullptr, *cancel = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|ss$pOO:convert_file", const_cast<char**>(file_keywords),
                                   PyUnicode_FSConverter, &path, &mode_text, &version, &remove, &timeout, &cancel))
    return nullptr;
  quendril_mode mode = QUENDRIL_MODE_COMPRESS;
  quendril_format format = QUENDRIL_FORMAT_20;
  CallOptions options;
  PyObject* result = nullptr;
  if (parse_file_mode(mode_text, &mode) && parse_format(version, &format) &&
      parse_options(module, nullptr, nullptr, timeout, cancel, &options)) {
    const CallContext call;
    quendril_ctx* ctx = call.ctx;
    if (ctx != nullptr) {
      const char* name = PyBytes_AS_STRING(path);
      const unsigned flags = remove ? QUENDRIL_REMOVE : 0u;
      const quendril_status status =
          run_with_options(module, ctx, options, [&] { return quendril_convert_path(ctx, name, mode, format, flags); });
      if (PyErr_Occurred() != nullptr) {
        // A handler's exception (KeyboardInterrupt) that cancelled the call.
      } else if (status != QUENDRIL_OK) {
        raise_file_error(module, ctx, status);
      } else {
        result = Py_BuildValue("(NN)", path_text(quendril_path_output(ctx)), path_text(quendril_path_report(ctx)));
      }
    }
  }
  Py_DECREF(path);
  return result;
}

PyDoc_STRVAR(compress_doc,
             "compress($module, /, data, version=\"2.0\", *, max_output=1073741824, max_input=1073741824,\n"
             "         timeout=None, cancel=None)\n--\n\n"
             "Compress the GIF in `data` (any bytes-like object) to the bytes of a QND file\n"
             "of format version \"2.0\" or \"1.1\". A GIF that would not get smaller comes\n"
             "back as a verbatim copy of itself (a stored copy), as with the program. Bytes\n"
             "after the GIF's trailer are dropped. The result is at most `max_output` bytes\n"
             "(1 GiB unless given; None or 0: no limit), else quendril.Error with status\n"
             "QUENDRIL_OUTPUT_LIMIT; `data` of more than `max_input` bytes (the same\n"
             "way) raises it with QUENDRIL_INPUT_LIMIT. A call that runs longer than\n"
             "`timeout` seconds, or whose `cancel` (a quendril.Canceller) is cancelled,\n"
             "raises it with QUENDRIL_CANCELLED. Out of memory raises MemoryError.\n"
             "Raises quendril.Error when `data` is not a GIF that\n"
             "the program can compress (with the program's message), ValueError for\n"
             "another version, TypeError when `data` is not bytes-like. Ctrl-C interrupts\n"
             "it with KeyboardInterrupt.");

PyDoc_STRVAR(decompress_doc,
             "decompress($module, /, data, *, max_output=1073741824, max_input=1073741824, timeout=None,\n"
             "           cancel=None)\n--\n\n"
             "Restore the GIF from the QND file in `data`, of either version; a stored\n"
             "copy comes back as it is. The result is at most `max_output` bytes (1 GiB\n"
             "unless given; None or 0: no limit), else quendril.Error with status\n"
             "QUENDRIL_OUTPUT_LIMIT: a damaged QND can claim far more than its size.\n"
             "`max_input`, `timeout` and `cancel` as for compress.\n"
             "Raises quendril.Error for damaged or cut data.");

PyDoc_STRVAR(convert_doc,
             "convert($module, /, data, version, *, max_output=1073741824, max_input=1073741824,\n"
             "        timeout=None, cancel=None)\n--\n\n"
             "Convert the QND file in `data` to format version \"1.1\" or \"2.0\", as the\n"
             "program's -C1.1 and -C2.0 do; the keywords as for decompress. Raises\n"
             "quendril.Error (status QUENDRIL_WRONG_KIND) for a QND of that version\n"
             "already.");

PyDoc_STRVAR(verify_doc,
             "verify($module, /, original, result, *, max_input=1073741824, timeout=None, cancel=None)\n--\n\n"
             "The check the program makes with -R before it removes a file, for any two\n"
             "of GIF, stored copy and QND: return when both hold the same screen, maps,\n"
             "blocks, image descriptors and pixels (a GIF and the GIF restored from its\n"
             "QND among them, whose LZW data differ). Raises quendril.Error with status\n"
             "QUENDRIL_CHECK_FAILED when they differ, or the decoding error of either. It\n"
             "returns nothing, so it takes no max_output; `max_input` bounds each of the\n"
             "two, and `timeout` and `cancel` are as for compress.");

PyDoc_STRVAR(identify_doc,
             "identify($module, /, data)\n--\n\n"
             "What `data` holds, by its first six bytes as the program judges a file:\n"
             "\"gif\" (a stored copy is a GIF too), \"qnd-2.0\", \"qnd-1.1\", \"qnd-other\" (a\n"
             "QND of an unknown version) or \"unknown\". Never raises for any bytes.");

PyDoc_STRVAR(set_helper_thread_doc,
             "set_helper_thread($module, /, use)\n--\n\n"
             "Whether the calling thread's conversions run the LZW side of a large image\n"
             "(65536 pixels or more) on a helper thread of their own: \"when-idle\" (the\n"
             "default) when a processor of the machine is idle, \"always\" whatever the\n"
             "load, \"off\" never (which also ends a helper already started). The bytes\n"
             "are the same in every case. The setting belongs to the calling thread.\n"
             "Raises ValueError for another value.");

PyDoc_STRVAR(compress_stream_doc,
             "compress_stream($module, /, source, target, version=\"2.0\", *, max_output=1073741824,\n"
             "                max_input=1073741824, timeout=None, cancel=None)\n--\n\n"
             "compress() from a binary file object to another: `source` is read with\n"
             "readinto() (or read() where it has none) to its end, and the result goes to\n"
             "`target`.write() once the whole GIF has been read. The bytes are those of\n"
             "compress(). Returns b\"\" (the bytes read past the file, see\n"
             "decompress_stream). An exception of the file objects is what the call\n"
             "raises; the keywords are those of compress.");

PyDoc_STRVAR(decompress_stream_doc,
             "decompress_stream($module, /, source, target, *, max_output=1073741824,\n"
             "                  max_input=1073741824, timeout=None, cancel=None)\n--\n\n"
             "decompress() from a binary file object to another, streaming: the GIF is\n"
             "written to `target` as it is made (after a failure `target` may hold part\n"
             "of it). `source` is read up to the QND file's end and a little past it;\n"
             "where it can seek, it is put back just after the file, and the call returns\n"
             "b\"\"; where it cannot (a pipe, a socket), the call returns the bytes it read\n"
             "past the file's end (up to 16 KiB), the start of what follows. A stored copy\n"
             "takes the whole of `source`. The keywords are those of decompress.");

PyDoc_STRVAR(convert_stream_doc,
             "convert_stream($module, /, source, target, version, *, max_output=1073741824,\n"
             "               max_input=1073741824, timeout=None, cancel=None)\n--\n\n"
             "convert() from a binary file object to another, as decompress_stream reads\n"
             "and writes them.");

template <typename Function>
PyCFunction as_method(Function function) {
  // The documented way to give a function taking keywords to the method table.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef module_methods[] = {
    {"compress", as_method(compress), METH_VARARGS | METH_KEYWORDS, compress_doc},
    {"decompress", as_method(decompress), METH_VARARGS | METH_KEYWORDS, decompress_doc},
    {"convert", as_method(convert), METH_VARARGS | METH_KEYWORDS, convert_doc},
    {"verify", as_method(verify), METH_VARARGS | METH_KEYWORDS, verify_doc},
    {"identify", as_method(identify), METH_VARARGS | METH_KEYWORDS, identify_doc},
    {"set_helper_thread", as_method(set_helper_thread), METH_VARARGS | METH_KEYWORDS, set_helper_thread_doc},
    {"compress_stream", as_method(compress_stream), METH_VARARGS | METH_KEYWORDS, compress_stream_doc},
    {"decompress_stream", as_method(decompress_stream), METH_VARARGS | METH_KEYWORDS, decompress_stream_doc},
    {"convert_stream", as_method(convert_stream), METH_VARARGS | METH_KEYWORDS, convert_stream_doc},
    {"_convert_file", as_method(convert_file), METH_VARARGS | METH_KEYWORDS,
     "The file call behind quendril.convert_file, which says what it does."},
    {nullptr, nullptr, 0, nullptr}};

PyDoc_STRVAR(error_doc,
             "A conversion failed. str(error) is the program's message for the file, such as\n"
             "\"image size out of range (4000x300)\"; error.status is the name of the\n"
             "library's status, such as \"QUENDRIL_IMAGE_SIZE\" (None for an Error made\n"
             "by hand). After convert_file, error.console is the program's console text\n"
             "for the file and error.output the path its output got, if it got one\n"
             "(\"completed, ..., but unable to remove pic.gif\"); None otherwise.");

// The thread that runs Python's signal handlers: the interpreter's main one.
bool find_main_thread(ModuleState* state) {
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main = threading != nullptr ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject* ident = main != nullptr ? PyObject_GetAttrString(main, "ident") : nullptr;
  if (ident != nullptr) state->main_thread = PyLong_AsUnsignedLong(ident);
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  return ident != nullptr && PyErr_Occurred() == nullptr;
}

// The versions' names and the kinds of their files, oldest first, for the
// package's annotations (quendril.Version, quendril.Kind).
int add_version_names(PyObject* module) {
  const quendril::FormatVersion* versions[MOST_VERSIONS];
  const std::int32_t count = versions_oldest_first(versions, MOST_VERSIONS);
  PyObject* names = PyTuple_New(count);
  PyObject* kinds = PyTuple_New(count);
  bool made = names != nullptr && kinds != nullptr;
  for (std::int32_t i = 0; made && i < count; ++i) {
    PyObject* name = PyUnicode_FromString(versions[i]->name);
    PyObject* kind = PyUnicode_FromString(versions[i]->kind_name);
    if (name != nullptr) PyTuple_SET_ITEM(names, i, name);
    if (kind != nullptr) PyTuple_SET_ITEM(kinds, i, kind);
    made = name != nullptr && kind != nullptr;
  }
  made = made && PyModule_AddObjectRef(module, "_VERSIONS", names) == 0 &&
         PyModule_AddObjectRef(module, "_VERSION_KINDS", kinds) == 0;
  Py_XDECREF(names);
  Py_XDECREF(kinds);
  return made ? 0 : -1;
}

int module_exec(PyObject* module) {
  ModuleState* state = state_of(module);
  if (!find_main_thread(state)) return -1;
  // Every Error has a status, None unless a conversion raised it, and the
  // file call's console text and output, None unless it raised it.
  PyObject* attributes = Py_BuildValue("{sOsOsO}", "status", Py_None, "console", Py_None, "output", Py_None);
  if (attributes == nullptr) return -1;
  state->error = PyErr_NewExceptionWithDoc("quendril.Error", error_doc, nullptr, attributes);
  Py_DECREF(attributes);
  if (state->error == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "Error", state->error) < 0) return -1;
  if (add_version_names(module) < 0) return -1;
  state->canceller_type = PyType_FromModuleAndSpec(module, &canceller_spec, nullptr);
  if (state->canceller_type == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "Canceller", state->canceller_type) < 0) return -1;
  return PyModule_AddStringConstant(module, "__version__", quendril_version_string());
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module)->error);
  Py_VISIT(state_of(module)->canceller_type);
  return 0;
}

int module_clear(PyObject* module) {
  Py_CLEAR(state_of(module)->error);
  Py_CLEAR(state_of(module)->canceller_type);
  return 0;
}

// Drops the reference also when the module goes away without the collector having cleared it.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

PyDoc_STRVAR(module_doc, "The QUENDRIL library's conversions; import them from the package quendril.");

// A state size of zero or more is required for initialisation through slots, and gives each module
// object its own ModuleState.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "quendril._quendril", module_doc, sizeof(ModuleState), module_methods, module_slots,
    module_traverse,       module_clear,         module_free};

}  // namespace

// Returns the definition, not a module: the import machinery makes the module from it and then
// runs module_exec. The name after PyInit_ must match the last part of the module's name.
PyMODINIT_FUNC PyInit__quendril(void) { return PyModuleDef_Init(&module_definition); }
