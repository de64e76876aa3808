/* The dnc package's extension module: the C interface of include/dnc/dnc.h
 * for Python, and nothing more; the package's own module (dnc/__init__.py)
 * checks the arguments and shapes the results.
 *
 * Inputs are read in place through the buffer protocol (anything
 * contiguous); outputs are written straight into a bytes object of the
 * call's bound, shrunk afterwards. The interpreter's lock is released
 * during every call into the library that does work, and taken again only
 * on the calling thread: salvage faults are collected in C, and a reader's
 * read callback, which runs on the calling thread, takes the lock back for
 * the file's readinto(). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dnc/dnc.h"

/* The package's exceptions, from dnc._errors. */
static PyObject* Error;
static PyObject* KeyNotFoundError;
static PyObject* WrongKeyError;

/* ---- Arguments and results ---- */

/* An optional position: None for 0. */
static PyObject* position(uint64_t value) {
  if (value == 0) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(value);
}

/* A dnc.Error (or its subclass for the code) for a fault, not raised. */
static PyObject* fault_object(const dnc_status* s) {
  PyObject* type = s->code == DNC_KEY_NOT_FOUND ? KeyNotFoundError
                   : s->code == DNC_WRONG_KEY   ? WrongKeyError
                                                : Error;
  return PyObject_CallFunction(type, "sNNN", s->message, position(s->line),
                               position(s->column), position(s->token));
}

/* Raises what a status that is not DNC_OK says; returns NULL. */
static PyObject* raise_status(const dnc_status* s) {
  switch (s->code) {
    case DNC_OUT_OF_MEMORY:
      return PyErr_NoMemory();
    case DNC_READ_FAILED:
    case DNC_WRITE_FAILED:
      /* The package gives the library what it asks for: misuse. */
      PyErr_SetString(PyExc_SystemError, s->message);
      return NULL;
    default: {
      PyObject* fault = fault_object(s);
      if (fault != NULL) {
        PyErr_SetObject((PyObject*)Py_TYPE(fault), fault);
        Py_DECREF(fault);
      }
      return NULL;
    }
  }
}

/* A key as an int from 0 to 2^32 - 1 (the package has made negative keys
 * their two's complement). */
static int key_value(PyObject* key, uint32_t* out) {
  if (!PyLong_Check(key)) {
    PyErr_Format(PyExc_TypeError, "the key must be an int, not %.100s",
                 Py_TYPE(key)->tp_name);
    return 0;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(key);
  if ((value == (unsigned long long)-1 && PyErr_Occurred()) ||
      value > UINT32_MAX) {
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError, "the key must be from 0 to 4294967295");
    return 0;
  }
  *out = (uint32_t)value;
  return 1;
}

/* A key to decode with: None to find it from the cipher text. */
static int key_argument(PyObject* key, dnc_decode_options* options) {
  if (key == Py_None) return 1;
  if (!key_value(key, &options->key)) return 0;
  options->key_given = 1;
  return 1;
}

