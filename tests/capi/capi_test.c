/* The C interface from C: every function of dnc.h, every code, the
 * known-answer vectors, the parallel paths of large buffers and calls from
 * several threads at once.
 *
 * Usage: dnc_capi_test VECTORS_DIR. Prints each failed check and a last line
 * "capi: N checks, M failed"; exits 1 when one failed. Under
 * DNC_TEST_WRAPPER (valgrind), the cases that a wrapper cannot run are
 * skipped with a note: the tracer, the limit on the address space and the
 * key searches from 2^28 up. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dnc/dnc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif
#ifndef SANITIZED
#define SANITIZED 0
#endif

static int checks, failures;
static const char* vectors_dir;
static int wrapped; /* under DNC_TEST_WRAPPER */

#define CHECK(cond, ...)                                    \
  do {                                                      \
    ++checks;                                               \
    if (!(cond)) {                                          \
      ++failures;                                           \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                         \
      fputc('\n', stderr);                                  \
    }                                                       \
  } while (0)

typedef struct {
  char* data;
  size_t size;
} Bytes;

static void* must(void* p) {
  if (p == NULL) {
    fprintf(stderr, "capi: out of memory in the test itself\n");
    exit(2);
  }
  return p;
}

static Bytes read_file(const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", vectors_dir, name);
  Bytes b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    fprintf(stderr, "capi: cannot open %s: %s\n", path, strerror(errno));
    exit(2);
  }
  size_t room = 4096;
  b.data = must(malloc(room));
  size_t n;
  while ((n = fread(b.data + b.size, 1, room - b.size, f)) != 0) {
    b.size += n;
    if (b.size == room) b.data = must(realloc(b.data, room *= 2));
  }
  fclose(f);
  return b;
}

