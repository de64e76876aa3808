#include "decode/salvage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "decode/decode_blocks.h"
#include "decode/faults.h"
#include "decode/grammar.h"
#include "decode/key_recovery.h"
#include "decode/line_parser.h"
#include "dnc/format.h"

namespace dnc {

namespace {

size_t countFields(const std::string& bytes) {
  size_t fields = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    fields +=
        bytes[i] != char(tokenEnd) && (i == 0 || bytes[i - 1] == char(tokenEnd))
            ? 1
            : 0;
  }
  return fields;
}

}  // namespace

SalvageReader::SalvageReader(const DecodeOptions& options,
                             InstructionSet kernel)
    : options_(options), kernel_(kernel) {}

// A fault of the line being taken, told once the line is.
void SalvageReader::report(Status fault) {
  lineFaults_.push_back(std::move(fault));
}

void SalvageReader::deliver(const Status& fault) {
  ++summary_.faults;
  if (options_.onFault) options_.onFault(fault);
}

// Tells the faults of the line in the order of their columns; a fault of
// the whole file (the key) after those of its line.
void SalvageReader::reportLineFaults() {
  auto order = [](const Status& s) {
    return s.position().line == 0 ? UINT64_MAX : s.position().column;
  };
  std::stable_sort(
      lineFaults_.begin(), lineFaults_.end(),
      [&](const Status& x, const Status& y) { return order(x) < order(y); });
  for (const Status& s : lineFaults_) deliver(s);
}

// Text goes out after the spaces held back; the spaces at the end of all
// the text so far, at most two, are held back as they may be padding.
char* SalvageReader::beginText(char*& out) {
  char* start = out;
  std::memset(out, padByte, heldSpaces_);
  out += heldSpaces_;
  heldSpaces_ = 0;
  return start;
}

void SalvageReader::endText(const char* start, char*& out) {
  if (options_.keepPadding) return;
  while (heldSpaces_ < 2 && out != start && out[-1] == char(padByte)) {
    --out;
    ++heldSpaces_;
  }
}

void SalvageReader::put(const unsigned char* bytes, size_t n, char*& out) {
  if (n == 0) return;
  const char* start = beginText(out);
  std::memcpy(out, bytes, n);
  out += n;
  endText(start, out);
}

void SalvageReader::putFill(size_t n, char*& out) {
  unsigned char fill[lineTextBytes];
  std::memset(fill, options_.fill, sizeof fill);
  summary_.bytesFilled += n;
  while (n != 0) {
    const size_t part = std::min(n, sizeof fill);
    put(fill, part, out);
    n -= part;
  }
}

void SalvageReader::fillTokens(uint64_t tokens, char*& out) {
  summary_.tokensFilled += tokens;
  putFill(blockBytes * tokens, out);
}

void SalvageReader::fillLines(uint64_t lines, char*& out) {
  summary_.linesFilled += lines;
  putFill(lineTextBytes * lines, out);
}

// The header's five places (placed: where the line's grammar puts them,
// else its first five fields): the key, then, where placed, the marker and
// the text's first byte.
void SalvageReader::takeHeader(const Field* const* slots, size_t n,
                               uint64_t line, bool placed, char*& out) {
  findKey(slots, n, line);
  if (placed) takeMarker(slots, n, line, out);
}

// The key from -k, or from whichever header tokens survive.
void SalvageReader::findKey(const Field* const* slots, size_t n,
                            uint64_t line) {
  std::optional<uint32_t> header[headerTokens];
  for (size_t i = 0; i < headerTokens && i < n; ++i) {
    if (slots[i] != nullptr && slots[i]->token) header[i] = slots[i]->value;
  }
  if (header[0] && *header[0] >= cipherModulus) {
    report(faults::keyTokenOverModulus(*header[0],
                                       Position{line, slots[0]->column, 1}));
    header[0].reset();
  }
  if (options_.key) {
    key_ = header[0]
               ? matchingKey(*options_.key, options_.alternateKey, *header[0])
               : *options_.key;
    keyKnown_ = true;
    if (header[0] && keyTokenValue(key_) != *header[0]) {
      // Salvage takes a given key as the file's: a key token that differs
      // is damage in the file, not a wrong key.
      const Status s = faults::keyMismatch(std::nullopt,
                                           Position{line, slots[0]->column, 1});
      report(Status(ErrorCode::malformed, s.message(), s.position()));
    }
    return;
  }
  Status found = recoverKeyFromSurvivors(
      header, KeySearch{options_.threads, options_.keySearchProgress}, &key_);
  keyKnown_ = found.ok();
  if (!keyKnown_) report(std::move(found));
}

