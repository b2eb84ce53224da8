// quendril._quendril: the library's conversions for Python, on any object
// that offers a contiguous buffer (bytes, bytearray, memoryview, mmap,
// array). The input is read in place, never copied; the result is copied
// once, from the library's buffer into a new bytes object.
//
// Each conversion runs without the GIL on a context of the calling thread's
// own, made at its first call and kept until the thread ends, so threads
// convert at once and none waits for another's context.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

#include "quendril.h"

namespace {

// What the module keeps: its exception type.
struct ModuleState {
  // A strong reference, set by module_exec and dropped by module_clear; each module object has its
  // own.
  PyObject* error;
};

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// The calling thread's context. Its coding records (about 1 MB) are made
// once per thread instead of once per call, which small files would feel.
struct ThreadContext {
  // Null until the thread's first conversion or check, or after a failed creation.
  quendril_ctx* ctx = nullptr;
  ThreadContext() = default;
  // Not copyable, since two holders would free the same context twice.
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  // Runs as the thread ends. A thread that never converted still holds null, which quendril_free
  // accepts.
  ~ThreadContext() { quendril_free(ctx); }
};

thread_local ThreadContext thread_context;

quendril_ctx* context_of_thread() {
  // A failed creation leaves the pointer null, so the thread's next call tries again. The caller
  // gets null with MemoryError set and has only to return.
  if (thread_context.ctx == nullptr) thread_context.ctx = quendril_create();
  if (thread_context.ctx == nullptr) PyErr_NoMemory();
  return thread_context.ctx;
}

// Raises quendril.Error with the library's message and the status's name.
PyObject* raise_error(PyObject* module, quendril_status status, const char* message) {
  // The instance is built by hand, not by PyErr_SetString, because it must carry its status
  // attribute before it is raised. The result is null on every path, so a caller can return it
  // directly.
  PyObject* type = state_of(module)->error;
  // With "replace", bytes that are not valid UTF-8 become replacement characters instead of a
  // decoding error that would hide the library's failure.
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  PyObject* error = text != nullptr ? PyObject_CallOneArg(type, text) : nullptr;
  Py_XDECREF(text);
  // Python has already set an exception here, from the decoding or from the constructor call.
  if (error == nullptr) return nullptr;
  PyObject* name = PyUnicode_FromString(quendril_status_name(status));
  // Setting the attribute does not take over our reference to name, so both paths release it.
  if (name == nullptr || PyObject_SetAttrString(error, "status", name) < 0) {
    Py_XDECREF(name);
    Py_DECREF(error);
    return nullptr;
  }
  Py_DECREF(name);
  // PyErr_SetObject takes references of its own, so ours to the error is dropped afterwards.
  PyErr_SetObject(type, error);
  Py_DECREF(error);
  return nullptr;
}

// Must come before the next call on ctx, which ends the life of the message. The context is the
// thread's own, so another thread's conversion cannot replace the text meanwhile.
PyObject* raise_failure(PyObject* module, quendril_ctx* ctx, quendril_status status) {
  return raise_error(module, status, quendril_message(ctx));
}

// "1.1" or "2.0", as the program's -1.1 and -C2.0 name them.
bool parse_format(const char* version, quendril_format* format) {
  // The match is exact: "2" or "2.00" raises ValueError and leaves *format as it was.
  if (std::strcmp(version, "2.0") == 0) {
    *format = QUENDRIL_FORMAT_20;
    return true;
  }
  if (std::strcmp(version, "1.1") == 0) {
    *format = QUENDRIL_FORMAT_11;
    return true;
  }
  PyErr_Format(PyExc_ValueError, "version must be \"1.1\" or \"2.0\", not \"%s\"", version);
  return false;
}

// The result of a conversion: a new bytes object, or the exception.
PyObject* take_result(PyObject* module, quendril_ctx* ctx, quendril_status status, quendril_buffer* out) {
  // A failed call owns no output, so there is nothing to free on this path.
  if (status != QUENDRIL_OK) return raise_failure(module, ctx, status);
  // The size fits Py_ssize_t even where that has 32 bits: the module leaves the output limit at
  // its default of 2^30 bytes, below the maximum of 2^31 - 1.
  PyObject* result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out->data),
                                               static_cast<Py_ssize_t>(out->size));
  // Freed whether or not the bytes object could be made; if not, result is null and Python's
  // exception is set.
  quendril_buffer_free(out);
  return result;
}