static int same(const void* a, size_t an, const void* b, size_t bn) {
  return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

/* ---- Whole buffers and streams of one input, compared ---- */

static Bytes encrypt_whole(const Bytes* text, uint32_t key, unsigned threads,
                           dnc_status* status) {
  Bytes out;
  out.data = must(malloc(dnc_encrypt_bound(text->size)));
  dnc_encrypt(text->data, text->size, key, threads, out.data,
              dnc_encrypt_bound(text->size), &out.size, status);
  return out;
}

/* Encodes text through an encoder in pieces of 1 to spread bytes, cycling,
 * each update given exactly its bound. */
static Bytes encrypt_pieces(const Bytes* text, uint32_t key, size_t spread,
                            dnc_status* status) {
  Bytes out = {must(malloc(dnc_encrypt_bound(text->size) + 64)), 0};
  dnc_encoder* e = dnc_encoder_new(key, status);
  if (e == NULL) return out;
  char* piece = must(malloc(dnc_encoder_bound(spread)));
  size_t at = 0, n;
  for (size_t i = 0; at < text->size; ++i) {
    size_t size = 1 + i % spread;
    if (size > text->size - at) size = text->size - at;
    if (dnc_encoder_update(e, text->data + at, size, piece,
                           dnc_encoder_bound(size), &n, status) != DNC_OK) {
      break;
    }
    memcpy(out.data + out.size, piece, n);
    out.size += n;
    at += size;
  }
  if (at == text->size &&
      dnc_encoder_finish(e, piece, dnc_encoder_bound(0), &n, status) ==
          DNC_OK) {
    memcpy(out.data + out.size, piece, n);
    out.size += n;
  }
  free(piece);
  dnc_encoder_free(e);
  return out;
}

static Bytes decrypt_whole(const Bytes* cipher,
                           const dnc_decode_options* options,
                           dnc_status* status) {
  const size_t room = options != NULL && options->salvage
                          ? dnc_salvage_bound(cipher->size)
                          : dnc_decrypt_bound(cipher->size);
  Bytes out = {must(malloc(room)), 0};
  dnc_decrypt(cipher->data, cipher->size, options, out.data, room, &out.size,
              status);
  return out;
}

/* Decodes cipher through a decoder in pieces of 1 to spread bytes, cycling;
 * the text before a fault is kept. */
static Bytes decrypt_pieces(const Bytes* cipher,
                            const dnc_decode_options* options, size_t spread,
                            dnc_status* status) {
  Bytes out = {must(malloc(dnc_salvage_bound(cipher->size) + 64)), 0};
  dnc_decoder* d = dnc_decoder_new(options, status);
  if (d == NULL) return out;
  char* piece = must(malloc(dnc_decoder_bound(d, spread)));
  size_t at = 0, n;
  int code = DNC_OK;
  for (size_t i = 0; at < cipher->size; ++i) {
    size_t size = 1 + i % spread;
    if (size > cipher->size - at) size = cipher->size - at;
    code = dnc_decoder_update(d, cipher->data + at, size, piece,
                              dnc_decoder_bound(d, size), &n, status);
    memcpy(out.data + out.size, piece, n);
    out.size += n;
    if (code != DNC_OK) break;
    at += size;
  }
  if (code == DNC_OK) {
    dnc_decoder_finish(d, piece, dnc_decoder_bound(d, 0), &n, status);
    memcpy(out.data + out.size, piece, n);
    out.size += n;
  }
  free(piece);
  dnc_decoder_free(d);
  return out;
}

/* The cipher text that a reader reads through feed_read(): reads of 1 to
 * spread bytes, cycling (0: as many as asked), the call fail_at failing
 * and the call overfill claiming more than it was asked (0: none). */
typedef struct {
  const Bytes* cipher;
  size_t at;
  size_t spread;
  size_t calls;
  size_t fail_at;
  size_t overfill;
  pthread_t caller;
  int elsewhere; /* called on another thread than the caller's */
} Feed;

static Feed feed_of(const Bytes* cipher, size_t spread) {
  Feed f = {cipher, 0, spread, 0, 0, 0, pthread_self(), 0};
  return f;
}

static int feed_read(void* context, void* buffer, size_t size, size_t* got) {
  Feed* f = context;
  ++f->calls;
  if (!pthread_equal(pthread_self(), f->caller)) f->elsewhere = 1;
  if (f->calls == f->fail_at) return -1;
  size_t n = f->spread == 0 ? size : 1 + (f->calls - 1) % f->spread;
  if (n > size) n = size;
  if (n > f->cipher->size - f->at) n = f->cipher->size - f->at;
  if (n != 0) memcpy(buffer, f->cipher->data + f->at, n);
  f->at += n;
  *got = f->calls == f->overfill ? size + 1 : n;
  return 0;
}

/* The read-at callback over the same feed: reads of up to spread bytes
 * (0: as many as asked), those from offset fail_at on failing and those
 * from offset overfill on claiming more than they were asked (0: none).
 * Called from several threads at once: it changes nothing. */
static int feed_read_at(void* context, void* buffer, size_t size,
                        uint64_t offset, size_t* got) {
  const Feed* f = context;
  if (f->fail_at != 0 && offset + size > f->fail_at) return -1;
  size_t n = f->spread != 0 && f->spread < size ? f->spread : size;
  if (offset >= f->cipher->size) n = 0;
  if (n > f->cipher->size - offset) n = (size_t)(f->cipher->size - offset);
  if (n != 0) memcpy(buffer, f->cipher->data + offset, n);
  *got = f->overfill != 0 && offset + size > f->overfill ? size + 1 : n;
  return 0;
}

/* Decodes cipher through a reader, fed in reads of 1 to spread bytes or,
 * with at, at offsets in reads of up to spread bytes; takes its text
 * capacity bytes at a time; the text before a fault is kept. */
static Bytes decrypt_reader_with(const Bytes* cipher,
                                 const dnc_decode_options* options,
                                 size_t spread, size_t capacity, int at,
                                 int* elsewhere, dnc_status* status) {
  const size_t room = options != NULL && options->salvage
                          ? dnc_salvage_bound(cipher->size)
                          : dnc_decrypt_bound(cipher->size);
  Bytes out = {must(malloc(room + capacity)), 0};
  Feed feed = feed_of(cipher, spread);
  dnc_reader* r =
      at ? dnc_reader_new_at(options, feed_read_at, &feed, status)
         : dnc_reader_new(options, feed_read, &feed, status);
  if (r == NULL) return out;
  size_t n;
  int code;
  do {
    code = dnc_reader_read(r, out.data + out.size, capacity, &n, status);
    out.size += n;
  } while (code == DNC_OK && n == capacity);
  *elsewhere = feed.elsewhere;
  dnc_reader_free(r);
  return out;
}

/* decrypt_reader_with() on the main thread, where it may check. */
static Bytes decrypt_reader_at(const Bytes* cipher,
                               const dnc_decode_options* options,
                               size_t spread, size_t capacity, int at,
                               dnc_status* status) {
  int elsewhere = 0;
  Bytes out = decrypt_reader_with(cipher, options, spread, capacity, at,
                                  &elsewhere, status);
  CHECK(!elsewhere, "the read callback ran on the reader's thread");
  return out;
}

static Bytes decrypt_reader(const Bytes* cipher,
                            const dnc_decode_options* options, size_t spread,
                            size_t capacity, dnc_status* status) {
  return decrypt_reader_at(cipher, options, spread, capacity, 0, status);
}

static dnc_decode_options with_key(uint32_t key) {
  dnc_decode_options o;
  dnc_decode_options_init(&o);
  o.key_given = 1;
  o.key = key;
  return o;
}

/* ---- The known-answer vectors ---- */

static int key_search_needed(uint32_t key, int ours) {
  return !ours && key >= (1u << 28);
}

/* Runs every vector of the index; ours for this tool's marker. */
static int check_vectors(const char* index, int ours) {
  Bytes list = read_file(index);
  int count = 0;
  char* save = NULL;
  list.data = must(realloc(list.data, list.size + 1));
  list.data[list.size] = '\0';
  for (char* line = strtok_r(list.data, "\n", &save); line != NULL;
       line = strtok_r(NULL, "\n", &save)) {
    char name[256], file[300];
    unsigned long key;
    if (line[0] == '#' || sscanf(line, "%255s %lu", name, &key) != 2) continue;
    ++count;
    snprintf(file, sizeof file, "%s.txt", name);
    Bytes text = read_file(file);
    snprintf(file, sizeof file, "%s.dnc", name);
    Bytes cipher = read_file(file);
    dnc_status s;

    if (ours) {
      for (unsigned threads = 0; threads <= 1; ++threads) {
        Bytes c = encrypt_whole(&text, (uint32_t)key, threads, &s);
        CHECK(s.code == DNC_OK && same(c.data, c.size, cipher.data, cipher.size),
              "%s: dnc_encrypt with %u threads: %s", name, threads, s.message);
        free(c.data);
      }
      for (size_t spread = 1; spread <= 7; spread += 3) {
        Bytes c = encrypt_pieces(&text, (uint32_t)key, spread, &s);
        CHECK(s.code == DNC_OK && same(c.data, c.size, cipher.data, cipher.size),
              "%s: the encoder in pieces of up to %zu: %s", name, spread,
              s.message);
        free(c.data);
      }
    }

    /* Without a key where finding it takes no search under a wrapper. */
    const int search = key_search_needed((uint32_t)key, ours);
    dnc_decode_options found;
    dnc_decode_options_init(&found);
    dnc_decode_options keyed = with_key((uint32_t)key);
    const dnc_decode_options* options = search && wrapped ? &keyed : &found;
    Bytes t = decrypt_whole(&cipher, options, &s);
    CHECK(s.code == DNC_OK && same(t.data, t.size, text.data, text.size),
          "%s: dnc_decrypt: %s", name, s.message);
    free(t.data);
    t = decrypt_pieces(&cipher, &keyed, 5, &s);
    CHECK(s.code == DNC_OK && same(t.data, t.size, text.data, text.size),
          "%s: the decoder in pieces: %s", name, s.message);
    free(t.data);
    for (int at = 0; at <= 1; ++at) {
      t = decrypt_reader_at(&cipher, options, 7, 5, at, &s);
      CHECK(s.code == DNC_OK && same(t.data, t.size, text.data, text.size),
            "%s: a reader%s: %s", name, at ? " at offsets" : "", s.message);
      free(t.data);
    }
    CHECK(dnc_check(cipher.data, cipher.size, options, &s) == DNC_OK,
          "%s: dnc_check: %s", name, s.message);

    dnc_info info;
    CHECK(dnc_describe(cipher.data, cipher.size, options, &info, &s) == DNC_OK,
          "%s: dnc_describe: %s", name, s.message);
    CHECK(info.well_formed && info.fault.code == DNC_OK && info.key_known &&
              info.key == key && info.marker_known &&
              info.marker_is_ours == ours &&
              (memcmp(info.marker, "dnc-format1", DNC_MARKER_SIZE) == 0) ==
                  ours &&
              info.plain_bytes - info.end_spaces <= text.size &&
              text.size <= info.plain_bytes &&
              info.line_ends ==
                  (memchr(cipher.data, '\n', cipher.size) ? DNC_LINE_ENDS_LF
                                                          : DNC_LINE_ENDS_NONE),
          "%s: the description", name);
    free(text.data);
    free(cipher.data);
  }
  free(list.data);
  return count;
}

/* ---- Faults, each code, and the messages as the tools print them ---- */

static Bytes letter(void) { return read_file("letter.dnc"); }

/* letter.dnc with its first from replaced by to. */
static Bytes letter_with(const char* from, const char* to) {
  Bytes b = letter();
  b.data = must(realloc(b.data, b.size + strlen(to) + 1));
  b.data[b.size] = '\0';
  char* at = strstr(b.data, from);
  if (at == NULL) {
    fprintf(stderr, "capi: letter.dnc has no %s\n", from);
    exit(2);
  }
  const size_t tail = b.size - (size_t)(at - b.data) - strlen(from);
  memmove(at + strlen(to), at + strlen(from), tail);
  memcpy(at, to, strlen(to));
  b.size = b.size - strlen(from) + strlen(to);
  return b;
}

static void check_faults(void) {
  static const struct {
    const char* from;
    const char* to;
    int key_given;
    uint32_t key;
    int code;
    uint64_t line, column, token;
    const char* message;
  } cases[] = {
      {"a734de", "A734de", 0, 0, DNC_MALFORMED, 2, 17, 13,
       "line 2, column 17 (token 13): upper-case hex digit 'A'"},
      {"459cb", "459cb", 1, 1, DNC_WRONG_KEY, 1, 1, 1,
       "line 1, column 1 (token 1): the key does not match the file's key "
       "token; the file's key is 6172"},
      {"190b5a1", "190b5a2", 0, 0, DNC_KEY_NOT_FOUND, 0, 0, 0,
       "the key cannot be found from the file (its marker is not this "
       "tool's or is damaged, and no key decodes it); give the key with -k "
       "KEY"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Bytes cipher = letter_with(cases[i].from, cases[i].to);
    dnc_decode_options o;
    dnc_decode_options_init(&o);
    o.key_given = cases[i].key_given;
    o.key = cases[i].key;
    dnc_status s[5];
    Bytes whole = decrypt_whole(&cipher, &o, &s[0]);
    Bytes pieces = decrypt_pieces(&cipher, &o, 3, &s[1]);
    dnc_check(cipher.data, cipher.size, &o, &s[2]);
    dnc_info info;
    dnc_describe(cipher.data, cipher.size, &o, &info, &s[3]);
    s[3] = info.fault;
    Bytes read = decrypt_reader(&cipher, &o, 0, 4, &s[4]);
    for (int k = 0; k < 5; ++k) {
      CHECK(s[k].code == cases[i].code && s[k].line == cases[i].line &&
                s[k].column == cases[i].column &&
                s[k].token == cases[i].token &&
                strcmp(s[k].message, cases[i].message) == 0,
            "case %zu, call %d: %d %s", i, k, s[k].code, s[k].message);
    }
    CHECK(!info.well_formed, "case %zu described as well formed", i);
    /* The text before the fault stands, the same whole and in pieces. */
    CHECK(same(whole.data, whole.size, pieces.data, pieces.size),
          "case %zu: %zu bytes whole, %zu in pieces", i, whole.size,
          pieces.size);
    CHECK(same(whole.data, whole.size, read.data, read.size),
          "case %zu: %zu bytes whole, %zu through a reader", i, whole.size,
          read.size);
    if (cases[i].code == DNC_MALFORMED) {
      CHECK(same(whole.data, whole.size, "Dear reader,\nthis is a", 22),
            "case %zu: the text before the fault", i);
    }
    free(whole.data);
    free(pieces.data);
    free(read.data);
    free(cipher.data);
  }

  /* A fault keeps the decoder: every later call returns it. */
  Bytes cipher = letter_with("a734de", "A734de");
  dnc_status s;
  dnc_decoder* d = must(dnc_decoder_new(NULL, &s));
  char out[4096];
  size_t n = 1;
  CHECK(dnc_decoder_update(d, cipher.data, cipher.size, out, sizeof out, &n,
                           &s) == DNC_MALFORMED && n == 22,
        "%s, %zu bytes", s.message, n);
  CHECK(dnc_decoder_update(d, "0 ", 2, out, sizeof out, &n, &s) ==
                DNC_MALFORMED && n == 0 && s.line == 2,
        "after the fault: %s", s.message);
  CHECK(dnc_decoder_finish(d, out, sizeof out, &n, &s) == DNC_MALFORMED,
        "finish after the fault: %s", s.message);
  dnc_decoder_free(d);
  free(cipher.data);

  /* CR LF line ends, and a cipher text cut short. */
  Bytes crlf = letter_with("\n", "\r\n");
  dnc_info info;
  CHECK(dnc_describe(crlf.data, crlf.size, NULL, &info, &s) == DNC_OK &&
            info.line_ends == DNC_LINE_ENDS_CRLF && info.well_formed &&
            info.tokens == 18 && info.plain_bytes == 40,
        "CR LF: %d %d %llu", info.line_ends, info.well_formed,
        (unsigned long long)info.tokens);
  CHECK(dnc_check(crlf.data, 20, NULL, &s) == DNC_MALFORMED && s.line == 1,
        "cut short: %s", s.message);
  free(crlf.data);
}

/* ---- Salvage ---- */

typedef struct {
  int count;
  dnc_status first;
} Faults;

static void note_fault(void* context, const dnc_status* fault) {
  Faults* f = context;
  if (f->count++ == 0) f->first = *fault;
}

static void check_salvage(void) {
  Bytes cipher = letter_with("a734de", "zz");
  static const char text[] = "Dear reader,\nthis is a###tter.\n\tRegards\n";
  const size_t size = sizeof text - 1;
  Faults faults[2] = {{0}, {0}};
  dnc_decode_options o;
  dnc_decode_options_init(&o);
  o.fill = '#';
  o.on_fault = note_fault;
  o.context = &faults[0];
  dnc_status s;
  dnc_salvage_summary summary;
  char out[4096];
  size_t n;
  CHECK(dnc_salvage(cipher.data, cipher.size, &o, out, sizeof out, &n,
                    &summary, &s) == DNC_OK &&
            same(out, n, text, size),
        "dnc_salvage: %s, %zu bytes", s.message, n);
  CHECK(summary.faults == 1 && summary.lines_filled == 0 &&
            summary.tokens_filled == 1 && summary.bytes_filled == 3,
        "summary %llu %llu %llu %llu", (unsigned long long)summary.faults,
        (unsigned long long)summary.lines_filled,
        (unsigned long long)summary.tokens_filled,
        (unsigned long long)summary.bytes_filled);
  CHECK(faults[0].count == 1 && faults[0].first.code == DNC_MALFORMED &&
            strcmp(faults[0].first.message,
                   "line 2, column 17 (token 13): expected a token, found "
                   "'z'") == 0,
        "%d faults, the first %s", faults[0].count, faults[0].first.message);

  /* The same through dnc_decrypt with salvage, and through a decoder. */
  o.salvage = 1;
  o.context = &faults[1];
  Bytes t = decrypt_pieces(&cipher, &o, 4, &s);
  CHECK(s.code == DNC_OK && same(t.data, t.size, text, size),
        "the decoder with salvage: %s", s.message);
  free(t.data);
  CHECK(faults[1].count == 1 && faults[1].first.token == 13,
        "the decoder's faults: %d", faults[1].count);
  o.on_fault = NULL;
  t = decrypt_whole(&cipher, &o, &s);
  CHECK(s.code == DNC_OK && same(t.data, t.size, text, size),
        "dnc_decrypt with salvage: %s", s.message);
  free(t.data);

  /* A decoder's summary, and its key once the header is read. */
  dnc_decoder* d = must(dnc_decoder_new(&o, &s));
  uint32_t key = 0;
  CHECK(dnc_decoder_key(d, &key) == 0, "a key before the header");
  dnc_decoder_update(d, cipher.data, cipher.size, out,
                     dnc_decoder_bound(d, cipher.size), &n, &s);
  dnc_decoder_finish(d, out, dnc_decoder_bound(d, 0), &n, &s);
  dnc_decoder_summary(d, &summary);
  CHECK(dnc_decoder_key(d, &key) == 1 && key == 6172, "key %u", key);
  CHECK(summary.faults == 1 && summary.bytes_filled == 3 &&
            dnc_decoder_tokens(d) == 18,
        "decoder summary %llu, tokens %llu",
        (unsigned long long)summary.faults,
        (unsigned long long)dnc_decoder_tokens(d));
  dnc_decoder_free(d);
  free(cipher.data);

  /* Lines of one byte each fill 30 bytes: more than the decrypt bound,
   * and the call tells how much it needs. */
  static const char lines[] = "459cb 190b5a1 5b7700 6aa4e7 17c6730 b71612 "
                              "91e4a1 c5c0b7 5b6b79 1be7898 \n"
                              "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\n"
                              "14778d6 149000f a734de 40c093 13e1559 abe14b "
                              "1122554 e18512 ";
  const size_t room = dnc_decrypt_bound(sizeof lines - 1);
  char* small = must(malloc(room));
  Faults counted = {0};
  o.on_fault = note_fault;
  o.context = &counted;
  CHECK(dnc_salvage(lines, sizeof lines - 1, &o, small, room, &n, &summary,
                    &s) == DNC_WRITE_FAILED &&
            n == 16 + 12 * 30 + 24 && n > room && summary.lines_filled == 12 &&
            counted.count == 24,
        "too small: %s, %zu needed, %zu room, %d faults", s.message, n, room,
        counted.count);
  char* enough = must(malloc(n));
  size_t again;
  o.on_fault = NULL;
  CHECK(dnc_salvage(lines, sizeof lines - 1, &o, enough, n, &again, NULL,
                    &s) == DNC_OK &&
            again == n && memcmp(enough, small, room) == 0,
        "with the size it asked for: %s", s.message);
  free(enough);
  free(small);
}

/* ---- Misuse that the interface tells, and the bounds ---- */

static void check_misuse(void) {
  dnc_status s;
  char out[256];
  size_t n = 1;
  static const char* const too_small_prefix = "the output buffer is too small";
  static const struct {
    int code;
    const char* message;
  } expected[] = {
      {DNC_READ_FAILED, "the input is a null pointer"},
      {DNC_WRITE_FAILED, "the output is a null pointer"},
  };
  int codes[6];
  codes[0] = dnc_encrypt(NULL, 3, 1, 1, out, sizeof out, &n, &s);
  CHECK(s.code == expected[0].code && strcmp(s.message, expected[0].message) == 0,
        "null text: %s", s.message);
  codes[1] = dnc_decrypt("0 ", 2, NULL, NULL, 10, &n, &s);
  CHECK(s.code == expected[1].code && strcmp(s.message, expected[1].message) == 0,
        "null output: %s", s.message);
  codes[2] = dnc_check(NULL, 1, NULL, &s);
  codes[3] = dnc_salvage(NULL, 1, NULL, out, sizeof out, &n, NULL, &s);
  dnc_info info;
  codes[4] = dnc_describe(NULL, 1, NULL, &info, &s);
  codes[5] = dnc_decrypt(NULL, 1, NULL, out, sizeof out, &n, NULL);
  for (int i = 0; i < 6; ++i) {
    CHECK(codes[i] == (i == 1 ? DNC_WRITE_FAILED : DNC_READ_FAILED),
          "call %d: %d", i, codes[i]);
  }

  /* Whole buffers too small: the first bytes, and the size needed. */
  Bytes cipher = letter();
  char part[10];
  CHECK(dnc_decrypt(cipher.data, cipher.size, NULL, part, sizeof part, &n,
                    &s) == DNC_WRITE_FAILED &&
            n == 40 && memcmp(part, "Dear reade", 10) == 0 &&
            strcmp(s.message,
                   "the output buffer is too small: 40 bytes are needed") == 0,
        "decrypt into 10 bytes: %s, %zu", s.message, n);
  CHECK(dnc_encrypt("abc", 3, 6172, 1, part, sizeof part, &n, &s) ==
                DNC_WRITE_FAILED &&
            n == 42 && memcmp(part, "459cb 190b", 10) == 0,
        "encrypt into 10 bytes: %s, %zu", s.message, n);
  CHECK(dnc_decrypt(cipher.data, cipher.size, NULL, NULL, 0, &n, &s) ==
                DNC_WRITE_FAILED && n == 40,
        "decrypt into nothing: %s", s.message);

  /* Stream objects: a short output takes nothing; after finish, nothing. */
  dnc_encoder* e = must(dnc_encoder_new(6172, &s));
  CHECK(dnc_encoder_update(e, "abc", 3, out, dnc_encoder_bound(3) - 1, &n,
                           &s) == DNC_WRITE_FAILED &&
            n == 0 && strncmp(s.message, too_small_prefix, 30) == 0,
        "short encoder output: %s", s.message);
  CHECK(dnc_encoder_update(e, NULL, 1, out, sizeof out, &n, &s) ==
            DNC_READ_FAILED,
        "null text: %s", s.message);
  CHECK(dnc_encoder_update(e, "abc", SIZE_MAX, out, sizeof out, &n, &s) ==
                DNC_READ_FAILED &&
            strncmp(s.message, "the input is too large", 22) == 0,
        "a size without a bound: %s", s.message);
  CHECK(dnc_encoder_update(e, "Dear", 4, out, sizeof out, &n, &s) == DNC_OK,
        "%s", s.message);
  size_t total = n;
  CHECK(dnc_encoder_finish(e, out + total, sizeof out - total, &n, &s) ==
            DNC_OK,
        "%s", s.message);
  total += n;
  CHECK(same(out, total, "459cb 190b5a1 5b7700 6aa4e7 17c6730 b71612 ", 43),
        "Dear: %.*s", (int)total, out);
  CHECK(dnc_encoder_update(e, "x", 1, out, sizeof out, &n, &s) ==
                DNC_WRITE_FAILED &&
            strcmp(s.message, "the encoder is finished") == 0,
        "after finish: %s", s.message);
  CHECK(dnc_encoder_finish(e, out, sizeof out, &n, &s) == DNC_WRITE_FAILED,
        "finish twice: %s", s.message);
  dnc_encoder_free(e);

  dnc_decoder* d = must(dnc_decoder_new(NULL, &s));
  CHECK(dnc_decoder_update(d, cipher.data, cipher.size, out,
                           dnc_decoder_bound(d, cipher.size) - 1, &n,
                           &s) == DNC_WRITE_FAILED,
        "short decoder output: %s", s.message);
  CHECK(dnc_decoder_update(d, cipher.data, cipher.size, out,
                           dnc_decoder_bound(d, cipher.size), &n,
                           &s) == DNC_OK &&
            dnc_decoder_finish(d, out + n, dnc_decoder_bound(d, 0), NULL,
                               NULL) == DNC_OK &&
            same(out, n, "Dear reader,\nthis is a letter.\n\tRegards\n", 40),
        "decoder: %s", s.message);
  CHECK(dnc_decoder_update(d, "0 ", 2, out, sizeof out, &n, &s) ==
                DNC_WRITE_FAILED &&
            strcmp(s.message, "the decoder is finished") == 0,
        "after finish: %s", s.message);
  dnc_decoder_free(d);
  dnc_encoder_free(NULL);
  dnc_decoder_free(NULL);
  free(cipher.data);

  /* Bounds that do not fit a size_t are 0. */
  dnc_decode_options salvage;
  dnc_decode_options_init(&salvage);
  salvage.salvage = 1;
  d = must(dnc_decoder_new(&salvage, &s));
  CHECK(dnc_encrypt_bound(SIZE_MAX) == 0 && dnc_decrypt_bound(SIZE_MAX) == 0 &&
            dnc_salvage_bound(SIZE_MAX) == 0 && dnc_encoder_bound(SIZE_MAX) == 0 &&
            dnc_decoder_bound(d, SIZE_MAX / 2) == 0,
        "bounds of SIZE_MAX");
  CHECK(dnc_decoder_bound(d, 100) == dnc_salvage_bound(100) &&
            dnc_salvage_bound(100) > dnc_decrypt_bound(100),
        "a salvaging decoder's bound");
  dnc_decoder_free(d);
  CHECK(dnc_encrypt_bound(0) >= 5 * 9 && dnc_encrypt_bound(4) >= 6 * 9 + 0 &&
            dnc_decrypt_bound(0) >= 1,
        "small bounds");
}

/* ---- Large buffers: the parallel paths ---- */

static Bytes large_text(size_t size, unsigned seed) {
  static const char* const words[] = {"the ",  "cipher ", "text ", "of ",
                                      "a ",    "letter ", "reads ", "back ",
                                      "dnc, ", "line\n",  "\t",     "zero\0 "};
  Bytes b = {must(malloc(size)), size};
  uint32_t x = seed;
  for (size_t at = 0; at < size;) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 12];
    size_t n = (x >> 16) % 12 == 11 ? 6 : strlen(w);
    if (n > size - at) n = size - at;
    memcpy(b.data + at, w, n);
    at += n;
  }
  return b;
}

