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
  unsigned long main_thread;
};

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// The calling thread's context. Its coding records (about 350 KB) are made
// once per thread instead of once per call, which small files would feel.
struct ThreadContext {
  quendril_ctx* ctx = nullptr;
  bool busy = false;  // a call of this thread's runs on it
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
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
    if (ctx == nullptr) PyErr_NoMemory();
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

// Raises quendril.Error with the library's message and the status's name.
PyObject* raise_error(PyObject* module, quendril_status status, const char* message) {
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
  PyErr_SetObject(type, error);
  Py_DECREF(error);
  return nullptr;
}

PyObject* raise_failure(PyObject* module, quendril_ctx* ctx, quendril_status status) {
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
quendril_status run_without_gil(PyObject* module, quendril_ctx* ctx, Call call) {
  const bool main_thread = PyThread_get_thread_ident() == state_of(module)->main_thread;
  SignalWatch watch{ctx, nullptr, now_ns()};
  quendril_set_progress(ctx, main_thread ? look_for_signals : nullptr, &watch);
  watch.thread = PyEval_SaveThread();
  const quendril_status status = call();
  PyEval_RestoreThread(watch.thread);
  quendril_set_progress(ctx, nullptr, nullptr);
  return status;
}

// The conversions that take one buffer and perhaps a format.
enum class Mode { compress, decompress, convert };

// max_output: None for no limit (but the address space), else a count of
// bytes; the default is the library's.
bool parse_output_limit(PyObject* given, size_t* limit) {
  *limit = QUENDRIL_DEFAULT_OUTPUT_LIMIT;
  if (given == nullptr) return true;
  if (given == Py_None) {
    *limit = static_cast<size_t>(PY_SSIZE_T_MAX);
    return true;
  }
  const Py_ssize_t value = PyNumber_AsSsize_t(given, PyExc_OverflowError);
  if (value == -1 && PyErr_Occurred() != nullptr) return false;
  if (value < 0) {
    PyErr_SetString(PyExc_ValueError, "max_output must not be negative");
    return false;
  }
  *limit = static_cast<size_t>(value);
  return true;
}

PyObject* convert_buffer(PyObject* module, Mode mode, Py_buffer* view, const char* version, PyObject* max_output) {
  quendril_format format = QUENDRIL_FORMAT_20;
  PyObject* result = nullptr;
  size_t limit = 0;
  if ((version == nullptr || parse_format(version, &format)) && parse_output_limit(max_output, &limit)) {
    const CallContext call;
    quendril_ctx* ctx = call.ctx;
    if (ctx == nullptr) {
      PyBuffer_Release(view);
      return nullptr;
    }
    quendril_buffer out{nullptr, 0};
    quendril_set_output_limit(ctx, limit);
    const void* data = view->buf;
    const auto size = static_cast<size_t>(view->len);
    const quendril_status status = run_without_gil(module, ctx, [&] {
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
const char* const decompress_keywords[] = {"data", "max_output", nullptr};
const char* const data_version_keywords[] = {"data", "version", "max_output", nullptr};
const char* const verify_keywords[] = {"original", "result", nullptr};

PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  const char* version = "2.0";
  PyObject* max_output = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|s$O:compress", const_cast<char**>(data_version_keywords), &view,
                                   &version, &max_output))
    return nullptr;
  return convert_buffer(module, Mode::compress, &view, version, max_output);
}

PyObject* decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  PyObject* max_output = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$O:decompress", const_cast<char**>(decompress_keywords), &view,
                                   &max_output))
    return nullptr;
  return convert_buffer(module, Mode::decompress, &view, nullptr, max_output);
}

PyObject* convert(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  const char* version = nullptr;
  PyObject* max_output = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*s|$O:convert", const_cast<char**>(data_version_keywords), &view,
                                   &version, &max_output))
    return nullptr;
  return convert_buffer(module, Mode::convert, &view, version, max_output);
}

PyObject* verify(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer original;
  Py_buffer result;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*y*:verify", const_cast<char**>(verify_keywords), &original,
                                   &result))
    return nullptr;
  const CallContext call;
  quendril_ctx* ctx = call.ctx;
  PyObject* answer = nullptr;
  if (ctx != nullptr) {
    const quendril_status status = run_without_gil(module, ctx, [&] {
      return quendril_verify(ctx, original.buf, static_cast<size_t>(original.len), result.buf,
                             static_cast<size_t>(result.len));
    });
    if (PyErr_Occurred() != nullptr) {
      // A signal handler's exception.
    } else if (status == QUENDRIL_OK) {
      answer = Py_NewRef(Py_None);
    } else {
      raise_failure(module, ctx, status);
    }
  }
  PyBuffer_Release(&original);
  PyBuffer_Release(&result);
  return answer;
}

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
  const quendril_kind kind = quendril_identify(view.buf, static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
  return PyUnicode_FromString(kind_name(kind));
}

