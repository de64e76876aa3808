/* The C interface of the dnc library: encrypting a text into .dnc cipher
 * text and reading cipher text back, whole or as a stream, from any
 * language that can call C. Plain C99, usable from C++; every name starts
 * with dnc_ (macros DNC_). No C++ type crosses it and no exception leaves it.
 *
 * Memory: the caller provides every output. Each call that writes takes the
 * output's address and capacity and sets *out_size to the bytes written;
 * the bound functions tell a capacity that always suffices, so that a
 * caller can decode straight into memory of its own (a bytes object that it
 * shrinks afterwards, a WebAssembly heap). Nothing that the library
 * allocates is handed to the caller, except the stream objects, which
 * dnc_encoder_free() and dnc_decoder_free() release.
 *
 * Results: every call that can fail returns a dnc_code and, when status is
 * not NULL, fills *status with the code, the message and the position. A
 * failed allocation gives DNC_OUT_OF_MEMORY. Misuse that the interface can
 * tell (a null input with a size, an output smaller than its bound, a
 * stream object used after its finish) gives DNC_READ_FAILED for the input
 * side and DNC_WRITE_FAILED for the output side, with a message that says
 * which; other misuse (a null object, an output shorter than its stated
 * capacity) is the caller's fault, as REQUIRES says.
 *
 * Threads: every call may be made from several threads at once on
 * different objects (and on the same input). The whole-buffer calls use
 * the processors for large inputs, as the tools do; a stream object is used
 * by one thread at a time and works on the calling thread.
 */
#ifndef DNC_DNC_H_
#define DNC_DNC_H_

#include <stddef.h>
#include <stdint.h>

/* The version of these declarations; dnc_version() tells that of the
 * library linked. The shared library's soname (libdnc.so.2) changes only
 * when its binary interface does. */
#define DNC_VERSION_MAJOR 1
#define DNC_VERSION_MINOR 0
#define DNC_VERSION_PATCH 0
#define DNC_VERSION_STRING "1.0.0"
#define DNC_VERSION_NUMBER \
  (DNC_VERSION_MAJOR * 10000 + DNC_VERSION_MINOR * 100 + DNC_VERSION_PATCH)

#if defined(__GNUC__)
#define DNC_EXPORT __attribute__((visibility("default")))
#else
#define DNC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library linked, "MAJOR.MINOR.PATCH", and as
 * DNC_VERSION_NUMBER computes it. */
DNC_EXPORT const char* dnc_version(void);
DNC_EXPORT unsigned dnc_version_number(void);

/* The key that dnc-encrypt uses when none is given (6172 unless the build
 * chose another). */
DNC_EXPORT uint32_t dnc_default_key(void);

/* What went wrong. The values are fixed: they never change. */
typedef enum dnc_code {
  DNC_OK = 0,
  DNC_TRACED = 1,         /* the process is traced; no cipher text is made */
  DNC_MALFORMED = 2,      /* the cipher text breaks the format */
  DNC_KEY_NOT_FOUND = 3,  /* the key cannot be found from the cipher text */
  DNC_WRONG_KEY = 4,      /* the key given does not match the cipher text */
  DNC_OUT_OF_MEMORY = 5,
  DNC_READ_FAILED = 6,    /* the input cannot be read */
  DNC_WRITE_FAILED = 7    /* the output cannot be written (too small) */
} dnc_code;

/* Room for a message with its NUL. A longer message is cut (at a character
 * boundary) and stays NUL-terminated; none of the library's messages is
 * that long. */
#define DNC_MESSAGE_SIZE 512