// The marker tokens: a damaged one is dropped with the marker, but the
// fourth one's last byte is the text's first, which is filled without it.
void SalvageReader::takeMarker(const Field* const* slots, size_t n,
                               uint64_t line, char*& out) {
  bool firstByte = false;
  unsigned char first = 0;
  for (size_t i = 1; i < headerTokens && i < n; ++i) {
    const Field* f = slots[i];
    if (f == nullptr || !f->token || !keyKnown_) continue;
    const Position at{line, f->column, i + 1};
    uint32_t block = 0;
    const BlockFault fault = decodeBlock(f->value, key_, &block);
    if (fault != BlockFault::none) {
      report(faults::blockFault(fault, f->value, key_, block, at));
      continue;
    }
    const unsigned char bytes[3] = {static_cast<unsigned char>(block >> 16),
                                    static_cast<unsigned char>(block >> 8),
                                    static_cast<unsigned char>(block)};
    for (unsigned b = 0; b < 3; ++b) {
      if (3 * (i - 1) + b < plainMarkerLength &&
          !printableMarkerByte(bytes[b])) {
        report(faults::markerNotPrintable(bytes[b], at));
        break;
      }
    }
    if (i == headerTokens - 1) {
      firstByte = true;
      first = bytes[2];
    }
  }
  if (n == headerTokens) {
    if (firstByte) {
      put(&first, 1, out);
    } else {
      putFill(1, out);
    }
  }
}

void SalvageReader::takeToken(const Field* field, uint64_t place, uint64_t line,
                              char*& out) {
  if (field == nullptr || !field->token || !keyKnown_) {
    fillTokens(1, out);
    return;
  }
  uint32_t block = 0;
  const BlockFault fault = decodeBlock(field->value, key_, &block);
  if (fault != BlockFault::none) {
    report(faults::blockFault(fault, field->value, key_, block,
                              Position{line, field->column, place}));
    fillTokens(1, out);
    return;
  }
  const unsigned char bytes[3] = {static_cast<unsigned char>(block >> 16),
                                  static_cast<unsigned char>(block >> 8),
                                  static_cast<unsigned char>(block)};
  put(bytes, 3, out);
}

// The places of one line of text: the fields in slots, null where the text
// is filled; fewer than ten only for the file's last line.
void SalvageReader::takeGroup(const Field* const* slots, size_t n,
                              uint64_t line, char*& out) {
  size_t k = 0;
  if (places_ == 0) {
    k = std::min(n, size_t{headerTokens});
    takeHeader(slots, k, line, true, out);
  }
  for (; k < n; ++k) takeToken(slots[k], places_ + k + 1, line, out);
  places_ += n;
}

void SalvageReader::takeLine(const std::string& bytes, uint64_t line,
                             uint64_t column, End how, bool last, char*& out) {
  lineFaults_.clear();
  fields_.clear();
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t endColumn = column + bytes.size();
  if (how == End::lineFeed || how == End::crLf) {
    const unsigned lineEndBytes = how == End::crLf ? 2 : 1;
    if (!keepsLineEnds(lineEndBytes_, lineEndBytes)) {
      report(faults::otherLineEnd(
          lineEndBytes_, Position{line, endColumn, places_ + tokensPerLine}));
    } else if (lineEndBytes_ == 0) {
      lineEndBytes_ = lineEndBytes;
    }
  }
  splitFields(b, bytes.size(), line, column, how);
  takeFields(b, line, column, endColumn, how, last, out);
  reportLineFaults();
}