PyDoc_STRVAR(compress_doc,
             "compress($module, /, data, version=\"2.0\", *, max_output=1073741824)\n--\n\n"
             "Compress the GIF in `data` (any bytes-like object) to the bytes of a QND file\n"
             "of format version \"2.0\" or \"1.1\". A GIF that would not get smaller comes\n"
             "back as a verbatim copy of itself (a stored copy), as with the program. Bytes\n"
             "after the GIF's trailer are dropped. The result is at most `max_output` bytes\n"
             "(1 GiB unless given; None: no limit), else quendril.Error with status\n"
             "QUENDRIL_OUTPUT_LIMIT. Raises quendril.Error when `data` is not a GIF that\n"
             "the program can compress (with the program's message), ValueError for\n"
             "another version, TypeError when `data` is not bytes-like. Ctrl-C interrupts\n"
             "it with KeyboardInterrupt.");

PyDoc_STRVAR(decompress_doc,
             "decompress($module, /, data, *, max_output=1073741824)\n--\n\n"
             "Restore the GIF from the QND file in `data`, of either version; a stored\n"
             "copy comes back as it is. The result is at most `max_output` bytes (1 GiB\n"
             "unless given; None: no limit), else quendril.Error with status\n"
             "QUENDRIL_OUTPUT_LIMIT: a damaged QND can claim far more than its size.\n"
             "Raises quendril.Error for damaged or cut data.");

PyDoc_STRVAR(convert_doc,
             "convert($module, /, data, version, *, max_output=1073741824)\n--\n\n"
             "Convert the QND file in `data` to format version \"1.1\" or \"2.0\", as the\n"
             "program's -C1.1 and -C2.0 do; `max_output` as for decompress. Raises\n"
             "quendril.Error (status QUENDRIL_WRONG_KIND) for a QND of that version\n"
             "already.");

PyDoc_STRVAR(verify_doc,
             "verify($module, /, original, result)\n--\n\n"
             "The check the program makes with -R before it removes a file, for any two\n"
             "of GIF, stored copy and QND: return when both hold the same screen, maps,\n"
             "blocks, image descriptors and pixels (a GIF and the GIF restored from its\n"
             "QND among them, whose LZW data differ). Raises quendril.Error with status\n"
             "QUENDRIL_CHECK_FAILED when they differ, or the decoding error of either. It\n"
             "returns nothing, so it takes no max_output.");

PyDoc_STRVAR(identify_doc,
             "identify($module, /, data)\n--\n\n"
             "What `data` holds, by its first six bytes as the program judges a file:\n"
             "\"gif\" (a stored copy is a GIF too), \"qnd-2.0\", \"qnd-1.1\", \"qnd-other\" (a\n"
             "QND of an unknown version) or \"unknown\". Never raises for any bytes.");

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
    {nullptr, nullptr, 0, nullptr}};

PyDoc_STRVAR(error_doc,
             "A conversion failed. str(error) is the program's message for the file, such as\n"
             "\"image size out of range (4000x300)\"; error.status is the name of the\n"
             "library's status, such as \"QUENDRIL_IMAGE_SIZE\" (None for an Error made\n"
             "by hand).");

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
  // Every Error has a status, None unless a conversion raised it.
  PyObject* attributes = Py_BuildValue("{sO}", "status", Py_None);
  if (attributes == nullptr) return -1;
  state->error = PyErr_NewExceptionWithDoc("quendril.Error", error_doc, nullptr, attributes);
  Py_DECREF(attributes);
  if (state->error == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "Error", state->error) < 0) return -1;
  if (add_version_names(module) < 0) return -1;
  return PyModule_AddStringConstant(module, "__version__", quendril_version_string());
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module)->error);
  return 0;
}

int module_clear(PyObject* module) {
  Py_CLEAR(state_of(module)->error);
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(module_exec)}, {0, nullptr}};

PyDoc_STRVAR(module_doc, "The QUENDRIL library's conversions; import them from the package quendril.");

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "quendril._quendril", module_doc, sizeof(ModuleState), module_methods, module_slots,
    module_traverse,       module_clear,         module_free};

}  // namespace

PyMODINIT_FUNC PyInit__quendril(void) { return PyModuleDef_Init(&module_definition); }