typedef struct dnc_status {
  int code; /* a dnc_code */
  /* Where a fault in a cipher text lies: its line and column (bytes),
   * counted from 1, and the 1-based number of the token concerned (the key
   * token is 1); 0 where none applies. */
  uint64_t line;
  uint64_t column;
  uint64_t token;
  /* The message as the tools print it after "TOOL: error: FILE: ", e.g.
   * "line 2, column 17 (token 13): upper-case hex digit 'A': the file's hex
   * digits were upper-cased, and the format's are lowercase"; "ok" for
   * DNC_OK. It tells the fault's cause where that is plain. */
  char message[DNC_MESSAGE_SIZE];
  /* 1 for a fault in a cipher text whose text salvage (dnc_salvage(), the
   * tools' --salvage) may recover: damage that it reads as what it plainly
   * was, such as upper-cased digits or re-wrapped lines; else 0. The tools
   * then add " (dnc-decrypt --salvage may recover the text)" to the
   * message; the message here names no command. */
  int salvageable;
} dnc_status;

/* A fault found by salvage, for dnc_decode_options.on_fault. The fault
 * lives until the callback returns. */
typedef void (*dnc_fault_callback)(void* context, const dnc_status* fault);

/* The fraction done of a key search, for dnc_decode_options.on_key_search. */
typedef void (*dnc_progress_callback)(void* context, double fraction);

/* How a cipher text is read. dnc_decode_options_init() gives the defaults;
 * a null options pointer means them. */
typedef struct dnc_decode_options {
  /* Decode with key when key_given is not 0. Otherwise the key is found
   * from the cipher text: every file that this library writes gives its key
   * at once, another encoder's file when exactly one key decodes its
   * marker (from 2^28 up by a search of 2^25 keys, a fraction of a second
   * on one processor). */
  int key_given;
  uint32_t key;
  /* Keep the plain text after the marker as it is. By default the spaces
   * that can only be padding are dropped: at most two, and only at the
   * very end of the text. */
  int keep_padding;
  /* Read a damaged cipher text whole instead of stopping at its first
   * fault, keeping every byte of text that can be kept in its place and
   * putting fill for each byte that cannot; every fault goes to on_fault.
   * doc/format.md, "Salvage", has the rules. */
  int salvage;
  unsigned char fill;
  /* Worker threads for a large whole buffer and for a key search; 0 for
   * all the processors that the process may run on (at most 16). */
  unsigned threads;
  /* With salvage, told the faults in the order of the file, on the thread
   * that decodes: a run of like faults that cost no text (blank lines, line
   * ends moved, spaces missing or extra) as one report without a line,
   * whose message names its lines and counts its faults, and of upper-case
   * digits and of each kind of other line end the first alone. After 1000
   * reports one more says that the rest are counted in the summary only.
   * May be NULL. */
  dnc_fault_callback on_fault;
  /* Told the fraction done of a key search that takes longer than a
   * quarter of a second, on the thread that reads the header. May be NULL. */
  dnc_progress_callback on_key_search;
  /* Passed to both callbacks. */
  void* context;
} dnc_decode_options;

/* The defaults: the key found from the cipher text, the padding dropped, no
 * salvage, fill '?', all processors, no callbacks. */
DNC_EXPORT void dnc_decode_options_init(dnc_decode_options* options);

/* What salvage found. */
typedef struct dnc_salvage_summary {
  uint64_t faults;        /* every fault, told on its own or not */
  uint64_t lines_filled;  /* lines of text filled whole */
  uint64_t tokens_filled; /* other tokens filled, three bytes each */
  uint64_t bytes_filled;  /* fill bytes written in all */
} dnc_salvage_summary;

/* Whole buffers.
 *
 * Each call writes its whole output into out, up to capacity bytes, and
 * sets *out_size (when not NULL) to the size of the whole output: the text
 * before the fault when there is one. A capacity of the call's bound always
 * suffices. With less, the first capacity bytes are written and the call
 * reads on to the end all the same (telling every salvage fault), so that
 * *out_size tells the capacity that a second call needs; unless the input
 * had a fault of its own, the result is then DNC_WRITE_FAILED ("the output
 * buffer is too small: N bytes are needed").
 *
 * The bounds return 0 when the bound does not fit in a size_t: such an
 * input is too large for one call, and goes through the stream objects. */

/* Room for the cipher text of a text of text_size bytes: ten bytes for
 * each token (nine and a share of the line feeds). */
