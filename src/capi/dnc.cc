// The C interface: each entry point converts its arguments, runs the C++
// library inside a catch of everything, and turns the Status into a
// dnc_status.
#include "dnc/dnc.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "capi/memory_stream.h"
#include "capi/reader.h"
#include "dnc/decoder.h"
#include "dnc/encoder.h"
#include "dnc/format.h"
#include "dnc/info.h"
#include "dnc/status.h"
#include "dnc/stream.h"

#ifndef DNC_DEFAULT_KEY
#error "the build gives DNC_DEFAULT_KEY"
#endif

namespace dnc {
namespace {

static_assert(DNC_OK == static_cast<int>(ErrorCode::ok));
static_assert(DNC_TRACED == static_cast<int>(ErrorCode::traced));
static_assert(DNC_MALFORMED == static_cast<int>(ErrorCode::malformed));
static_assert(DNC_KEY_NOT_FOUND == static_cast<int>(ErrorCode::keyNotFound));
static_assert(DNC_WRONG_KEY == static_cast<int>(ErrorCode::wrongKey));
static_assert(DNC_OUT_OF_MEMORY == static_cast<int>(ErrorCode::outOfMemory));
static_assert(DNC_READ_FAILED == static_cast<int>(ErrorCode::readFailed));
static_assert(DNC_WRITE_FAILED == static_cast<int>(ErrorCode::writeFailed));
static_assert(DNC_MARKER_SIZE == plainMarkerLength);

constexpr size_t sizeMax = std::numeric_limits<size_t>::max();

// Copies s into *out, the message cut where it would not fit, never inside
// a UTF-8 sequence.
void put(const Status& s, dnc_status* out) {
  out->code = static_cast<int>(s.code());
  out->line = s.position().line;
  out->column = s.position().column;
  out->token = s.position().token;
  const std::string message = s.toString();
  size_t n = message.size();
  if (n >= DNC_MESSAGE_SIZE) {
    n = DNC_MESSAGE_SIZE - 1;
    while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xc0) == 0x80) {
      --n;
    }
  }
  std::memcpy(out->message, message.data(), n);
  out->message[n] = '\0';
}

int result(const Status& s, dnc_status* status) {
  if (status != nullptr) put(s, status);
  return static_cast<int>(s.code());
}

// Runs body, which returns a dnc_code; whatever it throws is out of memory,
// the one thing that the library throws.
template <class Body>
int guarded(dnc_status* status, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return result(Status::outOfMemory(), status);
  }
}

Status nullInput() {
  return Status(ErrorCode::readFailed, "the input is a null pointer");
}

Status nullOutput() {
  return Status(ErrorCode::writeFailed, "the output is a null pointer");
}

Status tooSmall(uint64_t needed) {
  return Status(ErrorCode::writeFailed,
                "the output buffer is too small: " + std::to_string(needed) +
                    " bytes are needed");
}

Status tooLarge() {
  return Status(ErrorCode::readFailed,
                "the input is too large for one call: its bound does not fit "
                "in a size_t");
}

Status finished(const char* what) {
  return Status(ErrorCode::writeFailed,
                std::string("the ") + what + " is finished");
}

// a * m + c, or 0 when that does not fit in a size_t: the bounds' form.
size_t bound(uint64_t a, uint64_t m, uint64_t c) {
  if (a > (sizeMax - c) / m) return 0;
  return static_cast<size_t>(a * m + c);
}

DecodeOptions decodeOptions(const dnc_decode_options* o) {
  DecodeOptions d;
  if (o == nullptr) return d;
  if (o->key_given != 0) d.key = o->key;
  d.keepPadding = o->keep_padding != 0;
  d.salvage = o->salvage != 0;
  d.fill = o->fill;
  d.threads = o->threads;
  if (o->on_fault != nullptr) {
    d.onFault = [call = o->on_fault, context = o->context](const Status& f) {
      dnc_status fault;
      put(f, &fault);
      call(context, &fault);
    };
  }
  if (o->on_key_search != nullptr) {
    d.keySearchProgress = [call = o->on_key_search,
                           context = o->context](double done) {
      call(context, done);
    };
  }
  return d;
}

// Checks the arguments of a whole-buffer call; ok when they can be used.
Status checkBuffers(const void* in, size_t inSize, const void* out,
                    size_t capacity) {
  if (in == nullptr && inSize != 0) return nullInput();
  if (out == nullptr && capacity != 0) return nullOutput();
  return Status();
}

// The end of a whole-buffer call: the output's size, and out of room when
// the stream itself went well but its output did not fit.
int wholeResult(const Status& s, const MemorySink& sink, size_t capacity,
                size_t* outSize, dnc_status* status) {
  const uint64_t needed = sink.needed();
  if (outSize != nullptr) {
    *outSize = needed > sizeMax ? sizeMax : static_cast<size_t>(needed);
  }
  if (s.ok() && needed > capacity) return result(tooSmall(needed), status);
  return result(s, status);
}