// The conversions that take one buffer and perhaps a format, run without
// the GIL.
enum class Mode { compress, decompress, convert };

// No Python object or API may be touched between the two macros. The caller keeps the Py_buffer
// until this returns, which keeps the memory at view.buf in place while other threads run.
quendril_status run_without_gil(Mode mode, quendril_ctx* ctx, const Py_buffer& view, quendril_format format,
                                quendril_buffer* out) {
  quendril_status status = QUENDRIL_OK;
  // The macros open and close a block of their own, so status is declared before it to outlive it.
  Py_BEGIN_ALLOW_THREADS
  switch (mode) {
    case Mode::compress: status = quendril_compress(ctx, view.buf, static_cast<size_t>(view.len), format, out); break;
    case Mode::decompress: status = quendril_decompress(ctx, view.buf, static_cast<size_t>(view.len), out); break;
    case Mode::convert: status = quendril_convert(ctx, view.buf, static_cast<size_t>(view.len), format, out); break;
  }
  Py_END_ALLOW_THREADS
  return status;
}

// Takes over the caller's filled view and releases it on every path, so the wrappers return
// straight after this call. A null version means that the mode takes no format.
PyObject* convert_buffer(PyObject* module, Mode mode, Py_buffer* view, const char* version) {
  quendril_format format = QUENDRIL_FORMAT_20;
  quendril_ctx* ctx = nullptr;
  PyObject* result = nullptr;
  // The order matters: an unknown version raises before any context is made, and each failing step
  // has set its exception, so result can stay null.
  if ((version == nullptr || parse_format(version, &format)) && (ctx = context_of_thread()) != nullptr) {
    quendril_buffer out{nullptr, 0};
    const quendril_status status = run_without_gil(mode, ctx, *view, format, &out);
    result = take_result(module, ctx, status, &out);
  }
  // Only now may the exporter move or resize its memory, as the conversion has finished reading
  // it.
  PyBuffer_Release(view);
  return result;
}

// Keyword names in the order of the positional arguments, each list ended by null as the parser
// needs. They must agree with the format strings and with the signatures in the docstrings.
const char* const data_keywords[] = {"data", nullptr};
const char* const data_version_keywords[] = {"data", "version", nullptr};
const char* const verify_keywords[] = {"original", "result", nullptr};

PyObject* compress(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  const char* version = "2.0";
  // In the format, "y*" fills the view from a contiguous bytes-like object, and "|" makes the
  // version optional, so "2.0" stays when it is left out. When parsing fails, the parser has
  // released any view it had filled, so a plain return leaks nothing.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|s:compress", const_cast<char**>(data_version_keywords), &view,
                                   &version))
    return nullptr;
  return convert_buffer(module, Mode::compress, &view, version);
}

PyObject* decompress(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:decompress", const_cast<char**>(data_keywords), &view))
    return nullptr;
  // The null version skips parse_format; the format that convert_buffer then passes along is not
  // used for this mode.
  return convert_buffer(module, Mode::decompress, &view, nullptr);
}

PyObject* convert(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer view;
  const char* version = nullptr;
  // Without "|" the version is required, so the null above never reaches convert_buffer, which
  // would take it as no version given and convert to 2.0.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*s:convert", const_cast<char**>(data_version_keywords), &view,
                                   &version))
    return nullptr;
  return convert_buffer(module, Mode::convert, &view, version);
}

