// Salvage on arbitrary bytes: never a crash, a hang or a leak; always the
// whole text, with ok status; the same text, reports and summary whole, in
// pieces of any size and as a stream cut small on several threads; a
// report for every fault or run of them, and faults only with a report; no
// more fill bytes than text; and on a file that the strict reading
// accepts, exactly its text and no fault.
//
// Input: as readDecodeInput() reads it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capi/memory_stream.h"
#include "dnc/decoder.h"
#include "fuzz_input.h"
#include "stream/layout.h"

namespace {

using dnc::fuzz::fault;

struct Salvaged {
  std::string text;
  std::vector<std::string> faults;
  dnc::SalvageSummary summary;
};

dnc::DecodeOptions withFaults(dnc::DecodeOptions options,
                              std::vector<std::string>* faults) {
  options.onFault = [faults](const dnc::Status& s) {
    if (s.ok()) fault("an ok status reported as a fault");
    if (s.position().line != 0 && s.position().column == 0) {
      fault("a fault without its column");
    }
    faults->push_back(s.toString());
  };
  return options;
}

// Salvages cipher in pieces of 1 to spread bytes, cycling.
Salvaged inPieces(std::string_view cipher, const dnc::DecodeOptions& options,
                  unsigned spread) {
  Salvaged s;
  dnc::Decoder decoder(withFaults(options, &s.faults));
  std::vector<char> out(dnc::Decoder::maxSalvageOutputSize(spread));
  size_t at = 0;
  for (unsigned i = 0; at < cipher.size(); ++i) {
    const size_t n = std::min<size_t>(1 + i % spread, cipher.size() - at);
    s.text.append(out.data(),
                  decoder.update(cipher.data() + at, n, out.data()));
    at += n;
  }
  s.text.append(out.data(), decoder.finish(out.data()));
  if (!decoder.status().ok()) fault("salvage ended in a fault");
  s.summary = decoder.salvageSummary();
  return s;
}

// Salvages cipher as a stream cut into pieces of a few lines, so that the
// workers take most of it, on three threads.
Salvaged inStream(std::string_view cipher, const dnc::DecodeOptions& options) {
  Salvaged s;
  dnc::DecodeOptions o = withFaults(options, &s.faults);
  o.threads = 3;
  dnc::StreamLayout layout;
  layout.decodeChunk = 256;
  layout.decodeParallelAfter = 256;
  layout.salvageChunk = 256;
  layout.salvagePiece = 200;
  dnc::MemorySource in(cipher.data(), cipher.size());
  std::string text(dnc::Decoder::maxSalvageOutputSize(cipher.size()) +
                       dnc::Decoder::maxSalvageOutputSize(0),
                   '\0');
  dnc::MemorySink out(text.data(), text.size());
  if (!dnc::salvageStreamWith(in, out, o, layout, nullptr, &s.summary).ok()) {
    fault("salvage of the stream ended in a fault");
  }
  text.resize(out.needed());
  s.text = std::move(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const dnc::fuzz::DecodeInput input = dnc::fuzz::readDecodeInput(data, size);
  dnc::DecodeOptions options = input.options;
  const std::string_view cipher = input.cipher;
  std::string strict;
  const bool accepted = dnc::decode(cipher, options, &strict).ok();

  options.salvage = true;
  Salvaged whole;
  if (!dnc::decode(cipher, withFaults(options, &whole.faults), &whole.text,
                   nullptr, &whole.summary)
           .ok()) {
    fault("salvage ended in a fault");
  }
  // A report stands for one fault or more, and the last may say that the
  // rest are counted only.
  if (whole.faults.size() > whole.summary.faults + 1 ||
      whole.faults.empty() != (whole.summary.faults == 0)) {
    fault("the summary does not count the faults");
  }
  if (whole.summary.bytesFilled > whole.text.size() + 2) {
    fault("more fill bytes than text");
  }
  const Salvaged pieces = inPieces(cipher, options, input.spread);
  if (pieces.text != whole.text) fault("the text depends on the pieces");
  if (pieces.faults != whole.faults) fault("the faults depend on the pieces");
  if (pieces.summary.faults != whole.summary.faults) {
    fault("the count of faults depends on the pieces");
  }
  const Salvaged stream = inStream(cipher, options);
  if (stream.text != whole.text) fault("the text depends on the stream");
  if (stream.faults != whole.faults) fault("the faults depend on the stream");
  if (stream.summary.faults != whole.summary.faults ||
      stream.summary.bytesFilled != whole.summary.bytesFilled) {
    fault("the summary depends on the stream");
  }
  if (accepted && (whole.text != strict || !whole.faults.empty())) {
    fault("a file without fault salvaged to another text");
  }
  return 0;
}