/* The exception being raised, normalized, with its traceback; cleared. */
static PyObject* fetch_exception(void) {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (value != NULL && trace != NULL) PyException_SetTraceback(value, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  return value;
#endif
}

static int threads_argument(Py_ssize_t threads, unsigned* out) {
  if (threads < 0 || (size_t)threads > UINT_MAX) {
    PyErr_SetString(PyExc_ValueError, "threads must be 0 or more");
    return 0;
  }
  *out = (unsigned)threads;
  return 1;
}

/* A bytes object of size bytes to write into, or NULL with an exception;
 * a bound of 0 means that the input is too large for one call. */
static PyObject* output(size_t size) {
  if (size == 0 || size > PY_SSIZE_T_MAX) {
    PyErr_SetString(PyExc_OverflowError, "the input is too large for one call");
    return NULL;
  }
  return PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
}

/* Shrinks *out to size bytes; NULL (with *out released) if that failed. */
static PyObject* shrink(PyObject** out, size_t size) {
  if (_PyBytes_Resize(out, (Py_ssize_t)size) != 0) return NULL;
  return *out;
}

/* ---- Whole buffers ---- */

PyDoc_STRVAR(encrypt_doc,
             "encrypt(data, key, threads) -> bytes\n\n"
             "The cipher text of data under key (0 to 2**32 - 1).");

static PyObject* encrypt(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer text;
  PyObject* key_in;
  Py_ssize_t threads_in;
  uint32_t key;
  unsigned threads;
  if (!PyArg_ParseTuple(args, "y*On:encrypt", &text, &key_in, &threads_in)) {
    return NULL;
  }
  PyObject* out = NULL;
  if (key_value(key_in, &key) && threads_argument(threads_in, &threads) &&
      (out = output(dnc_encrypt_bound((size_t)text.len))) != NULL) {
    dnc_status s;
    size_t size = 0;
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = dnc_encrypt(text.buf, (size_t)text.len, key, threads,
                       PyBytes_AS_STRING(out), (size_t)PyBytes_GET_SIZE(out),
                       &size, &s);
    Py_END_ALLOW_THREADS
    if (code != DNC_OK) {
      Py_CLEAR(out);
      raise_status(&s);
    } else {
      out = shrink(&out, size);
    }
  }
  PyBuffer_Release(&text);
  return out;
}

PyDoc_STRVAR(decrypt_doc,
             "decrypt(data, key, keep_padding, threads) -> bytes\n\n"
             "The text of the cipher text data; key None finds the key.");

static PyObject* decrypt(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer cipher;
  PyObject* key;
  int keep_padding;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "y*Opn:decrypt", &cipher, &key, &keep_padding,
                        &threads)) {
    return NULL;
  }
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  options.keep_padding = keep_padding;
  PyObject* out = NULL;
  if (key_argument(key, &options) &&
      threads_argument(threads, &options.threads) &&
      (out = output(dnc_decrypt_bound((size_t)cipher.len))) != NULL) {
    dnc_status s;
    size_t size = 0;
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = dnc_decrypt(cipher.buf, (size_t)cipher.len, &options,
                       PyBytes_AS_STRING(out), (size_t)PyBytes_GET_SIZE(out),
                       &size, &s);
    Py_END_ALLOW_THREADS
    if (code != DNC_OK) {
      Py_CLEAR(out);
      raise_status(&s);
    } else {
      out = shrink(&out, size);
    }
  }
  PyBuffer_Release(&cipher);
  return out;
}

PyDoc_STRVAR(check_doc,
             "check(data, key, threads) -> None\n\n"
             "Raises for a cipher text that is not well formed.");

static PyObject* check(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer cipher;
  PyObject* key;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "y*On:check", &cipher, &key, &threads)) {
    return NULL;
  }
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  PyObject* result = NULL;
  if (key_argument(key, &options) &&
      threads_argument(threads, &options.threads)) {
    dnc_status s;
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = dnc_check(cipher.buf, (size_t)cipher.len, &options, &s);
    Py_END_ALLOW_THREADS
    if (code == DNC_OK) {
      result = Py_None;
      Py_INCREF(result);
    } else {
      raise_status(&s);
    }
  }
  PyBuffer_Release(&cipher);
  return result;
}

PyDoc_STRVAR(describe_doc,
             "describe(data, key, threads) -> tuple\n\n"
             "(marker or None, marker_is_ours, key or None, line_ends, "
             "tokens,\n plain_bytes, end_spaces, well_formed, fault or None), "
             "as dnc_describe()\nfills dnc_info.");

static PyObject* describe(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer cipher;
  PyObject* key;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "y*On:describe", &cipher, &key, &threads)) {
    return NULL;
  }
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  PyObject* result = NULL;
  if (key_argument(key, &options) &&
      threads_argument(threads, &options.threads)) {
    dnc_info info;
    dnc_status s;
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = dnc_describe(cipher.buf, (size_t)cipher.len, &options, &info, &s);
    Py_END_ALLOW_THREADS
    if (code != DNC_OK) {
      raise_status(&s);
    } else {
      PyObject* marker =
          info.marker_known
              ? PyBytes_FromStringAndSize((const char*)info.marker,
                                          DNC_MARKER_SIZE)
              : (Py_INCREF(Py_None), Py_None);
      PyObject* found =
          info.key_known ? PyLong_FromUnsignedLong(info.key)
                         : (Py_INCREF(Py_None), Py_None);
      PyObject* fault = info.fault.code == DNC_OK
                            ? (Py_INCREF(Py_None), Py_None)
                            : fault_object(&info.fault);
      if (marker != NULL && found != NULL && fault != NULL) {
        result = Py_BuildValue("(OOOiKKIOO)", marker,
                               info.marker_is_ours ? Py_True : Py_False,
                               found, info.line_ends,
                               (unsigned long long)info.tokens,
                               (unsigned long long)info.plain_bytes,
                               info.end_spaces,
                               info.well_formed ? Py_True : Py_False, fault);
      }
      Py_XDECREF(marker);
      Py_XDECREF(found);
      Py_XDECREF(fault);
    }
  }
  PyBuffer_Release(&cipher);
  return result;
}