int decodeWhole(const void* cipher, size_t cipherSize,
                const DecodeOptions& options, void* out, size_t capacity,
                size_t* outSize, dnc_salvage_summary* summary,
                dnc_status* status) {
  if (outSize != nullptr) *outSize = 0;
  if (summary != nullptr) *summary = dnc_salvage_summary{};
  return guarded(status, [&] {
    const Status checked = checkBuffers(cipher, cipherSize, out, capacity);
    if (!checked.ok()) return result(checked, status);
    MemorySource in(cipher, cipherSize);
    MemorySink sink(out, capacity);
    SalvageSummary found;
    const Status s = decodeStream(in, sink, options, nullptr, &found);
    if (summary != nullptr) {
      *summary = dnc_salvage_summary{found.faults, found.linesFilled,
                                     found.tokensFilled, found.bytesFilled};
    }
    return wholeResult(s, sink, capacity, outSize, status);
  });
}

// Checks the arguments of a stream's update or finish.
Status checkPiece(bool isFinished, const char* what, const void* in,
                  size_t size, const void* out, size_t capacity,
                  size_t needed) {
  if (isFinished) return finished(what);
  if (in == nullptr && size != 0) return nullInput();
  if (needed == 0) return tooLarge();
  if (capacity < needed) return tooSmall(needed);
  if (out == nullptr) return nullOutput();
  return Status();
}

}  // namespace
}  // namespace dnc

using dnc::Status;

struct dnc_encoder {
  explicit dnc_encoder(uint32_t key) : encoder(key) {}
  dnc::Encoder encoder;
  bool finished = false;
};

struct dnc_reader {
  template <class Read>
  dnc_reader(const dnc::DecodeOptions& options, Read read)
      : reader(options, std::move(read)) {}
  dnc::ThreadedReader reader;
};

namespace dnc {
namespace {

Status failedRead(int result) {
  return result == 0
             ? Status()
             : Status(ErrorCode::readFailed, "the read callback failed");
}

// A reader over read, a dnc_read_callback or a dnc_read_at_callback.
template <class Callback>
dnc_reader* newReader(const dnc_decode_options* options, Callback read,
                      void* context, dnc_status* status) {
  dnc_reader* reader = nullptr;
  guarded(status, [&] {
    if (read == nullptr) {
      return result(Status(ErrorCode::readFailed, "the read callback is null"),
                    status);
    }
    if constexpr (std::is_same_v<Callback, dnc_read_callback>) {
      reader = new dnc_reader(
          decodeOptions(options),
          ThreadedReader::ReadFunction(
              [read, context](void* data, size_t size, size_t* got) {
                return failedRead(read(context, data, size, got));
              }));
    } else {
      reader = new dnc_reader(
          decodeOptions(options),
          ThreadedReader::ReadAtFunction([read, context](
                                             void* data, size_t size,
                                             uint64_t offset, size_t* got) {
            return failedRead(read(context, data, size, offset, got));
          }));
    }
    const Status s = reader->reader.start();
    if (!s.ok()) {
      delete reader;
      reader = nullptr;
    }
    return result(s, status);
  });
  return reader;
}

}  // namespace
}  // namespace dnc

struct dnc_decoder {
  explicit dnc_decoder(const dnc::DecodeOptions& options)
      : decoder(options), salvage(options.salvage) {}
  dnc::Decoder decoder;
  const bool salvage;
  bool finished = false;
};

extern "C" {

const char* dnc_version(void) { return DNC_VERSION_STRING; }

unsigned dnc_version_number(void) { return DNC_VERSION_NUMBER; }

uint32_t dnc_default_key(void) { return DNC_DEFAULT_KEY; }

void dnc_decode_options_init(dnc_decode_options* options) {
  *options = dnc_decode_options{};
  options->fill = '?';
}

size_t dnc_encrypt_bound(size_t text_size) {
  // The key token, the marker tokens (the last with the first byte), then
  // one token for every three bytes after the first.
  const size_t tokens =
      dnc::headerTokens +
      (text_size <= 1 ? 0 : (text_size - 1) / 3 + ((text_size - 1) % 3 != 0));
  // Nine bytes a token and a line feed after every tenth: under ten a token.
  return dnc::bound(tokens, dnc::maxTokenBytes + 1, 0);
}

int dnc_encrypt(const void* text, size_t text_size, uint32_t key,
                unsigned threads, void* out, size_t capacity, size_t* out_size,
                dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    const Status checked = dnc::checkBuffers(text, text_size, out, capacity);
    if (!checked.ok()) return dnc::result(checked, status);
    dnc::MemorySource in(text, text_size);
    dnc::MemorySink sink(out, capacity);
    dnc::StreamOptions options;
    options.threads = threads;
    const Status s = dnc::encodeStream(in, sink, key, options);
    return dnc::wholeResult(s, sink, capacity, out_size, status);
  });
}