DNC_EXPORT size_t dnc_encrypt_bound(size_t text_size);

/* Encrypts text_size bytes at text (every byte value is text) under key,
 * exactly as dnc-encrypt does, into out. threads as in dnc_decode_options.
 * REQUIRES: out has room for capacity bytes. */
DNC_EXPORT int dnc_encrypt(const void* text, size_t text_size, uint32_t key,
                           unsigned threads, void* out, size_t capacity,
                           size_t* out_size, dnc_status* status);

/* Room for the text of a cipher text of cipher_size bytes without salvage:
 * three bytes for each token, which is at least two bytes long. */
DNC_EXPORT size_t dnc_decrypt_bound(size_t cipher_size);

/* Room for the text of a cipher text of cipher_size bytes with salvage,
 * which fills 30 bytes for a damaged line of one byte and its line feed. */
DNC_EXPORT size_t dnc_salvage_bound(size_t cipher_size);

/* Decrypts the cipher text at cipher into out, as dnc-decrypt does: the
 * reading is strict, and the first fault ends it (the text before it is
 * written). With options->salvage it salvages, as dnc_salvage() does.
 * REQUIRES: out has room for capacity bytes. */
DNC_EXPORT int dnc_decrypt(const void* cipher, size_t cipher_size,
                           const dnc_decode_options* options, void* out,
                           size_t capacity, size_t* out_size,
                           dnc_status* status);

/* Reads the whole cipher text as dnc_decrypt() does and writes nothing:
 * DNC_OK for a well-formed cipher text, whose form and key are right (the
 * format has no checksum for its content). options->keep_padding and
 * options->salvage do not apply. */
DNC_EXPORT int dnc_check(const void* cipher, size_t cipher_size,
                         const dnc_decode_options* options, dnc_status* status);

/* The kind of a cipher text's line ends, chosen by its first one: none in
 * a file that has none, unknown when the reading stopped at a fault before
 * the first. */
typedef enum dnc_line_ends {
  DNC_LINE_ENDS_NONE = 0,
  DNC_LINE_ENDS_LF = 1,
  DNC_LINE_ENDS_CRLF = 2,
  DNC_LINE_ENDS_UNKNOWN = 3
} dnc_line_ends;

#define DNC_MARKER_SIZE 11

/* What dnc --info says of a cipher text. */
typedef struct dnc_info {
  /* The marker's 11 bytes, when the key is known and the marker tokens
   * decode; marker_is_ours when they are this tool's, "dnc-format1". */
  int marker_known;
  int marker_is_ours;
  unsigned char marker[DNC_MARKER_SIZE];
  int key_known;
  uint32_t key;
  int line_ends; /* a dnc_line_ends */
  /* Tokens read before the end or the fault, the key token included. */
  uint64_t tokens;
  /* The plain bytes decoded after the marker, padding included, and how
   * many of the last two are spaces that may be padding: the text is
   * plain_bytes - end_spaces to plain_bytes bytes long. Known only when
   * well_formed. */
  uint64_t plain_bytes;
  unsigned end_spaces;
  int well_formed;
  dnc_status fault; /* the first fault; code DNC_OK when well formed */
} dnc_info;

/* Describes the cipher text in *info, read up to its first fault with the
 * key and threads of options (the rest does not apply). Returns DNC_OK when
 * the description could be made, whether or not the text is well formed
 * (info->fault tells). REQUIRES: info is not NULL. */
DNC_EXPORT int dnc_describe(const void* cipher, size_t cipher_size,
                            const dnc_decode_options* options, dnc_info* info,
                            dnc_status* status);

/* Salvages the cipher text at cipher into out, as dnc-decrypt --salvage
 * does, with the key, fill, threads and callbacks of options (salvage on,
 * whatever options->salvage says); *summary (when not NULL) gets what was
 * found. Returns DNC_OK whatever the damage, unless memory or the output
 * fell short: the faults are in the summary and went to on_fault. A
 * capacity of dnc_salvage_bound(cipher_size) always suffices; a smaller
 * one, such as dnc_decrypt_bound(cipher_size), does for most damage, and
 * where it does not, *out_size tells the capacity needed, as above.
 * REQUIRES: out has room for capacity bytes. */