static void check_large(void) {
  Bytes text = large_text(3 << 20, 7);
  dnc_status s;
  Bytes one = encrypt_whole(&text, 0xdeadbeef, 1, &s);
  CHECK(s.code == DNC_OK, "%s", s.message);
  Bytes all = encrypt_whole(&text, 0xdeadbeef, 0, &s);
  CHECK(s.code == DNC_OK && same(one.data, one.size, all.data, all.size),
        "all processors give other bytes than one: %s", s.message);
  Bytes pieces = encrypt_pieces(&text, 0xdeadbeef, 70000, &s);
  CHECK(same(one.data, one.size, pieces.data, pieces.size),
        "the encoder gives other bytes");
  free(pieces.data);
  for (unsigned threads = 0; threads <= 4; threads += 4) {
    dnc_decode_options o;
    dnc_decode_options_init(&o);
    o.threads = threads;
    Bytes back = decrypt_whole(&all, &o, &s);
    CHECK(s.code == DNC_OK && same(back.data, back.size, text.data, text.size),
          "%u threads: %s", threads, s.message);
    free(back.data);
    for (int at = 0; at <= 1; ++at) {
      back = decrypt_reader_at(&all, &o, 300000, 70000, at, &s);
      CHECK(s.code == DNC_OK &&
                same(back.data, back.size, text.data, text.size),
            "a reader%s on %u threads: %s", at ? " at offsets" : "", threads,
            s.message);
      free(back.data);
    }
  }

  /* A fault deep in the file: the same position and text before it. */
  const size_t at = all.size - 1000;
  char* space = memchr(all.data + at, ' ', 100);
  *space = 'G';
  dnc_status faults[4];
  size_t sizes[4];
  for (int i = 0; i < 4; ++i) {
    dnc_decode_options o;
    dnc_decode_options_init(&o);
    o.threads = i == 0 ? 1 : 0;
    Bytes back = i < 2 ? decrypt_whole(&all, &o, &faults[i])
                       : decrypt_reader_at(&all, &o, 0, 1 << 20, i == 3,
                                           &faults[i]);
    sizes[i] = back.size;
    free(back.data);
  }
  for (int i = 1; i < 4; ++i) {
    CHECK(faults[0].code == DNC_MALFORMED && faults[0].line > 90000 &&
              faults[0].line == faults[i].line &&
              faults[0].token == faults[i].token &&
              strcmp(faults[0].message, faults[i].message) == 0 &&
              sizes[0] == sizes[i],
          "%s / %s, %zu / %zu bytes", faults[0].message, faults[i].message,
          sizes[0], sizes[i]);
  }
  free(one.data);
  free(all.data);
  free(text.data);
}

