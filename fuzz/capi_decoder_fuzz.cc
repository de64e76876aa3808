// The C interface's streaming decoder on arbitrary bytes: never a crash, a
// hang, a leak or a write past the capacity it asked for; in pieces of any
// size, the text, the fault and every salvage fault of the C++ Decoder over
// the whole input; and the whole-buffer calls and the readers (fed in
// pieces, or at offsets) agree with it, within their bounds.
//
// Input: a mode byte (bit 0: salvage; bits 1 and 2: the fill byte's index;
// bit 3: the reader reads at offsets), then a decoding target's input as
// readDecodeInput() reads it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dnc/decoder.h"
#include "dnc/dnc.h"
#include "dnc/status.h"
#include "fuzz_input.h"

namespace {

using dnc::fuzz::fault;

// A fault as the C interface gives it, for comparing.
std::string describe(const dnc_status& s) {
  return std::to_string(s.code) + " " + std::to_string(s.line) + ":" +
         std::to_string(s.column) + ":" + std::to_string(s.token) + " " +
         s.message;
}

std::string describe(const dnc::Status& s) {
  return std::to_string(static_cast<int>(s.code())) + " " +
         std::to_string(s.position().line) + ":" +
         std::to_string(s.position().column) + ":" +
         std::to_string(s.position().token) + " " + s.toString();
}

void noteFault(void* context, const dnc_status* fault) {
  static_cast<std::vector<std::string>*>(context)->push_back(describe(*fault));
}

// Writes into a buffer of exactly the capacity given, so that a write past
// it is caught.
std::string decodeInPieces(dnc_decoder* d, const std::string_view cipher,
                           unsigned spread, dnc_status* status) {
  std::string text;
  size_t at = 0;
  int code = DNC_OK;
  for (unsigned i = 0; at < cipher.size() && code == DNC_OK; ++i) {
    const size_t n = std::min<size_t>(1 + i % spread, cipher.size() - at);
    std::vector<char> out(dnc_decoder_bound(d, n));
    size_t got = 0;
    code = dnc_decoder_update(d, cipher.data() + at, n, out.data(), out.size(),
                              &got, status);
    if (got > out.size()) fault("an update wrote past its capacity");
    text.append(out.data(), got);
    at += n;
  }
  if (code == DNC_OK) {
    std::vector<char> out(dnc_decoder_bound(d, 0));
    size_t got = 0;
    dnc_decoder_finish(d, out.data(), out.size(), &got, status);
    text.append(out.data(), got);
  }
  return text;
}

// A reader's cipher text: reads of 1 to spread bytes, cycling. (Each read
// is a hand-over between two threads: the reader gets larger pieces than
// the decoder, which takes them from one byte up.)
struct Feed {
  std::string_view cipher;
  unsigned spread;
  size_t at = 0;
  unsigned calls = 0;
};

int feedRead(void* context, void* buffer, size_t size, size_t* got) {
  Feed& f = *static_cast<Feed*>(context);
  *got = std::min<size_t>({size, 1 + f.calls++ % f.spread,
                           f.cipher.size() - f.at});
  std::memcpy(buffer, f.cipher.data() + f.at, *got);
  f.at += *got;
  return 0;
}

int feedReadAt(void* context, void* buffer, size_t size, uint64_t offset,
               size_t* got) {
  const Feed& f = *static_cast<const Feed*>(context);
  const size_t from = std::min<uint64_t>(offset, f.cipher.size());
  *got = std::min<size_t>({size, f.spread, f.cipher.size() - from});
  std::memcpy(buffer, f.cipher.data() + from, *got);
  return 0;
}

// The text of a reader, taken room bytes at a time into buffers of exactly
// that size.
std::string readThrough(dnc_reader* r, size_t room, dnc_status* status) {
  std::string text;
  for (;;) {
    std::vector<char> out(room);
    size_t got = 0;
    const int code = dnc_reader_read(r, out.data(), room, &got, status);
    if (got > room) fault("a reader wrote past its capacity");
    text.append(out.data(), got);
    if (code != DNC_OK || got < room) return text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const unsigned char fills[] = {'?', 0, ' ', 0xff};
  const bool salvage = (data[0] & 1) != 0;
  const unsigned char fill = fills[(data[0] >> 1) % sizeof fills];
  dnc::fuzz::DecodeInput input = dnc::fuzz::readDecodeInput(data + 1, size - 1);
  const std::string_view cipher = input.cipher;

  std::vector<std::string> faults[2];
  dnc_decode_options options;
  dnc_decode_options_init(&options);
  options.key_given = input.options.key.has_value();
  options.key = input.options.key.value_or(0);
  options.keep_padding = input.options.keepPadding;
  options.salvage = salvage;
  options.fill = fill;
  options.threads = 1;
  options.on_fault = noteFault;
  options.context = &faults[0];

  dnc::DecodeOptions cxx = input.options;
  cxx.salvage = salvage;
  cxx.fill = fill;
  cxx.threads = 1;
  cxx.onFault = [&](const dnc::Status& f) {
    faults[1].push_back(describe(f));
  };
  std::string expected;
  const dnc::Status expectedStatus = dnc::decode(cipher, cxx, &expected);

  dnc_status status;
  dnc_decoder* decoder = dnc_decoder_new(&options, &status);
  if (decoder == nullptr) fault("no decoder");
  const std::string text =
      decodeInPieces(decoder, cipher, input.spread, &status);
  dnc_decoder_free(decoder);
  if (text != expected) fault("the text differs from the C++ decoder's");
  if (describe(status) != describe(expectedStatus)) {
    fault("the status differs from the C++ decoder's");
  }
  if (faults[0] != faults[1]) fault("the salvage faults differ");

  std::vector<std::string> readerFaults;
  options.context = &readerFaults;
  Feed feed{cipher, 16 * input.spread};
  dnc_reader* reader =
      (data[0] & 8) != 0
          ? dnc_reader_new_at(&options, feedReadAt, &feed, &status)
          : dnc_reader_new(&options, feedRead, &feed, &status);
  if (reader == nullptr) fault("no reader");
  const std::string read =
      readThrough(reader, 1 + 7 * input.spread % 4096, &status);
  dnc_reader_free(reader);
  if (read != expected || describe(status) != describe(expectedStatus)) {
    fault("a reader differs from the C++ decoder");
  }
  if (readerFaults != faults[1]) fault("a reader's salvage faults differ");

  // The whole buffer at once, into its bound.
  const size_t bound = salvage ? dnc_salvage_bound(cipher.size())
                               : dnc_decrypt_bound(cipher.size());
  std::vector<char> whole(bound);
  size_t wholeSize = 0;
  options.on_fault = nullptr;
  dnc_status wholeStatus;
  dnc_decrypt(cipher.data(), cipher.size(), &options, whole.data(),
              whole.size(), &wholeSize, &wholeStatus);
  if (wholeSize > bound) fault("the text is larger than its bound");
  if (std::string(whole.data(), wholeSize) != expected ||
      describe(wholeStatus) != describe(expectedStatus)) {
    fault("dnc_decrypt differs from the decoder");
  }
  if (!salvage) {
    if (dnc_check(cipher.data(), cipher.size(), &options, &wholeStatus) !=
            status.code ||
        describe(wholeStatus) != describe(status)) {
      fault("dnc_check differs from the decoder");
    }
    dnc_info info;
    if (dnc_describe(cipher.data(), cipher.size(), &options, &info,
                     &wholeStatus) != DNC_OK ||
        describe(info.fault) != describe(status) ||
        (info.well_formed != 0) != (status.code == DNC_OK)) {
      fault("dnc_describe differs from the decoder");
    }
  }
  return 0;
}