DNC_EXPORT int dnc_salvage(const void* cipher, size_t cipher_size,
                           const dnc_decode_options* options, void* out,
                           size_t capacity, size_t* out_size,
                           dnc_salvage_summary* summary, dnc_status* status);

/* Streams.
 *
 * An encoder or a decoder takes its input in pieces of any size and writes
 * what each piece completes; the outputs, concatenated, are those of the
 * whole input. Its memory does not depend on the stream's size. Each update
 * and finish needs a capacity of at least its bound, which it may use whole
 * as scratch; with less, it takes nothing and returns DNC_WRITE_FAILED.
 * *out_size (when not NULL) is set on every return: after a fault, to the
 * text before it. A fault or DNC_TRACED is kept: every later update and
 * finish returns it and writes nothing. */

typedef struct dnc_encoder dnc_encoder;
typedef struct dnc_decoder dnc_decoder;

/* A new encoder under key; NULL when memory ran out (*status says so). */
DNC_EXPORT dnc_encoder* dnc_encoder_new(uint32_t key, dnc_status* status);

/* The capacity that dnc_encoder_update() of size bytes needs; with size 0,
 * that of dnc_encoder_finish(). */
DNC_EXPORT size_t dnc_encoder_bound(size_t size);

/* Encodes the next size bytes of the text. Up to two bytes are held back
 * until the block they start is complete. REQUIRES: encoder is not NULL. */
DNC_EXPORT int dnc_encoder_update(dnc_encoder* encoder, const void* text,
                                  size_t size, void* out, size_t capacity,
                                  size_t* out_size, dnc_status* status);

/* Ends the text: pads and writes the last block. After it, update and
 * finish return DNC_WRITE_FAILED. REQUIRES: encoder is not NULL. */
DNC_EXPORT int dnc_encoder_finish(dnc_encoder* encoder, void* out,
                                  size_t capacity, size_t* out_size,
                                  dnc_status* status);

/* Releases the encoder; NULL is allowed. */
DNC_EXPORT void dnc_encoder_free(dnc_encoder* encoder);

/* A new decoder with options (copied; NULL for the defaults); NULL when
 * memory ran out. With salvage, on_fault is called from its updates and
 * its finish. */
DNC_EXPORT dnc_decoder* dnc_decoder_new(const dnc_decode_options* options,
                                        dnc_status* status);

/* The capacity that dnc_decoder_update() of size bytes needs; with size 0,
 * that of dnc_decoder_finish(). More with salvage, where a line of one
 * byte gives 30. REQUIRES: decoder is not NULL. */
DNC_EXPORT size_t dnc_decoder_bound(const dnc_decoder* decoder, size_t size);

/* Reads the next size bytes of the cipher text and writes the text that
 * they complete. Writes nothing before the header is read and the key is
 * known, and holds back trailing spaces until it is known whether they are
 * padding. REQUIRES: decoder is not NULL. */
DNC_EXPORT int dnc_decoder_update(dnc_decoder* decoder, const void* cipher,
                                  size_t size, void* out, size_t capacity,
                                  size_t* out_size, dnc_status* status);

/* Ends the cipher text: checks that it is complete and drops the spaces
 * held back, which are then padding. Writes nothing without salvage; with
 * salvage, the text of the last line. After it, update and finish return
 * DNC_WRITE_FAILED. REQUIRES: decoder is not NULL. */
DNC_EXPORT int dnc_decoder_finish(dnc_decoder* decoder, void* out,
                                  size_t capacity, size_t* out_size,
                                  dnc_status* status);

/* 1 and *key once the header is read and the key known, else 0.
 * REQUIRES: decoder and key are not NULL. */