/* ---- A reader: its ends, its failures, and being stopped ---- */

static void check_reader(void) {
  Bytes cipher = letter();
  dnc_status s;
  char out[4096];
  size_t n = 1;
  CHECK(dnc_reader_new(NULL, NULL, NULL, &s) == NULL &&
            s.code == DNC_READ_FAILED &&
            strcmp(s.message, "the read callback is null") == 0,
        "a null callback: %s", s.message);

  /* Room for nothing; the whole text; then the end, again and again. */
  Feed feed = feed_of(&cipher, 0);
  dnc_reader* r = must(dnc_reader_new(NULL, feed_read, &feed, &s));
  CHECK(dnc_reader_read(r, NULL, 0, &n, &s) == DNC_OK && n == 0,
        "no room: %s", s.message);
  CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_OK && n == 40 &&
            memcmp(out, "Dear reader,\nthis is a letter.\n", 29) == 0,
        "the text: %s, %zu bytes", s.message, n);
  for (int i = 0; i < 2; ++i) {
    CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_OK && n == 0,
          "after the end: %s, %zu bytes", s.message, n);
  }
  dnc_reader_free(r);

  /* A callback that fails, or that claims more than it was asked: the
   * reader ends with DNC_READ_FAILED and keeps it. */
  static const struct {
    size_t fail_at, overfill;
    const char* message;
  } broken[] = {{1, 0, "the read callback failed"},
                {3, 0, "the read callback failed"},
                {0, 2, "the read callback gave more bytes than it was asked"}};
  for (size_t i = 0; i < sizeof broken / sizeof broken[0]; ++i) {
    feed = feed_of(&cipher, 16);
    feed.fail_at = broken[i].fail_at;
    feed.overfill = broken[i].overfill;
    r = must(dnc_reader_new(NULL, feed_read, &feed, &s));
    CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_READ_FAILED &&
              n == 0 && strcmp(s.message, broken[i].message) == 0,
          "broken feed %zu: %s, %zu bytes", i, s.message, n);
    const size_t calls = feed.calls;
    CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_READ_FAILED &&
              n == 0 && feed.calls == calls,
          "broken feed %zu, again: %s, %zu calls", i, s.message, feed.calls);
    dnc_reader_free(r);
  }

  CHECK(dnc_reader_new_at(NULL, NULL, NULL, &s) == NULL &&
            s.code == DNC_READ_FAILED,
        "a null read-at callback: %s", s.message);

  /* The same at offsets, past the first MiB where the threads read their
   * own pieces: a read that fails, one that claims too much. */
  Bytes large_text_ = large_text(4 << 20, 5);
  Bytes large_cipher = encrypt_whole(&large_text_, 5, 0, &s);
  static const struct {
    uint64_t fail_at, overfill;
    const char* message;
  } broken_at[] = {{1, 0, "the read callback failed"},
                   {5 << 20, 0, "the read callback failed"},
                   {0, 6 << 20,
                    "the read callback gave more bytes than it was asked"}};
  for (size_t i = 0; i < sizeof broken_at / sizeof broken_at[0]; ++i) {
    feed = feed_of(&large_cipher, 0);
    feed.fail_at = broken_at[i].fail_at;
    feed.overfill = broken_at[i].overfill;
    r = must(dnc_reader_new_at(NULL, feed_read_at, &feed, &s));
    char* all = must(malloc(large_text_.size));
    CHECK(dnc_reader_read(r, all, large_text_.size, &n, &s) ==
                  DNC_READ_FAILED &&
              n < large_text_.size && memcmp(all, large_text_.data, n) == 0 &&
              strcmp(s.message, broken_at[i].message) == 0,
          "broken read-at %zu: %s, %zu bytes", i, s.message, n);
    CHECK(dnc_reader_read(r, all, large_text_.size, &n, &s) ==
                  DNC_READ_FAILED && n == 0,
          "broken read-at %zu, again: %s", i, s.message);
    free(all);
    dnc_reader_free(r);
  }
  free(large_cipher.data);
  free(large_text_.data);

  /* A fault is kept too; the text before it came first. */
  Bytes bad = letter_with("a734de", "A734de");
  feed = feed_of(&bad, 0);
  r = must(dnc_reader_new(NULL, feed_read, &feed, &s));
  CHECK(dnc_reader_read(r, out, 10, &n, &s) == DNC_OK && n == 10,
        "before the fault: %s", s.message);
  CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_MALFORMED &&
            n == 12 && s.line == 2 && s.column == 17 && s.token == 13,
        "the fault: %s, %zu bytes", s.message, n);
  CHECK(dnc_reader_read(r, out, sizeof out, &n, &s) == DNC_MALFORMED && n == 0,
        "the fault, again: %s, %zu bytes", s.message, n);
  dnc_reader_free(r);
  free(bad.data);

  /* Salvage through a reader: its faults on the reader's thread. */
  bad = letter_with("a734de", "zz");
  Faults faults = {0};
  dnc_decode_options o;
  dnc_decode_options_init(&o);
  o.salvage = 1;
  o.on_fault = note_fault;
  o.context = &faults;
  Bytes t = decrypt_reader(&bad, &o, 3, 7, &s);
  CHECK(s.code == DNC_OK && faults.count == 1 && faults.first.token == 13 &&
            same(t.data, t.size,
                 "Dear reader,\nthis is a???tter.\n\tRegards\n", 40),
        "salvage through a reader: %s, %d faults", s.message, faults.count);
  free(t.data);
  free(bad.data);

  /* Stopped in the middle of a large stream, on all processors: free
   * stops it without reading the rest, which is more than its buffers. */
  Bytes text = large_text(12 << 20, 3);
  Bytes large = encrypt_whole(&text, 77, 0, &s);
  for (size_t taken = 0; taken <= 1 << 20; taken += 1 << 20) {
    feed = feed_of(&large, 0);
    r = must(dnc_reader_new(NULL, feed_read, &feed, &s));
    char* some = must(malloc(taken + 1));
    CHECK(dnc_reader_read(r, some, taken, &n, &s) == DNC_OK && n == taken &&
              memcmp(some, text.data, taken) == 0,
          "the first %zu bytes: %s", taken, s.message);
    free(some);
    dnc_reader_free(r);
    CHECK(feed.at < large.size, "read all %zu bytes before being stopped",
          feed.at);
  }
  free(large.data);
  free(text.data);
  free(cipher.data);
}