/* Salvage faults as the library tells them, on whichever thread decodes,
 * without the interpreter: copied here (the message at its length), made
 * into dnc.Errors afterwards. */
typedef struct {
  int code;
  uint64_t line, column, token;
  char* message;
} Fault;

typedef struct {
  Fault* faults;
  size_t count;
  size_t room;
  int out_of_memory;
} Faults;

static void note_fault(void* context, const dnc_status* fault) {
  Faults* f = context;
  if (f->out_of_memory) return;
  if (f->count == f->room) {
    const size_t room = f->room == 0 ? 16 : 2 * f->room;
    Fault* grown = realloc(f->faults, room * sizeof *grown);
    if (grown == NULL) {
      f->out_of_memory = 1;
      return;
    }
    f->faults = grown;
    f->room = room;
  }
  const size_t length = strlen(fault->message);
  char* message = malloc(length + 1);
  if (message == NULL) {
    f->out_of_memory = 1;
    return;
  }
  memcpy(message, fault->message, length + 1);
  f->faults[f->count++] =
      (Fault){fault->code, fault->line, fault->column, fault->token, message};
}

static void free_faults(Faults* f) {
  for (size_t i = 0; i < f->count; ++i) free(f->faults[i].message);
  free(f->faults);
  *f = (Faults){NULL, 0, 0, 0};
}

static PyObject* fault_list(const Faults* f) {
  PyObject* list = PyList_New((Py_ssize_t)f->count);
  for (size_t i = 0; list != NULL && i < f->count; ++i) {
    const Fault* at = &f->faults[i];
    dnc_status s = {at->code, at->line, at->column, at->token, {0}};
    strncpy(s.message, at->message, sizeof s.message - 1);
    PyObject* fault = fault_object(&s);
    if (fault == NULL) {
      Py_CLEAR(list);
    } else {
      PyList_SET_ITEM(list, (Py_ssize_t)i, fault);
    }
  }
  return list;
}

PyDoc_STRVAR(salvage_doc,
             "salvage(data, key, fill, threads) -> tuple\n\n"
             "(text, faults, lines_filled, tokens_filled, bytes_filled) of "
             "the\ndamaged cipher text data.");

static PyObject* salvage(PyObject* module, PyObject* args) {
  (void)module;
  Py_buffer cipher;
  PyObject* key;
  unsigned char fill;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "y*Obn:salvage", &cipher, &key, &fill,
                        &threads)) {
    return NULL;
  }
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  options.fill = fill;
  options.on_fault = note_fault;
  PyObject* result = NULL;
  if (!key_argument(key, &options) ||
      !threads_argument(threads, &options.threads)) {
    PyBuffer_Release(&cipher);
    return NULL;
  }
  /* The decrypt bound serves most damage; where it does not, the call
   * tells the room it needs, and a second call has it. */
  size_t room = dnc_decrypt_bound((size_t)cipher.len);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PyObject* out = output(room);
    if (out == NULL) break;
    Faults faults = {NULL, 0, 0, 0};
    options.context = &faults;
    dnc_salvage_summary summary;
    dnc_status s;
    size_t size = 0;
    int code;
    Py_BEGIN_ALLOW_THREADS
    code = dnc_salvage(cipher.buf, (size_t)cipher.len, &options,
                       PyBytes_AS_STRING(out), room, &size, &summary, &s);
    Py_END_ALLOW_THREADS
    if (code == DNC_WRITE_FAILED && size > room && attempt == 0) {
      Py_DECREF(out);
      free_faults(&faults);
      room = size;
      continue;
    }
    PyObject* list = NULL;
    if (code != DNC_OK) {
      raise_status(&s);
    } else if (faults.out_of_memory) {
      PyErr_NoMemory();
    } else if (shrink(&out, size) != NULL && (list = fault_list(&faults))) {
      result = Py_BuildValue(
          "(OOKKK)", out, list, (unsigned long long)summary.lines_filled,
          (unsigned long long)summary.tokens_filled,
          (unsigned long long)summary.bytes_filled);
    }
    Py_XDECREF(list);
    Py_XDECREF(out);
    free_faults(&faults);
    break;
  }
  PyBuffer_Release(&cipher);
  return result;
}