DNC_EXPORT int dnc_decoder_key(const dnc_decoder* decoder, uint32_t* key);

/* Tokens read completely so far, the key token included; with salvage, the
 * token places taken. REQUIRES: decoder is not NULL. */
DNC_EXPORT uint64_t dnc_decoder_tokens(const dnc_decoder* decoder);

/* What salvage found so far; all 0 without salvage. REQUIRES: decoder and
 * summary are not NULL. */
DNC_EXPORT void dnc_decoder_summary(const dnc_decoder* decoder,
                                    dnc_salvage_summary* summary);

/* Releases the decoder; NULL is allowed. */
DNC_EXPORT void dnc_decoder_free(dnc_decoder* decoder);

/* A stream read on the library's threads.
 *
 * A reader decodes a cipher text of any size as dnc_decrypt() does, on the
 * threads of its options, in memory that does not depend on the stream's
 * size: the stream that a decoder takes on the calling thread, at the speed
 * of the whole-buffer calls. It gets the cipher text from the caller in one
 * of two ways. A read callback is called only from within
 * dnc_reader_read(), on the thread that called it, one call at a time, so
 * that it may use whatever that thread holds (an interpreter's lock, say).
 * A read-at callback is called by the reader's threads themselves, several
 * at once, each reading its own piece at its offset (pread() of a file, a
 * copy out of a mapping), as the tools read a regular file. Between calls
 * the reader decodes on until it needs cipher text from the caller or its
 * buffers hold text for the caller. */

typedef struct dnc_reader dnc_reader;

/* Reads up to size bytes of the cipher text into buffer and sets *got to
 * the number read, 0 at the end of the cipher text. Returns 0, or any other
 * value when the read failed: the reader then ends with DNC_READ_FAILED. */
typedef int (*dnc_read_callback)(void* context, void* buffer, size_t size,
                                 size_t* got);

/* Reads up to size bytes of the cipher text at offset (from its first
 * byte) into buffer and sets *got to the number read, 0 at the end of the
 * cipher text. Returns 0, or any other value when the read failed, as
 * above. Called from several threads at once. */
typedef int (*dnc_read_at_callback)(void* context, void* buffer, size_t size,
                                    uint64_t offset, size_t* got);

/* A new reader with options (copied; NULL for the defaults) that reads
 * through read, with context passed to it; NULL when memory or a thread
 * could not be had (*status says so). on_fault and on_key_search, when
 * given, are called on the reader's threads, not the caller's. */
DNC_EXPORT dnc_reader* dnc_reader_new(const dnc_decode_options* options,
                                      dnc_read_callback read, void* context,
                                      dnc_status* status);

/* The same, reading through read_at on the reader's threads. A cipher text
 * found shorter than it was earlier in the run gives DNC_READ_FAILED. */
DNC_EXPORT dnc_reader* dnc_reader_new_at(const dnc_decode_options* options,
                                         dnc_read_at_callback read_at,
                                         void* context, dnc_status* status);

/* Writes the next capacity bytes of the text into out, fewer only at the
 * end of the text or at a fault, and sets *out_size (when not NULL) to the
 * bytes written: after the end, 0. Waits for the reader's threads, and
 * calls the read callback as they ask. Returns DNC_OK, or what ended the
 * stream once the text before it has been written: a fault, with
 * *out_size the text before it that this call wrote, or DNC_READ_FAILED
 * when the callback failed. That result is kept: every later call returns
 * it and writes nothing. REQUIRES: reader is not NULL and used by one
 * thread at a time; out has room for capacity bytes. */
DNC_EXPORT int dnc_reader_read(dnc_reader* reader, void* out, size_t capacity,
                               size_t* out_size, dnc_status* status);

/* Stops the reader, waits for its threads and releases it; NULL is
 * allowed. The text not read yet is dropped, and the callback is not
 * called again. */
DNC_EXPORT void dnc_reader_free(dnc_reader* reader);

#ifdef __cplusplus
}
#endif

#endif /* DNC_DNC_H_ */