/* ---- Several threads at once ---- */

typedef struct {
  unsigned seed;
  int ok;
} Job;

static void* run_job(void* arg) {
  Job* job = arg;
  Bytes text = large_text((1 << 20) + 4096 * job->seed, job->seed);
  dnc_status s;
  Bytes cipher = encrypt_whole(&text, job->seed, 2, &s);
  Bytes piecewise = encrypt_pieces(&text, job->seed, 9000, &s);
  dnc_decode_options o;
  dnc_decode_options_init(&o);
  o.threads = 2;
  Bytes back = decrypt_whole(&cipher, &o, &s);
  Bytes streamed = decrypt_pieces(&cipher, NULL, 20000, &s);
  int elsewhere = 0;
  Bytes read =
      decrypt_reader_with(&cipher, &o, 0, 100000, 0, &elsewhere, &s);
  job->ok = same(cipher.data, cipher.size, piecewise.data, piecewise.size) &&
            same(back.data, back.size, text.data, text.size) &&
            same(streamed.data, streamed.size, text.data, text.size) &&
            same(read.data, read.size, text.data, text.size) && !elsewhere &&
            dnc_check(cipher.data, cipher.size, NULL, NULL) == DNC_OK;
  free(read.data);
  free(text.data);
  free(cipher.data);
  free(piecewise.data);
  free(back.data);
  free(streamed.data);
  return NULL;
}