/* ---- Streams ---- */

/* A use of a stream object: one call at a time, also across threads (the
 * interpreter's lock is released inside), and none from within its own
 * read callback. */
static int enter(int* busy) {
  if (*busy) {
    PyErr_SetString(PyExc_RuntimeError,
                    "the dnc stream is in use by another call");
    return 0;
  }
  *busy = 1;
  return 1;
}

typedef struct {
  PyObject_HEAD
  dnc_encoder* encoder;
  int busy;
} EncoderObject;

static PyObject* Encoder_new(PyTypeObject* type, PyObject* args,
                             PyObject* kwargs) {
  static char* names[] = {"key", NULL};
  PyObject* key_in;
  uint32_t key;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Encoder", names,
                                   &key_in) ||
      !key_value(key_in, &key)) {
    return NULL;
  }
  EncoderObject* self = (EncoderObject*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  dnc_status s;
  self->encoder = dnc_encoder_new(key, &s);
  if (self->encoder == NULL) {
    Py_DECREF(self);
    return raise_status(&s);
  }
  return (PyObject*)self;
}

static void Encoder_dealloc(EncoderObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  dnc_encoder_free(self->encoder);
  type->tp_free(self);
  Py_DECREF(type);
}

/* An encoder's update of text, or its finish for text NULL. */
static PyObject* encoder_step(EncoderObject* self, const Py_buffer* text) {
  const size_t size = text == NULL ? 0 : (size_t)text->len;
  PyObject* out = output(dnc_encoder_bound(size));
  if (out == NULL) return NULL;
  dnc_status s;
  size_t written = 0;
  int code;
  Py_BEGIN_ALLOW_THREADS
  code = text == NULL
             ? dnc_encoder_finish(self->encoder, PyBytes_AS_STRING(out),
                                  (size_t)PyBytes_GET_SIZE(out), &written, &s)
             : dnc_encoder_update(self->encoder, text->buf, size,
                                  PyBytes_AS_STRING(out),
                                  (size_t)PyBytes_GET_SIZE(out), &written, &s);
  Py_END_ALLOW_THREADS
  if (code != DNC_OK) {
    Py_DECREF(out);
    if (code == DNC_WRITE_FAILED) {
      PyErr_SetString(PyExc_ValueError, s.message); /* finished */
      return NULL;
    }
    return raise_status(&s);
  }
  return shrink(&out, written);
}

PyDoc_STRVAR(Encoder_update_doc,
             "update(data) -> bytes\n\nThe cipher text that data completes.");

static PyObject* Encoder_update(EncoderObject* self, PyObject* arg) {
  Py_buffer text;
  if (PyObject_GetBuffer(arg, &text, PyBUF_SIMPLE) != 0) return NULL;
  PyObject* out = NULL;
  if (enter(&self->busy)) {
    out = encoder_step(self, &text);
    self->busy = 0;
  }
  PyBuffer_Release(&text);
  return out;
}

PyDoc_STRVAR(Encoder_finish_doc,
             "finish() -> bytes\n\nThe rest of the cipher text: the last "
             "block, padded.");

static PyObject* Encoder_finish(EncoderObject* self, PyObject* unused) {
  (void)unused;
  if (!enter(&self->busy)) return NULL;
  PyObject* out = encoder_step(self, NULL);
  self->busy = 0;
  return out;
}