size_t dnc_decrypt_bound(size_t cipher_size) {
  return dnc::bound(cipher_size / 2 + 2, 3, 8);
}

size_t dnc_salvage_bound(size_t cipher_size) {
  return dnc::bound(cipher_size, 15, 8192);
}

int dnc_decrypt(const void* cipher, size_t cipher_size,
                const dnc_decode_options* options, void* out, size_t capacity,
                size_t* out_size, dnc_status* status) {
  return dnc::guarded(status, [&] {
    return dnc::decodeWhole(cipher, cipher_size, dnc::decodeOptions(options),
                            out, capacity, out_size, nullptr, status);
  });
}

int dnc_check(const void* cipher, size_t cipher_size,
              const dnc_decode_options* options, dnc_status* status) {
  return dnc::guarded(status, [&] {
    if (cipher == nullptr && cipher_size != 0) {
      return dnc::result(dnc::nullInput(), status);
    }
    dnc::DecodeOptions strict = dnc::decodeOptions(options);
    strict.salvage = false;
    dnc::MemorySource in(cipher, cipher_size);
    dnc::MemorySink discard(nullptr, 0);
    return dnc::result(dnc::decodeStream(in, discard, strict), status);
  });
}

int dnc_salvage(const void* cipher, size_t cipher_size,
                const dnc_decode_options* options, void* out, size_t capacity,
                size_t* out_size, dnc_salvage_summary* summary,
                dnc_status* status) {
  return dnc::guarded(status, [&] {
    dnc::DecodeOptions salvage = dnc::decodeOptions(options);
    salvage.salvage = true;
    return dnc::decodeWhole(cipher, cipher_size, salvage, out, capacity,
                            out_size, summary, status);
  });
}

int dnc_describe(const void* cipher, size_t cipher_size,
                 const dnc_decode_options* options, dnc_info* info,
                 dnc_status* status) {
  *info = dnc_info{};
  return dnc::guarded(status, [&] {
    if (cipher == nullptr && cipher_size != 0) {
      return dnc::result(dnc::nullInput(), status);
    }
    dnc::DecodeOptions strict = dnc::decodeOptions(options);
    strict.salvage = false;
    dnc::MemorySource in(cipher, cipher_size);
    dnc::CipherInfo found;
    const Status s = dnc::describeCipher(in, strict, &found);
    if (!s.ok()) return dnc::result(s, status);
    if (found.marker) {
      info->marker_known = 1;
      std::memcpy(info->marker, found.marker->data(), DNC_MARKER_SIZE);
      info->marker_is_ours =
          std::memcmp(info->marker, dnc::plainMarker, DNC_MARKER_SIZE) == 0;
    }
    if (found.key) {
      info->key_known = 1;
      info->key = *found.key;
    }
    info->line_ends = found.lineEnds == dnc::LineEnds::lf     ? DNC_LINE_ENDS_LF
                      : found.lineEnds == dnc::LineEnds::crlf ? DNC_LINE_ENDS_CRLF
                                                              : DNC_LINE_ENDS_NONE;
    info->tokens = found.tokens;
    info->well_formed = found.fault.ok();
    if (info->well_formed) {
      info->plain_bytes = found.plainBytes;
      info->end_spaces = found.endSpaces;
    }
    dnc::put(found.fault, &info->fault);
    return dnc::result(s, status);
  });
}

dnc_encoder* dnc_encoder_new(uint32_t key, dnc_status* status) {
  dnc_encoder* encoder = nullptr;
  dnc::guarded(status, [&] {
    encoder = new dnc_encoder(key);
    const Status s = encoder->encoder.status();
    if (!s.ok()) {
      delete encoder;
      encoder = nullptr;
    }
    return dnc::result(s, status);
  });
  return encoder;
}

size_t dnc_encoder_bound(size_t size) {
  return dnc::bound(size / 3 + 7, 10, 16);
}
static_assert(dnc::Encoder::maxOutputSize(1000) == (1000 / 3 + 7) * 10 + 16);

int dnc_encoder_update(dnc_encoder* encoder, const void* text, size_t size,
                       void* out, size_t capacity, size_t* out_size,
                       dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    const Status checked =
        dnc::checkPiece(encoder->finished, "encoder", text, size, out,
                        capacity, dnc_encoder_bound(size));
    if (!checked.ok()) return dnc::result(checked, status);
    const size_t n =
        size == 0 ? 0
                  : encoder->encoder.update(text, size, static_cast<char*>(out));
    if (out_size != nullptr) *out_size = n;
    return dnc::result(encoder->encoder.status(), status);
  });
}