static void check_threads(void) {
  enum { count = 4 };
  pthread_t threads[count];
  Job jobs[count];
  for (unsigned i = 0; i < count; ++i) {
    jobs[i].seed = i + 1;
    jobs[i].ok = 0;
    if (pthread_create(&threads[i], NULL, run_job, &jobs[i]) != 0) {
      fprintf(stderr, "capi: cannot start a thread\n");
      exit(2);
    }
  }
  for (unsigned i = 0; i < count; ++i) {
    pthread_join(threads[i], NULL);
    CHECK(jobs[i].ok, "thread %u", i);
  }
}

/* ---- A tracer, and memory that runs out, in a child each ---- */

/* Runs body in a child and returns its exit status, -1 if it died. */
static int in_child(int (*body)(void)) {
  fflush(NULL);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body()); /* _exit: no leak check in a traced child */
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

static int traced_child(void) {
  if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) return 77;
  char out[256];
  size_t n = 1;
  dnc_status s;
  if (dnc_encrypt("Dear", 4, 6172, 1, out, sizeof out, &n, &s) != DNC_TRACED ||
      strcmp(s.message,
             "the process is being traced; no cipher text is produced") != 0) {
    return 1;
  }
  /* The key token at most, never the text. */
  if (n > 6) return 2;
  dnc_encoder* e = dnc_encoder_new(6172, &s);
  const int code = dnc_encoder_update(e, "Dear", 4, out, sizeof out, &n, &s);
  dnc_encoder_free(e);
  return code == DNC_TRACED && n <= 6 ? 0 : 3;
}