// The line's fields into fields_, with the faults of its spacing and of the
// fields that are not tokens.
void SalvageReader::splitFields(const unsigned char* b, size_t size,
                                uint64_t line, uint64_t column, End how) {
  const uint64_t endColumn = column + size;
  for (size_t i = 0; i < size;) {
    const uint64_t place = places_ + fields_.size() + 1;
    if (b[i] == tokenEnd) {
      if (i == 0 || b[i - 1] == tokenEnd) {
        report(faults::notAToken(tokenEnd, Position{line, column + i, place}));
      }
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < size && b[i] != tokenEnd) ++i;
    Field f{static_cast<uint32_t>(column + start),
            static_cast<uint32_t>(i - start), false, 0};
    size_t at = 0;
    const TokenByte t = readDigits(b + start, i - start, &f.value, &at);
    f.token = t == TokenByte::end;
    if (!f.token) {
      report(faults::tokenFault(
          t, b[start + at], Position{line, f.column + at, place}, f.column));
    } else if (i == size && how == End::none) {
      report(faults::endsInsideToken(Position{line, endColumn, place}));
      f.token = false;
    } else if (i == size && how != End::cut) {
      report(faults::noTokenEnd(how == End::crLf ? carriageReturn : lineFeed,
                                Position{line, endColumn, place}));
    }
    fields_.push_back(f);
  }
}

// The fields' places in the text: see doc/format.md, "Salvage".
void SalvageReader::takeFields(const unsigned char* b, uint64_t line,
                               uint64_t column, uint64_t endColumn, End how,
                               bool last, char*& out) {
  const size_t m = fields_.size();
  if (m == 0) {
    if (how == End::lineFeed || how == End::crLf) {
      const Position at{line, endColumn, places_ + 1};
      report(places_ == 0 ? faults::lineEndBeforeFirstToken(at)
                          : faults::lineEndNotAfterTenth(at));
    }
  } else if (m % tokensPerLine == 0 || last) {
    takeRuns(b, line, column, out);
  } else if (const size_t wide = wideField(); m < tokensPerLine && wide != m) {
    takeLostSpaces(wide, line, out);
  } else {
    fillUnsplitLine(line, column, out);
  }
}

// Runs of ten fields are lines whose line ends were lost; the last line may
// be short.
void SalvageReader::takeRuns(const unsigned char* b, uint64_t line,
                             uint64_t column, char*& out) {
  const size_t m = fields_.size();
  const Field* slots[tokensPerLine];
  for (size_t g = 0; g < m; g += tokensPerLine) {
    if (g != 0) {
      report(faults::noLineEndAfterTenth(
          b[fields_[g].column - column],
          Position{line, fields_[g].column, places_}));
    }
    const size_t n = std::min(m - g, size_t{tokensPerLine});
    for (size_t k = 0; k < n; ++k) slots[k] = &fields_[g + k];
    takeGroup(slots, n, line, out);
  }
}

// The one field too long for a token, or the number of fields when there
// is none or more than one.
size_t SalvageReader::wideField() const {
  const size_t m = fields_.size();
  size_t wide = m, wideFields = 0;
  for (size_t k = 0; k < m; ++k) {
    if (fields_[k].size > maxTokenDigits) {
      wide = k;
      ++wideFields;
    }
  }
  return wideFields == 1 ? wide : m;
}

// Tokens whose spaces were lost, in the field at wide: the fields before it
// keep their places from the line's start, those after it from its end.
void SalvageReader::takeLostSpaces(size_t wide, uint64_t line, char*& out) {
  const size_t m = fields_.size();
  const size_t after = m - 1 - wide;
  const Field* slots[tokensPerLine];
  for (size_t k = 0; k < tokensPerLine; ++k) {
    slots[k] = k < wide                     ? &fields_[k]
               : k >= tokensPerLine - after ? &fields_[k - (tokensPerLine - m)]
                                            : nullptr;
  }
  takeGroup(slots, tokensPerLine, line, out);
}

// A line that does not split into its tokens: the lines it stands for (its
// fields divided by ten, rounded) are filled. The header, if in it, is its
// first five fields.
void SalvageReader::fillUnsplitLine(uint64_t line, uint64_t column,
                                    char*& out) {
  const size_t m = fields_.size();
  const uint64_t lines =
      std::max<uint64_t>(1, (m + tokensPerLine / 2) / tokensPerLine);
  report(faults::lineNotSplit(m, tokensPerLine * lines,
                              Position{line, column, places_ + 1}));
  uint64_t filled = lines;
  if (places_ == 0) {
    const Field* slots[headerTokens];
    for (size_t k = 0; k < headerTokens; ++k) {
      slots[k] = k < m ? &fields_[k] : nullptr;
    }
    takeHeader(slots, headerTokens, line, false, out);
    summary_.linesFilled += 1;
    putFill(firstLineTextBytes, out);
    places_ += tokensPerLine;
    --filled;
  }
  fillLines(filled, out);
  places_ += tokensPerLine * filled;
}