PyObject* verify(PyObject* module, PyObject* args, PyObject* kwargs) {
  Py_buffer original;
  Py_buffer result;
  // If the second argument is refused, the parser itself releases the view of the first.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*y*:verify", const_cast<char**>(verify_keywords), &original,
                                   &result))
    return nullptr;
  quendril_ctx* ctx = context_of_thread();
  PyObject* answer = nullptr;
  if (ctx != nullptr) {
    quendril_status status = QUENDRIL_OK;
    Py_BEGIN_ALLOW_THREADS
    status = quendril_verify(ctx, original.buf, static_cast<size_t>(original.len), result.buf,
                             static_cast<size_t>(result.len));
    Py_END_ALLOW_THREADS
    if (status == QUENDRIL_OK) {
      // Success is None, returned as a new reference; a mismatch is an exception, not False.
      answer = Py_NewRef(Py_None);
    } else {
      // The null that this returns can be ignored, because answer is null already.
      raise_failure(module, ctx, status);
    }
  }
  // Both views are held through the check and released even when no context could be made.
  PyBuffer_Release(&original);
  PyBuffer_Release(&result);
  return answer;
}

// These texts are what Python callers compare with, and identify_doc lists them, so the two change
// together. A value outside the enumeration also gives "unknown".
const char* kind_name(quendril_kind kind) {
  switch (kind) {
    case QUENDRIL_KIND_GIF: return "gif";
    case QUENDRIL_KIND_QND_11: return "qnd-1.1";
    case QUENDRIL_KIND_QND_20: return "qnd-2.0";
    case QUENDRIL_KIND_QND_OTHER: return "qnd-other";
    case QUENDRIL_KIND_UNKNOWN: break;
  }
  return "unknown";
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

// Python splits the first line, up to the "--", from the text and offers it as the function's
// signature to help() and inspect. It has to be kept in step with the parsing format and the
// keyword list.
PyDoc_STRVAR(compress_doc,
             "compress($module, /, data, version=\"2.0\")\n--\n\n"
             "Compress the GIF in `data` (any bytes-like object) to the bytes of a QND file\n"
             "of format version \"2.0\" or \"1.1\". A GIF that would not get smaller comes\n"
             "back as a verbatim copy of itself (a stored copy), as with the program. Bytes\n"
             "after the GIF's trailer are dropped. Raises quendril.Error when `data` is not\n"
             "a GIF that the program can compress (with the program's message), ValueError\n"
             "for another version, TypeError when `data` is not bytes-like.");

PyDoc_STRVAR(decompress_doc,
             "decompress($module, /, data)\n--\n\n"
             "Restore the GIF from the QND file in `data`, of either version; a stored\n"
             "copy comes back as it is. Raises quendril.Error for damaged or cut data.");

PyDoc_STRVAR(convert_doc,
             "convert($module, /, data, version)\n--\n\n"
             "Convert the QND file in `data` to format version \"1.1\" or \"2.0\", as the\n"
             "program's -C1.1 and -C2.0 do. Raises quendril.Error (status\n"
             "QUENDRIL_WRONG_KIND) for a QND of that version already.");

PyDoc_STRVAR(verify_doc,
             "verify($module, /, original, result)\n--\n\n"
             "The check the program makes with -R before it removes a file: return when\n"
             "`result`, made by compress, decompress or convert from `original`, holds the\n"
             "same images, descriptors, maps and blocks. Raises quendril.Error with status\n"
             "QUENDRIL_CHECK_FAILED when it does not, or the decoding error of either.");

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

// METH_KEYWORDS makes Python call each entry with three arguments, which is what the functions
// cast by as_method take; without the flag the call would not match them.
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
             "library's status, such as \"QUENDRIL_IMAGE_SIZE\".");

// Runs when a module object is executed on import; -1 with an exception set makes the import fail.
int module_exec(PyObject* module) {
  ModuleState* state = state_of(module);
  state->error = PyErr_NewExceptionWithDoc("quendril.Error", error_doc, nullptr, nullptr);
  if (state->error == nullptr) return -1;
  // Adds a reference for the module's attribute and leaves the state's own, so raise_error still
  // finds the type if Python code deletes or replaces Error.
  if (PyModule_AddObjectRef(module, "Error", state->error) < 0) return -1;
  return PyModule_AddStringConstant(module, "__version__", quendril_version_string());
}

// Shows the collector the reference held in the state, which it could not otherwise find when the
// module and the type are part of a cycle.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module)->error);
  return 0;
}

int module_clear(PyObject* module) {
  // Py_CLEAR nulls the field before dropping the reference, so a second run from module_free does
  // nothing.
  Py_CLEAR(state_of(module)->error);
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