int dnc_encoder_finish(dnc_encoder* encoder, void* out, size_t capacity,
                       size_t* out_size, dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    const Status checked =
        dnc::checkPiece(encoder->finished, "encoder", nullptr, 0, out,
                        capacity, dnc_encoder_bound(0));
    if (!checked.ok()) return dnc::result(checked, status);
    encoder->finished = true;
    const size_t n = encoder->encoder.finish(static_cast<char*>(out));
    if (out_size != nullptr) *out_size = n;
    return dnc::result(encoder->encoder.status(), status);
  });
}

void dnc_encoder_free(dnc_encoder* encoder) { delete encoder; }

dnc_decoder* dnc_decoder_new(const dnc_decode_options* options,
                             dnc_status* status) {
  dnc_decoder* decoder = nullptr;
  dnc::guarded(status, [&] {
    decoder = new dnc_decoder(dnc::decodeOptions(options));
    const Status s = decoder->decoder.status();
    if (!s.ok()) {
      delete decoder;
      decoder = nullptr;
    }
    return dnc::result(s, status);
  });
  return decoder;
}

size_t dnc_decoder_bound(const dnc_decoder* decoder, size_t size) {
  return decoder->salvage ? dnc_salvage_bound(size) : dnc_decrypt_bound(size);
}
static_assert(dnc::Decoder::maxOutputSize(1000) == (1000 / 2 + 2) * 3 + 8);
static_assert(dnc::Decoder::maxSalvageOutputSize(1000) == 1000 * 15 + 8192);

int dnc_decoder_update(dnc_decoder* decoder, const void* cipher, size_t size,
                       void* out, size_t capacity, size_t* out_size,
                       dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    const Status checked =
        dnc::checkPiece(decoder->finished, "decoder", cipher, size, out,
                        capacity, dnc_decoder_bound(decoder, size));
    if (!checked.ok()) return dnc::result(checked, status);
    const size_t n =
        size == 0 ? 0
                  : decoder->decoder.update(cipher, size, static_cast<char*>(out));
    if (out_size != nullptr) *out_size = n;
    return dnc::result(decoder->decoder.status(), status);
  });
}

int dnc_decoder_finish(dnc_decoder* decoder, void* out, size_t capacity,
                       size_t* out_size, dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    const Status checked =
        dnc::checkPiece(decoder->finished, "decoder", nullptr, 0, out,
                        capacity, dnc_decoder_bound(decoder, 0));
    if (!checked.ok()) return dnc::result(checked, status);
    decoder->finished = true;
    const size_t n = decoder->decoder.finish(static_cast<char*>(out));
    if (out_size != nullptr) *out_size = n;
    return dnc::result(decoder->decoder.status(), status);
  });
}

int dnc_decoder_key(const dnc_decoder* decoder, uint32_t* key) {
  const std::optional<uint32_t> known = decoder->decoder.key();
  if (!known) return 0;
  *key = *known;
  return 1;
}

uint64_t dnc_decoder_tokens(const dnc_decoder* decoder) {
  return decoder->decoder.tokens();
}

void dnc_decoder_summary(const dnc_decoder* decoder,
                         dnc_salvage_summary* summary) {
  const dnc::SalvageSummary s = decoder->decoder.salvageSummary();
  *summary = dnc_salvage_summary{s.faults, s.linesFilled, s.tokensFilled,
                                 s.bytesFilled};
}

void dnc_decoder_free(dnc_decoder* decoder) { delete decoder; }

dnc_reader* dnc_reader_new(const dnc_decode_options* options,
                           dnc_read_callback read, void* context,
                           dnc_status* status) {
  return dnc::newReader(options, read, context, status);
}

dnc_reader* dnc_reader_new_at(const dnc_decode_options* options,
                              dnc_read_at_callback read_at, void* context,
                              dnc_status* status) {
  return dnc::newReader(options, read_at, context, status);
}

int dnc_reader_read(dnc_reader* reader, void* out, size_t capacity,
                    size_t* out_size, dnc_status* status) {
  if (out_size != nullptr) *out_size = 0;
  return dnc::guarded(status, [&] {
    if (out == nullptr && capacity != 0) {
      return dnc::result(dnc::nullOutput(), status);
    }
    size_t n = 0;
    const Status s = reader->reader.read(out, capacity, &n);
    if (out_size != nullptr) *out_size = n;
    return dnc::result(s, status);
  });
}

void dnc_reader_free(dnc_reader* reader) { delete reader; }

}  // extern "C"