static PyMethodDef Encoder_methods[] = {
    {"update", (PyCFunction)Encoder_update, METH_O, Encoder_update_doc},
    {"finish", (PyCFunction)Encoder_finish, METH_NOARGS, Encoder_finish_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(Encoder_doc,
             "Encoder(key)\n\nEncrypts a text that comes in pieces of any "
             "size, on the calling thread.");

static PyType_Slot Encoder_slots[] = {
    {Py_tp_new, Encoder_new},
    {Py_tp_dealloc, Encoder_dealloc},
    {Py_tp_methods, Encoder_methods},
    {Py_tp_doc, (void*)Encoder_doc},
    {0, NULL}};

static PyType_Spec Encoder_spec = {"dnc._dnc.Encoder", sizeof(EncoderObject),
                                   0, Py_TPFLAGS_DEFAULT, Encoder_slots};

typedef struct {
  PyObject_HEAD
  dnc_reader* reader;
  /* The file's readinto(), called for cipher text on the reading thread; or
   * the file whose descriptor the reader's threads read at offsets. */
  PyObject* readinto;
  PyThreadState* thread;    /* while a read has released the lock */
  PyObject* failure;        /* what readinto() raised, to be raised */
  int fd;                   /* read at offsets from start on, or -1 */
  off_t start;
  int read_errno;           /* the first error of those reads */
  int busy;
} ReaderObject;

/* The reader's read callback: on the thread of the read that released the
 * lock, which it takes back for readinto(). What readinto() raises is kept
 * for that read to raise. */
static int reader_read(void* context, void* buffer, size_t size, size_t* got) {
  ReaderObject* self = context;
  *got = 0;
  PyEval_RestoreThread(self->thread);
  PyObject* view = PyMemoryView_FromMemory(buffer, (Py_ssize_t)size,
                                           PyBUF_WRITE);
  PyObject* n = view == NULL ? NULL : PyObject_CallOneArg(self->readinto, view);
  PyObject* failure = n == NULL ? fetch_exception() : NULL;
  /* The memory is the library's: a buffer still taken of the view makes
   * release() fail, and the read with it. (A second view made of the view
   * cannot be told, as with the memoryview that io.BufferedReader gives a
   * raw file's readinto(): keeping it breaks readinto()'s contract.) */
  if (view != NULL) {
    PyObject* released = PyObject_CallMethod(view, "release", NULL);
    if (released == NULL) {
      Py_CLEAR(n);
      if (failure == NULL) {
        failure = fetch_exception();
      } else {
        PyErr_Clear();
      }
    }
    Py_XDECREF(released);
    Py_DECREF(view);
  }
  if (n == Py_None) {
    PyErr_SetString(PyExc_BlockingIOError,
                    "the file gave no cipher text (it is non-blocking)");
  } else if (n != NULL) {
    const Py_ssize_t count = PyLong_AsSsize_t(n);
    if (count == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError,
                   "readinto() should return an int, not %.100s",
                   Py_TYPE(n)->tp_name);
    } else if (count < 0 || (size_t)count > size) {
      PyErr_Format(PyExc_ValueError,
                   "readinto() returned %zd for room of %zu bytes", count,
                   size);
    } else {
      *got = (size_t)count;
    }
  }
  if (failure == NULL && PyErr_Occurred()) failure = fetch_exception();
  Py_XDECREF(n);
  const int result = failure == NULL ? 0 : -1;
  if (failure != NULL) {
    if (self->failure == NULL) {
      self->failure = failure;
    } else {
      Py_DECREF(failure);
    }
  }
  self->thread = PyEval_SaveThread();
  return result;
}

/* The read-at callback of a reader of a regular file: on the reader's
 * threads, without the interpreter. */
static int reader_read_at(void* context, void* buffer, size_t size,
                          uint64_t offset, size_t* got) {
  ReaderObject* self = context;
  size_t n = 0;
  while (n < size) {
    const ssize_t r = pread(self->fd, (char*)buffer + n, size - n,
                            self->start + (off_t)(offset + n));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      __sync_bool_compare_and_swap(&self->read_errno, 0, errno);
      return -1;
    }
    if (r == 0) break;
    n += (size_t)r;
  }
  *got = n;
  return 0;
}