static void* volatile ballast;

/* Under a limit on the address space, with the heap's free memory taken
 * too, every call that needs memory says so. */
static int short_memory_child(void) {
  Bytes text = large_text(2 << 20, 3);
  const size_t room = dnc_encrypt_bound(text.size);
  char* out = must(malloc(room));
  memset(out, 0, room);
  FILE* f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f == NULL || fscanf(f, "%lu", &pages) != 1) return 77;
  fclose(f);
  const rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
  const struct rlimit r = {limit, limit};
  if (setrlimit(RLIMIT_AS, &r) != 0) return 77;
  /* Chained and kept, so that no compiler takes the allocations away. */
  void* taken = NULL;
  for (size_t chunk = 1 << 20; chunk >= sizeof taken; chunk /= 2) {
    void* p;
    while ((p = malloc(chunk)) != NULL) {
      *(void**)p = taken;
      taken = p;
    }
  }
  ballast = taken;
  dnc_status s[3];
  size_t n;
  const int codes[3] = {
      dnc_encrypt(text.data, text.size, 1, 0, out, room, &n, &s[0]),
      dnc_encoder_new(1, &s[1]) == NULL ? s[1].code : -1,
      dnc_decoder_new(NULL, &s[2]) == NULL ? s[2].code : -1,
  };
  for (int i = 0; i < 3; ++i) {
    if (codes[i] != DNC_OUT_OF_MEMORY ||
        strcmp(s[i].message, "out of memory") != 0) {
      fprintf(stderr, "capi: call %d under a limit: %d %s\n", i, codes[i],
              s[i].message);
      return 1;
    }
  }
  return 0;
}