// At a line start with the key known: whole well-formed lines at once, as
// without salvage; a token that does not decode is filled.
void SalvageReader::readLines(const unsigned char*& in,
                              const unsigned char* end, char*& out) {
  uint32_t values[lineBatch * tokensPerLine];
  for (;;) {
    const unsigned char* next = in;
    const size_t lines = parseLinesWith(kernel_, in, end, lineEndBytes_,
                                        lineBatch, values, &next);
    if (lines == 0) return;
    const size_t n = lines * tokensPerLine;
    for (size_t done = 0; done < n;) {
      const char* start = beginText(out);
      BlockFault fault = BlockFault::none;
      uint32_t block = 0;
      const size_t decoded =
          decodeBlocks(values + done, n - done, key_,
                       reinterpret_cast<unsigned char*>(out), &fault, &block);
      out += blockBytes * decoded;
      endText(start, out);
      done += decoded;
      if (done == n) break;
      const uint64_t place = places_ + done + 1;
      deliver(faults::blockFault(fault, values[done], key_, block,
                                 Position{line_ + done / tokensPerLine,
                                          columnOfToken(in, done), place}));
      fillTokens(1, out);
      ++done;
    }
    places_ += n;
    line_ += lines;
    in = next;
    if (lines < lineBatch) return;
  }
}

// The line in lineBytes_ has ended: it is taken now, or, when it ended in
// a line end without ten tokens, once the next byte or the end decides
// whether it is the last.
void SalvageReader::endLine(End how, char*& out) {
  const size_t size = lineBytes_.size();
  if (how != End::none && countFields(lineBytes_) % tokensPerLine != 0) {
    pending_ = true;
    std::swap(pendingBytes_, lineBytes_);
    pendingLine_ = line_;
    pendingColumn_ = lineColumn_;
    pendingEnd_ = how;
  } else {
    takeLine(lineBytes_, line_, lineColumn_, how, false, out);
  }
  if (how == End::cut) {
    lineColumn_ += size;
  } else {
    ++line_;
    lineColumn_ = 1;
  }
  lineBytes_.clear();
}

size_t SalvageReader::update(const void* data, size_t size, char* out) {
  if (finished_) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + size;
  char* p = out;
  while (in != end) {
    if (pending_) {
      pending_ = false;
      takeLine(pendingBytes_, pendingLine_, pendingColumn_, pendingEnd_, false,
               p);
    }
    if (lineBytes_.empty() && lineColumn_ == 1 && keyKnown_ &&
        lineEndBytes_ != 0) {
      readLines(in, end, p);
      if (in == end) break;
    }
    const size_t room = maxSalvageLineBytes - lineBytes_.size();
    const size_t left = static_cast<size_t>(end - in);
    const auto* lf = static_cast<const unsigned char*>(
        std::memchr(in, lineFeed, std::min(left, room)));
    const size_t take =
        lf != nullptr ? static_cast<size_t>(lf - in) : std::min(left, room);
    lineBytes_.append(reinterpret_cast<const char*>(in), take);
    in += take;
    if (lf != nullptr) {
      ++in;
      const bool crLf =
          !lineBytes_.empty() && lineBytes_.back() == char(carriageReturn);
      if (crLf) lineBytes_.pop_back();
      endLine(crLf ? End::crLf : End::lineFeed, p);
    } else if (lineBytes_.size() == maxSalvageLineBytes) {
      endLine(End::cut, p);
    }
  }
  return static_cast<size_t>(p - out);
}

size_t SalvageReader::finish(char* out) {
  if (finished_) return 0;
  finished_ = true;
  char* p = out;
  if (pending_) {
    pending_ = false;
    takeLine(pendingBytes_, pendingLine_, pendingColumn_, pendingEnd_, true, p);
  }
  if (!lineBytes_.empty()) {
    takeLine(lineBytes_, line_, lineColumn_, End::none, true, p);
  }
  if (places_ < headerTokens) deliver(faults::tooFewTokens(places_, {}));
  heldSpaces_ = 0;  // the padding
  return static_cast<size_t>(p - out);
}

}  // namespace dnc