static PyObject* Reader_new(PyTypeObject* type, PyObject* args,
                            PyObject* kwargs) {
  static char* names[] = {"source", "key", "keep_padding", "threads",
                          "at_offsets", NULL};
  PyObject* source;
  PyObject* key;
  int keep_padding;
  Py_ssize_t threads;
  int at_offsets = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOpn|p:Reader", names,
                                   &source, &key, &keep_padding, &threads,
                                   &at_offsets)) {
    return NULL;
  }
  int fd = -1;
  off_t start = 0;
  if (at_offsets) {
    fd = PyObject_AsFileDescriptor(source);
    if (fd < 0) return NULL;
    start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return PyErr_SetFromErrno(PyExc_OSError);
  } else if (!PyCallable_Check(source)) {
    PyErr_SetString(PyExc_TypeError, "the source must be callable: readinto");
    return NULL;
  }
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  options.keep_padding = keep_padding;
  if (!key_argument(key, &options) ||
      !threads_argument(threads, &options.threads)) {
    return NULL;
  }
  ReaderObject* self = (ReaderObject*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  Py_INCREF(source);
  self->readinto = source;
  self->fd = fd;
  self->start = start;
  dnc_status s;
  self->reader = at_offsets
                     ? dnc_reader_new_at(&options, reader_read_at, self, &s)
                     : dnc_reader_new(&options, reader_read, self, &s);
  if (self->reader == NULL) {
    Py_DECREF(self);
    return raise_status(&s);
  }
  return (PyObject*)self;
}

/* Stops and releases the reader, without the lock: its threads never take
 * it, and stopping waits for them. */
static void reader_free(ReaderObject* self) {
  dnc_reader* reader = self->reader;
  self->reader = NULL;
  if (reader != NULL) {
    Py_BEGIN_ALLOW_THREADS
    dnc_reader_free(reader);
    Py_END_ALLOW_THREADS
  }
}

static int Reader_traverse(ReaderObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(self->readinto);
  Py_VISIT(self->failure);
  return 0;
}

static int Reader_clear(ReaderObject* self) {
  if (!self->busy) reader_free(self);
  Py_CLEAR(self->readinto);
  Py_CLEAR(self->failure);
  return 0;
}

static void Reader_dealloc(ReaderObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  reader_free(self);
  Py_CLEAR(self->readinto);
  Py_CLEAR(self->failure);
  type->tp_free(self);
  Py_DECREF(type);
}

/* Reads up to size bytes of text into out and returns how many, or -1 with
 * an exception: what readinto() raised, or the fault that the text before
 * it, when there was any, has already been returned for. */