static void check_children(void) {
  if (wrapped || SANITIZED) {
    printf("capi: the tracer and the memory limit are skipped under %s\n",
           wrapped ? "DNC_TEST_WRAPPER" : "a sanitizer");
    return;
  }
  int status = in_child(traced_child);
  if (status == 77) {
    printf("capi: no tracing here (ptrace refused): DNC_TRACED not checked\n");
  } else {
    CHECK(status == 0, "traced child: %d", status);
  }
  status = in_child(short_memory_child);
  CHECK(status == 0 || status == 77, "short memory child: %d", status);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dnc_capi_test VECTORS_DIR\n");
    return 2;
  }
  vectors_dir = argv[1];
  const char* wrapper = getenv("DNC_TEST_WRAPPER");
  wrapped = wrapper != NULL && wrapper[0] != '\0';

  CHECK(strcmp(dnc_version(), DNC_VERSION_STRING) == 0 &&
            dnc_version_number() == DNC_VERSION_NUMBER,
        "version %s", dnc_version());
  CHECK(dnc_default_key() == DNC_EXPECTED_DEFAULT_KEY, "default key %u",
        dnc_default_key());
  dnc_decode_options defaults;
  memset(&defaults, 0xff, sizeof defaults);
  dnc_decode_options_init(&defaults);
  CHECK(!defaults.key_given && !defaults.keep_padding && !defaults.salvage &&
            defaults.fill == '?' && defaults.threads == 0 &&
            defaults.on_fault == NULL && defaults.on_key_search == NULL,
        "default options");

  CHECK(check_vectors("vectors.tsv", 1) >= 10, "too few vectors");
  CHECK(check_vectors("other-marker.tsv", 0) >= 5, "too few vectors");
  CHECK(check_vectors("search.tsv", 0) >= 5, "too few vectors");
  if (wrapped) printf("capi: under DNC_TEST_WRAPPER, no key search\n");
  /* First, while the heap is small: the limit on the address space has to
   * bite. */
  check_children();
  check_faults();
  check_salvage();
  check_reader();
  check_misuse();
  check_large();
  check_threads();
  printf("capi: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