static Py_ssize_t reader_step(ReaderObject* self, void* out, size_t size) {
  if (self->reader == NULL || self->readinto == NULL) {
    PyErr_SetString(PyExc_ValueError, "read from a closed dnc reader");
    return -1;
  }
  dnc_status s;
  size_t got = 0;
  self->thread = PyEval_SaveThread();
  const int code = dnc_reader_read(self->reader, out, size, &got, &s);
  PyEval_RestoreThread(self->thread);
  self->thread = NULL;
  if (self->failure != NULL) {
    /* Raised once; later reads say that the file failed. */
    PyObject* failure = self->failure;
    self->failure = NULL;
    PyErr_SetObject((PyObject*)Py_TYPE(failure), failure);
    Py_DECREF(failure);
    return -1;
  }
  if (code == DNC_OK || got != 0) return (Py_ssize_t)got;
  if (code == DNC_READ_FAILED && self->read_errno != 0) {
    errno = self->read_errno;
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  if (code == DNC_READ_FAILED) {
    /* At offsets, what the library saw ("the input became shorter while
     * it was read"); through readinto(), what it raised was raised. */
    PyErr_SetString(PyExc_OSError,
                    self->fd >= 0 ? s.message
                                  : "the cipher text cannot be read: the "
                                    "file failed before");
    return -1;
  }
  raise_status(&s);
  return -1;
}

PyDoc_STRVAR(Reader_read_doc,
             "read(size) -> bytes\n\nThe next size bytes of text, fewer only "
             "at its end or before a fault,\nwhich the next read raises.");

static PyObject* Reader_read(ReaderObject* self, PyObject* arg) {
  const Py_ssize_t size = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
  if (size == -1 && PyErr_Occurred()) return NULL;
  if (size < 0) {
    PyErr_SetString(PyExc_ValueError, "the size must be 0 or more");
    return NULL;
  }
  if (!enter(&self->busy)) return NULL;
  PyObject* out = PyBytes_FromStringAndSize(NULL, size);
  if (out != NULL) {
    const Py_ssize_t got = reader_step(self, PyBytes_AS_STRING(out),
                                       (size_t)size);
    if (got < 0) {
      Py_CLEAR(out);
    } else {
      out = shrink(&out, (size_t)got);
    }
  }
  self->busy = 0;
  return out;
}

PyDoc_STRVAR(Reader_readinto_doc,
             "readinto(buffer) -> int\n\nReads text into buffer as read() "
             "does; returns the bytes read.");

static PyObject* Reader_readinto(ReaderObject* self, PyObject* arg) {
  Py_buffer buffer;
  if (PyObject_GetBuffer(arg, &buffer, PyBUF_WRITABLE) != 0) return NULL;
  PyObject* result = NULL;
  if (enter(&self->busy)) {
    const Py_ssize_t got = reader_step(self, buffer.buf, (size_t)buffer.len);
    if (got >= 0) result = PyLong_FromSsize_t(got);
    self->busy = 0;
  }
  PyBuffer_Release(&buffer);
  return result;
}

PyDoc_STRVAR(Reader_close_doc,
             "close() -> None\n\nStops the reader's threads and lets go of "
             "the file.");

static PyObject* Reader_close(ReaderObject* self, PyObject* unused) {
  (void)unused;
  if (!enter(&self->busy)) return NULL;
  reader_free(self);
  Py_CLEAR(self->readinto);
  self->busy = 0;
  Py_RETURN_NONE;
}

static PyMethodDef Reader_methods[] = {
    {"read", (PyCFunction)Reader_read, METH_O, Reader_read_doc},
    {"readinto", (PyCFunction)Reader_readinto, METH_O, Reader_readinto_doc},
    {"close", (PyCFunction)Reader_close, METH_NOARGS, Reader_close_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(Reader_doc,
             "Reader(source, key, keep_padding, threads, at_offsets=False)"
             "\n\nDecrypts the cipher text that source(buffer), a readinto(), "
             "gives, on\nthreads of its own; source is called only from "
             "within read() and\nreadinto(). With at_offsets, source is a "
             "regular file, which the\nreader's threads read from its "
             "position on at offsets themselves.");

static PyType_Slot Reader_slots[] = {
    {Py_tp_new, Reader_new},
    {Py_tp_dealloc, Reader_dealloc},
    {Py_tp_traverse, Reader_traverse},
    {Py_tp_clear, Reader_clear},
    {Py_tp_methods, Reader_methods},
    {Py_tp_doc, (void*)Reader_doc},
    {0, NULL}};

static PyType_Spec Reader_spec = {"dnc._dnc.Reader", sizeof(ReaderObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                                  Reader_slots};

/* ---- The module ---- */

static PyMethodDef methods[] = {
    {"encrypt", encrypt, METH_VARARGS, encrypt_doc},
    {"decrypt", decrypt, METH_VARARGS, decrypt_doc},
    {"check", check, METH_VARARGS, check_doc},
    {"describe", describe, METH_VARARGS, describe_doc},
    {"salvage", salvage, METH_VARARGS, salvage_doc},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "dnc._dnc",
    "The C interface of the dnc library (dnc/dnc.h); use the dnc package.",
    -1, methods, NULL, NULL, NULL, NULL};

static int add_type(PyObject* module, PyType_Spec* spec) {
  PyObject* type = PyType_FromSpec(spec);
  if (type == NULL) return -1;
  const char* name = strrchr(spec->name, '.') + 1;
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

PyMODINIT_FUNC PyInit__dnc(void) {
  PyObject* errors = PyImport_ImportModule("dnc._errors");
  if (errors == NULL) return NULL;
  Error = PyObject_GetAttrString(errors, "Error");
  KeyNotFoundError = PyObject_GetAttrString(errors, "KeyNotFoundError");
  WrongKeyError = PyObject_GetAttrString(errors, "WrongKeyError");
  Py_DECREF(errors);
  if (Error == NULL || KeyNotFoundError == NULL || WrongKeyError == NULL) {
    return NULL;
  }
  PyObject* module = PyModule_Create(&module_def);
  if (module == NULL) return NULL;
  if (add_type(module, &Encoder_spec) != 0 ||
      add_type(module, &Reader_spec) != 0 ||
      PyModule_AddIntConstant(module, "DEFAULT_KEY",
                              (long)dnc_default_key()) != 0 ||
      PyModule_AddStringConstant(module, "VERSION", dnc_version()) != 0 ||
      PyModule_AddIntConstant(module, "LINE_ENDS_LF", DNC_LINE_ENDS_LF) != 0 ||
      PyModule_AddIntConstant(module, "LINE_ENDS_CRLF", DNC_LINE_ENDS_CRLF) !=
          0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
