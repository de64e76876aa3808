#include "decode/salvage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cipher/block_power.h"
#include "cipher/cipher.h"
#include "decode/decode_blocks.h"
#include "decode/grammar.h"
#include "decode/key_recovery.h"
#include "decode/line_parser.h"
#include "dnc/format.h"

namespace dnc {

namespace {

// The value of a hex digit, upper-case ones read as lower-case; 16 for any
// other byte.
unsigned digitValue(unsigned char byte) {
  const unsigned k = byteClass[byte];
  if (k < 16) return k;
  return k == classUpper ? 10 + (byte - 'A') : 16;
}

void putBlock(uint32_t block, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(block >> 16);
  bytes[1] = static_cast<unsigned char>(block >> 8);
  bytes[2] = static_cast<unsigned char>(block);
}

}  // namespace

size_t wellFormedLineAt(const unsigned char* b, size_t n,
                        unsigned lineEndBytes) {
  size_t i = 0;
  for (unsigned t = 0; t < tokensPerLine; ++t) {
    const size_t start = i;
    while (i < n && i - start <= maxTokenDigits && byteClass[b[i]] < 16) ++i;
    const size_t digits = i - start;
    if (digits == 0 || digits > maxTokenDigits || i == n || b[i] != tokenEnd ||
        (digits > 1 && b[start] == digitZero)) {
      return 0;
    }
    ++i;
  }
  if (lineEndBytes == 2) {
    if (i == n || b[i] != carriageReturn) return 0;
    ++i;
  }
  if (i == n || b[i] != lineFeed) return 0;
  return i + 1;
}

SalvageReader::SalvageReader(const DecodeOptions& options,
                             InstructionSet kernel)
    : options_(options),
      kernel_(kernel),
      log_(options.maxFaults),
      reporter_(std::make_unique<FaultReporter>(options.onFault,
                                                options.maxFaults)) {}

SalvageSummary SalvageReader::salvageSummary() const {
  SalvageSummary s = filled_;
  s.faults = log_.faults() + (reporter_ ? reporter_->faults() : 0);
  return s;
}

bool SalvageReader::readsStretches() const {
  return !finished_ && headerDone_ && keyKnown_ && lineEndBytes_ != 0;
}

std::unique_ptr<SalvageReader> SalvageReader::forStretch(
    const SalvageReader& file) {
  auto r = std::make_unique<SalvageReader>(file.options_, file.kernel_);
  r->reporter_.reset();
  r->keyKnown_ = true;
  r->key_ = file.key_;
  r->headerDone_ = true;
  r->fileLineEnd_ = file.fileLineEnd_;
  r->lineEndBytes_ = file.lineEndBytes_;
  r->bomChecked_ = true;
  return r;
}

std::unique_ptr<FaultReporter> SalvageReader::keepFaults() {
  tell();
  return std::move(reporter_);
}

size_t SalvageReader::resolve(char* out) {
  char* p = out;
  settle(true, ReflowEnd::anchor, p);
  tell();
  return static_cast<size_t>(p - out);
}

void SalvageReader::report(FaultKind kind, Status fault) {
  lineFaults_.push_back(LineFault{kind, std::move(fault)});
}

// The faults of the line just taken, in the order of their columns; a
// fault of the whole file (the key) after them.
void SalvageReader::reportLineFaults() {
  auto order = [](const LineFault& f) {
    return f.fault.position().line == 0 ? UINT64_MAX
                                        : f.fault.position().column;
  };
  std::stable_sort(lineFaults_.begin(), lineFaults_.end(),
                   [&](const LineFault& x, const LineFault& y) {
                     return order(x) < order(y);
                   });
  for (LineFault& f : lineFaults_) log_.add(f.kind, std::move(f.fault));
  lineFaults_.clear();
}

void SalvageReader::tell() {
  if (!reporter_) return;
  reporter_->take(log_);
  log_.clear();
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
  textBytes_ += n;
  const char* start = beginText(out);
  std::memcpy(out, bytes, n);
  out += n;
  endText(start, out);
}

void SalvageReader::putFill(size_t n, char*& out) {
  unsigned char fill[lineTextBytes];
  std::memset(fill, options_.fill, sizeof fill);
  filled_.bytesFilled += n;
  while (n != 0) {
    const size_t part = std::min(n, sizeof fill);
    put(fill, part, out);
    n -= part;
  }
}

void SalvageReader::fillTokens(uint64_t tokens, char*& out) {
  filled_.tokensFilled += tokens;
  putFill(blockBytes * tokens, out);
}

void SalvageReader::fillLines(uint64_t lines, char*& out) {
  filled_.linesFilled += lines;
  putFill(lineTextBytes * lines, out);
}

// The next n token places: the header's first, then tokens; null slots are
// filled.
void SalvageReader::takePlaces(const Field* const* slots, size_t n,
                               char*& out) {
  size_t k = 0;
  for (; k < n && !headerDone_ && places_ < headerTokens; ++k) {
    if (slots[k] != nullptr) {
      header_[places_] = *slots[k];
    } else {
      header_[places_].reset();
    }
    if (++places_ == headerTokens) takeHeader(out);
  }
  takeTokens(slots + k, n - k, out);
  places_ += n - k;
}

// The header's five places: the key, then the marker and the text's first
// byte.
void SalvageReader::takeHeader(char*& out) {
  headerDone_ = true;
  findKey();
  takeMarker(out);
}

// The key from -k, or from whichever header tokens survive; when several
// keys decode the marker, the one under which the tokens held back decode.
void SalvageReader::findKey() {
  std::optional<uint32_t> header[headerTokens];
  for (size_t i = 0; i < headerTokens; ++i) {
    if (header_[i] && header_[i]->token) header[i] = header_[i]->value;
  }
  const auto at = [&](size_t i) {
    return Position{header_[i]->line, header_[i]->column, i + 1};
  };
  if (header[0] && *header[0] >= cipherModulus) {
    report(FaultKind::single, faults::keyTokenOverModulus(*header[0], at(0)));
    header[0].reset();
  }
  if (options_.key) {
    key_ = header[0]
               ? matchingKey(*options_.key, options_.alternateKey, *header[0])
               : *options_.key;
    keyKnown_ = true;
    updateJoins();
    if (header[0] && keyTokenValue(key_) != *header[0]) {
      // Salvage takes a given key as the file's: a key token that differs
      // is damage in the file, not a wrong key.
      const Status s = faults::keyMismatch(std::nullopt, at(0));
      report(FaultKind::single,
             Status(ErrorCode::malformed, s.message(), s.position()));
    }
    return;
  }
  Status found = recoverKeyFromSurvivors(
      header, KeySearch{options_.threads, options_.keySearchProgress}, &key_,
      &candidates_);
  if (found.ok()) {
    keyKnown_ = true;
    if (header[0] && keyTokenValue(key_) != *header[0]) {
      report(FaultKind::single,
             faults::keyTokenNotTheKeys(*header[0], key_, at(0)));
    }
    updateJoins();
    return;
  }
  if (!candidates_.empty()) {
    // The tokens of the lines held back decode under the file's key; under
    // another key about half of them fail.
    std::vector<uint64_t> counts;
    for (uint32_t candidate : candidates_) {
      uint64_t count = 0;
      for (const Line& line : window_) {
        for (const Field& f : line.fields) {
          uint32_t block = 0;
          count += f.token &&
                   decodeBlock(f.value, candidate, &block) == BlockFault::none;
        }
      }
      counts.push_back(count);
    }
    const size_t best = static_cast<size_t>(
        std::max_element(counts.begin(), counts.end()) - counts.begin());
    if (std::count(counts.begin(), counts.end(), counts[best]) == 1) {
      key_ = candidates_[best];
      keyKnown_ = true;
      report(FaultKind::single, faults::keyChosen(candidates_, key_));
      updateJoins();
      return;
    }
  }
  report(FaultKind::single, std::move(found));
}

// The marker tokens: a damaged one is dropped with the marker, but the
// fourth one's last byte is the text's first, which is filled without it.
void SalvageReader::takeMarker(char*& out) {
  bool firstByte = false;
  unsigned char first = 0;
  for (size_t i = 1; i < headerTokens; ++i) {
    if (!header_[i] || !header_[i]->token || !keyKnown_) continue;
    const Field& f = *header_[i];
    const Position at{f.line, f.column, i + 1};
    uint32_t block = 0;
    const BlockFault fault = decodeBlock(f.value, key_, &block);
    if (fault != BlockFault::none) {
      report(FaultKind::single,
             faults::blockFault(fault, f.value, key_, block, at));
      continue;
    }
    unsigned char bytes[3];
    putBlock(block, bytes);
    for (unsigned b = 0; b < 3; ++b) {
      if (3 * (i - 1) + b < plainMarkerLength &&
          !printableMarkerByte(bytes[b])) {
        report(FaultKind::single, faults::markerNotPrintable(bytes[b], at));
        break;
      }
    }
    if (i == headerTokens - 1) {
      firstByte = true;
      first = bytes[2];
    }
  }
  if (places_ == headerTokens) {
    if (firstByte) {
      put(&first, 1, out);
    } else {
      putFill(1, out);
    }
  }
}

// Block tokens in their places, decoded in runs; null slots and fields
// that are not tokens are filled.
void SalvageReader::takeTokens(const Field* const* slots, size_t n,
                               char*& out) {
  if (!keyKnown_) {
    fillTokens(n, out);
    return;
  }
  constexpr size_t run = 64;
  uint32_t values[run];
  for (size_t k = 0; k < n;) {
    if (slots[k] == nullptr || !slots[k]->token) {
      fillTokens(1, out);
      ++k;
      continue;
    }
    size_t m = 0;
    while (k + m < n && m < run && slots[k + m] != nullptr &&
           slots[k + m]->token) {
      values[m] = slots[k + m]->value;
      ++m;
    }
    for (size_t done = 0; done < m;) {
      const char* start = beginText(out);
      BlockFault fault = BlockFault::none;
      uint32_t block = 0;
      const size_t decoded =
          decodeBlocks(values + done, m - done, key_,
                       reinterpret_cast<unsigned char*>(out), &fault, &block);
      out += blockBytes * decoded;
      textBytes_ += blockBytes * decoded;
      endText(start, out);
      done += decoded;
      if (done == m) break;
      const Field& f = *slots[k + done];
      report(FaultKind::single,
             faults::blockFault(
                 fault, values[done], key_, block,
                 Position{f.line, f.column, places_ + k + done + 1}));
      fillTokens(1, out);
      ++done;
    }
    k += m;
  }
}

// At a line start with the key known: whole well-formed lines at once, as
// without salvage; they are in their places, so the lines held back are
// settled first.
void SalvageReader::readLines(const unsigned char*& in,
                              const unsigned char* end, char*& out) {
  uint32_t values[lineBatch * tokensPerLine];
  for (;;) {
    const unsigned char* next = in;
    const size_t lines = parseLinesWith(kernel_, in, end, lineEndBytes_,
                                        lineBatch, values, &next);
    if (lines == 0) return;
    settle(true, ReflowEnd::anchor, out);
    const size_t n = lines * tokensPerLine;
    for (size_t done = 0; done < n;) {
      const char* start = beginText(out);
      BlockFault fault = BlockFault::none;
      uint32_t block = 0;
      const size_t decoded =
          decodeBlocks(values + done, n - done, key_,
                       reinterpret_cast<unsigned char*>(out), &fault, &block);
      out += blockBytes * decoded;
      textBytes_ += blockBytes * decoded;
      endText(start, out);
      done += decoded;
      if (done == n) break;
      log_.add(FaultKind::single,
               faults::blockFault(
                   fault, values[done], key_, block,
                   Position{line_ + done / tokensPerLine,
                            columnOfToken(in, done), places_ + done + 1}));
      fillTokens(1, out);
      ++done;
    }
    places_ += n;
    line_ += lines;
    lastEndInPlace_ = true;
    endInSync();
    in = next;
    if (lines < lineBatch) return;
  }
}

// Empty lines at a line start that go on a run of blank lines held back,
// counted without being split. False when there is none.
bool SalvageReader::readBlankLines(const unsigned char*& in,
                                   const unsigned char* end) {
  if (window_.empty() || window_.back().blanks == 0 ||
      window_.back().lineEndFault || lineEndBytes_ == 0) {
    return false;
  }
  const unsigned char* p = in;
  uint64_t lines = 0;
  for (;;) {
    if (lineEndBytes_ == 1 && p != end && *p == lineFeed) {
      ++p;
    } else if (lineEndBytes_ == 2 && end - p >= 2 && p[0] == carriageReturn &&
               p[1] == lineFeed) {
      p += 2;
    } else {
      break;
    }
    ++lines;
  }
  if (lines == 0) return false;
  Line& run = window_.back();
  run.blanks += lines;
  line_ += lines;
  run.lastLine = line_ - 1;
  in = p;
  return true;
}

// Reads the field at b: its digits' value, whether it is a token, and the
// first upper-case digit.
void SalvageReader::scanField(const unsigned char* b, size_t n,
                              Field& f) const {
  f.size = static_cast<uint32_t>(n);
  f.firstByte = b[0];
  uint32_t value = 0;
  bool hex = n <= maxTokenDigits;
  for (size_t i = 0; i < n && hex; ++i) {
    const unsigned d = digitValue(b[i]);
    if (d == 16) {
      hex = false;
      break;
    }
    if (!f.upper && byteClass[b[i]] == classUpper) {
      f.upper = true;
      f.upperAt = static_cast<uint32_t>(i);
      f.upperByte = b[i];
    }
    value = value << 4 | d;
  }
  f.hex = hex;
  f.value = value;
  f.token = hex && (n == 1 || b[0] != digitZero);
  if (f.token) return;
  // The first byte that breaks it, as the strict reading names it, with
  // upper-case digits taken as digits.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char byte = byteClass[b[i]] == classUpper
                                   ? static_cast<unsigned char>(b[i] + 32)
                                   : b[i];
    const TokenByte t =
        tokenByte(static_cast<unsigned>(i), b[0] == digitZero, byte);
    if (t != TokenByte::digit) {
      f.fault = t;
      f.faultAt = static_cast<uint32_t>(i);
      f.faultByte = b[i];
      return;
    }
  }
}

// Splits lineBytes_ (and the spaces dropped after it) into the line's
// fields, with what its spaces tell.
void SalvageReader::splitLine(Line& line) {
  const auto* b = reinterpret_cast<const unsigned char*>(lineBytes_.data());
  const size_t size = lineBytes_.size();
  size_t i = 0;
  if (!bomChecked_) {
    bomChecked_ = true;
    if (size >= 3 && std::memcmp(b, byteOrderMarkBytes, 3) == 0) {
      line.byteOrderMark = true;
      i = 3;
    }
  }
  const uint64_t column = line.column;
  uint64_t spaces = 0;  // the run of spaces before b[i]
  for (; i < size; ++i) {
    if (b[i] == tokenEnd) {
      ++spaces;
      if (line.fields.empty()) {
        if (line.leadingSpace == 0) line.leadingSpace = column + i;
      } else if (spaces == 2 && line.extraSpaces++ == 0) {
        line.extraSpace = column + i;
        line.extraSpaceField = line.fields.size();
      }
      continue;
    }
    spaces = 0;
    const size_t start = i;
    while (i < size && b[i] != tokenEnd) ++i;
    Field f;
    f.line = line.line;
    f.column = column + start;
    scanField(b + start, i - start, f);
    line.fields.push_back(f);
    --i;
  }
  if (droppedSpaces_ != 0 && !line.fields.empty() && spaces < 2 &&
      spaces + droppedSpaces_ >= 2 && line.extraSpaces++ == 0) {
    line.extraSpace = column + size + (spaces == 1 ? 0 : 1);
    line.extraSpaceField = line.fields.size();
  }
  spaces += droppedSpaces_;
  if (line.fields.empty()) {
    line.leadingSpace = 0;
    line.spaces = spaces != 0;
    return;
  }
  line.trailingSpace = spaces != 0;
  Field& last = line.fields.back();
  if (line.end == End::none && spaces == 0 && last.token) {
    last.token = false;
    last.cutByEnd = true;
  }
}

// The line end's kind: the file's first one chooses; a CR without LF, and
// a line end of the other kind, are faults, of which the first of each is
// told with its line.
void SalvageReader::noteLineEnd(Line& line) {
  using faults::LineEnd;
  const LineEnd kind = line.end == End::lineFeed ? LineEnd::lineFeed
                       : line.end == End::crLf   ? LineEnd::crLf
                                                 : LineEnd::carriageReturn;
  if (!fileLineEnd_) {
    fileLineEnd_ = kind;
    lineEndBytes_ = kind == LineEnd::lineFeed ? 1
                    : kind == LineEnd::crLf   ? 2
                                              : 0;
  }
  bool* told = kind == LineEnd::carriageReturn ? &toldReturn_
               : kind != *fileLineEnd_         ? &toldMixed_
                                               : nullptr;
  if (told == nullptr) return;
  if (*told) {
    log_.count(1);
    return;
  }
  *told = true;
  line.lineEndFault = kind;
}

// A line that salvage takes in its place whatever is held back: the line
// parser's well-formed line.
bool SalvageReader::wellFormed(const Line& line) const {
  if (line.fields.size() != tokensPerLine || !headerDone_ || !keyKnown_ ||
      !line.afterLineEnd || line.leadingSpace != 0 || line.extraSpaces != 0 ||
      !line.trailingSpace || line.byteOrderMark) {
    return false;
  }
  const bool lineEnds = (line.end == End::lineFeed && lineEndBytes_ == 1) ||
                        (line.end == End::crLf && lineEndBytes_ == 2);
  if (!lineEnds) return false;
  for (const Field& f : line.fields) {
    if (!f.token || f.upper) return false;
  }
  return true;
}

// Whether the fields a and b, cut apart by a line end, are one token: a
// token and more digits, at most eight in all, that decode once the key is
// known.
bool SalvageReader::joins(const Field& a, const Field& b) const {
  if (!a.token || !b.hex || a.size + b.size > maxTokenDigits ||
      (a.size == 1 && a.value == 0)) {
    return false;
  }
  if (!keyKnown_) return true;
  uint32_t block = 0;
  return decodeBlock(a.value << (4 * b.size) | b.value, key_, &block) ==
         BlockFault::none;
}

// A line may be re-wrapped when all its fields are tokens: its first may be
// the rest of a token that the line end cut, and its last one that the end
// of the file cut.
void SalvageReader::setFlows(Line& line, bool joinedFirst) const {
  line.flows = !line.fields.empty();
  for (size_t k = 0; k < line.fields.size() && line.flows; ++k) {
    const Field& f = line.fields[k];
    line.flows = f.token || f.cutByEnd || (k == 0 && joinedFirst && f.hex);
  }
}

// Whether a's last field and b's first are one token, b following a.
void SalvageReader::setJoin(Line& a, Line& b) const {
  a.joinsNext = false;
  setFlows(b, false);
  if (a.fields.empty() || b.fields.empty() || a.trailingSpace ||
      b.leadingSpace != 0 || a.end == End::none || b.byteOrderMark) {
    return;
  }
  if (!joins(a.fields.back(), b.fields.front())) return;
  setFlows(b, true);
  a.joinsNext = b.flows;
}

// The joins of the lines held back, again once the key is known.
void SalvageReader::updateJoins() {
  for (size_t i = 0; i + 1 < window_.size(); ++i) {
    setJoin(window_[i], window_[i + 1]);
  }
}

void SalvageReader::endLine(End how, char*& out) {
  Line line;
  if (!spare_.empty()) {
    line.fields = std::move(spare_.back().fields);
    line.fields.clear();
    spare_.pop_back();
  }
  line.line = line_;
  line.column = lineColumn_;
  line.end = how;
  line.afterLineEnd = afterLineEnd_;
  line.endColumn = lineColumn_ + lineBytes_.size() + droppedSpaces_;
  splitLine(line);
  if (how != End::none && how != End::cut) noteLineEnd(line);
  if (how == End::cut) {
    lineColumn_ = line.endColumn;
    afterLineEnd_ = false;
  } else {
    ++line_;
    lineColumn_ = 1;
    afterLineEnd_ = true;
  }
  lineBytes_.clear();
  droppedSpaces_ = 0;
  addLine(std::move(line), out);
}

void SalvageReader::addLine(Line&& line, char*& out) {
  if (line.fields.empty()) {
    line.blanks = 1;
    line.lastLine = line.line;
    Line* last = window_.empty() ? nullptr : &window_.back();
    if (last != nullptr && last->blanks != 0 && !last->lineEndFault &&
        !last->byteOrderMark && !line.lineEndFault && !line.byteOrderMark) {
      last->blanks += 1;
      last->lastLine = line.line;
      spare_.push_back(std::move(line));
      return;
    }
    window_.push_back(std::move(line));
    settle(false, ReflowEnd::more, out);
    return;
  }
  if (wellFormed(line)) {
    settle(true, ReflowEnd::anchor, out, line.line);
    takeInPlace(line, false, out);
    spare_.push_back(std::move(line));
    return;
  }
  if (!window_.empty()) {
    setJoin(window_.back(), line);
  } else {
    setFlows(line, false);
  }
  window_.push_back(std::move(line));
  settle(false, ReflowEnd::more, out);
}

// What the choice of a reading needs of a line with fields: the places it
// fills when it does not split (see takeInPlace()).
ReflowLine SalvageReader::reflowLine(const Line& line) {
  const size_t m = line.fields.size();
  size_t wideFields = 0;
  for (const Field& f : line.fields) wideFields += f.size > maxTokenDigits;
  ReflowLine r;
  r.fields = static_cast<uint32_t>(m);
  r.filled = static_cast<uint32_t>(
      m < tokensPerLine && wideFields == 1
          ? tokensPerLine - (m - 1)
          : tokensPerLine * std::max<size_t>(1, (m + tokensPerLine / 2) /
                                                    tokensPerLine));
  r.flows = line.flows;
  r.joinsNext = line.joinsNext;
  return r;
}

// Takes what of the window can be taken: with all, every line, followed by
// `end`; else as long as the choice for the first line is known, which
// needs a full window unless a rule forces it (and, until the header is
// taken, a full window, so that several keys can be tried on its lines).
void SalvageReader::settle(bool all, ReflowEnd end, char*& out,
                           uint64_t anchorLine) {
  for (;;) {
    if (window_.empty()) {
      if (all && end == ReflowEnd::anchor && places_ % tokensPerLine != 0) {
        fillShort(Position{anchorLine != 0 ? anchorLine : line_, 1,
                           places_ + 1},
                  out);
      }
      return;
    }
    Line& first = window_.front();
    if (first.fields.empty()) {
      // A run of blank lines waits for what follows it, to be one report.
      if (!all && window_.size() == 1) return;
      takeBlanks(first);
      spare_.push_back(std::move(first));
      window_.pop_front();
      continue;
    }
    ReflowLine lines[reflowWindow];
    size_t n = 0;
    for (const Line& line : window_) {
      if (line.fields.empty()) continue;
      lines[n] = reflowLine(line);
      if (++n == reflowWindow) break;
    }
    ReflowChoice choice;
    const bool forced = headerDone_ && !all && shortcut(&choice);
    if (!forced) {
      if (!all && n < reflowWindow) return;
      choice =
          chooseReflow(places_, joined_, lines, n, all ? end : ReflowEnd::more);
    }
    takeFirst(choice, all && end == ReflowEnd::end && n == 1, out);
  }
}

// The choice for the first line of the window where the rules force it,
// whatever follows: a line that cannot be re-wrapped is taken in its place,
// and so is a line of whole lines of ten tokens whose last one does not go
// on in the next line.
bool SalvageReader::shortcut(ReflowChoice* choice) const {
  const Line& first = window_.front();
  const bool inSync = places_ % tokensPerLine == 0 && !joined_;
  if (!first.flows && !joined_) {
    *choice = ReflowChoice{!inSync, ReflowStep::inPlace};
    return true;
  }
  if (inSync && first.fields.size() % tokensPerLine == 0 &&
      window_.size() > 1 && !first.joinsNext) {
    *choice = ReflowChoice{false, ReflowStep::inPlace};
    return true;
  }
  return false;
}

void SalvageReader::takeBlanks(const Line& blanks) {
  if (blanks.byteOrderMark) {
    log_.add(FaultKind::single,
             faults::byteOrderMarkSkipped(Position{blanks.line, blanks.column, 1}));
  }
  log_.add(FaultKind::blankLine,
           faults::blankLine(Position{blanks.line, blanks.column, places_ + 1}),
           blanks.blanks, blanks.lastLine);
  if (blanks.lineEndFault) {
    lineEndFaults(blanks, places_ + 1, places_ + 1, false);
    reportLineFaults();
  }
}

void SalvageReader::takeFirst(ReflowChoice choice, bool last, char*& out) {
  Line line = std::move(window_.front());
  window_.pop_front();
  if (choice.fillFirst) {
    fillShort(Position{line.line, line.column, places_ + 1}, out);
  }
  switch (choice.step) {
    case ReflowStep::inPlace:
      takeInPlace(line, last, out);
      break;
    case ReflowStep::flow:
      takeFlow(line, nullptr, last, out);
      break;
    case ReflowStep::flowJoined:
      takeFlow(line, &window_.front(), last, out);
      break;
  }
  spare_.push_back(std::move(line));
}

// The tokens of re-wrapped lines stopped short of a whole line: the rest
// of the line is filled, and the lines after it are in their places.
void SalvageReader::fillShort(Position at, char*& out) {
  const uint64_t n = tokensPerLine - places_ % tokensPerLine;
  log_.add(FaultKind::single, faults::reflowShort(n, at));
  slots_.assign(n, nullptr);
  takePlaces(slots_.data(), n, out);
  reportLineFaults();
  joined_ = false;
  endInSync();
}

void SalvageReader::endInSync() {
  added_ = 0;
  lost_ = 0;
}

// A line end added, moved or lost: one fault for each that the greater of
// the two counts since the last line end in its place grows by.
void SalvageReader::lineEndEvent(bool lost, Status fault) {
  const uint64_t before = std::max(added_, lost_);
  ++(lost ? lost_ : added_);
  if (std::max(added_, lost_) > before) {
    report(FaultKind::lineEnds, std::move(fault));
  }
}

// The faults of a line's bytes, its fields numbered from the place start:
// the byte-order mark, a space that starts it where the line end before it
// was in its place, extra spaces, fields that are not tokens, upper-case
// digits.
void SalvageReader::lineFaults(const Line& line, bool leadingSpaces,
                               uint64_t start) {
  if (line.byteOrderMark) {
    report(FaultKind::single,
           faults::byteOrderMarkSkipped(Position{line.line, line.column, 1}));
  }
  if (line.leadingSpace != 0 && leadingSpaces) {
    report(FaultKind::spacing,
           faults::notAToken(
               tokenEnd, Position{line.line, line.leadingSpace, start + 1}));
  }
  if (line.extraSpaces != 0) {
    lineFaults_.push_back(
        LineFault{FaultKind::spacing,
                  faults::notAToken(
                      tokenEnd, Position{line.line, line.extraSpace,
                                         start + line.extraSpaceField + 1})});
    log_.count(line.extraSpaces - 1);
  }
}

void SalvageReader::fieldFault(const Field& f, uint64_t place) {
  if (f.cutByEnd) {
    report(FaultKind::single,
           faults::endsInsideToken(Position{f.line, f.column + f.size, place}));
  } else if (!f.token && !f.hex) {
    report(FaultKind::single,
           faults::tokenFault(f.fault, f.faultByte,
                              Position{f.line, f.column + f.faultAt, place},
                              f.column));
  } else if (!f.token) {
    report(FaultKind::single,
           faults::tokenFault(f.fault, f.faultByte,
                              Position{f.line, f.column + f.faultAt, place},
                              f.column));
  } else if (f.upper) {
    if (toldUpperCase_) {
      log_.count(1);
    } else {
      toldUpperCase_ = true;
      report(FaultKind::upperCase,
             faults::upperCaseRead(
                 f.upperByte, Position{f.line, f.column + f.upperAt, place}));
    }
  }
}

// Whether a line end was put between the line's last token and its space,
// which then makes the next line, as a re-wrap at a column does: the line
// end is added, and the line of the space no fault of its own.
bool SalvageReader::spaceMovedAfter(const Line& line) {
  const bool lineEnd = line.end != End::none && line.end != End::cut;
  if (!lineEnd || line.trailingSpace || line.fields.empty() ||
      window_.empty() || window_.front().blanks == 0 ||
      !window_.front().spaces) {
    return false;
  }
  Line& next = window_.front();
  next.spaces = false;
  ++next.line;
  if (--next.blanks == 0) {
    spare_.push_back(std::move(next));
    window_.pop_front();
  }
  lineEndEvent(false, faults::lineEndMoved(
                          Position{line.line, line.endColumn, places_}));
  return true;
}

// The faults of a line's end: a missing space after the token before it,
// where it is in its place, and its kind (told at kindPlace).
void SalvageReader::lineEndFaults(const Line& line, uint64_t place,
                                  uint64_t kindPlace, bool inPlace) {
  const bool lineEnd = line.end != End::none && line.end != End::cut;
  if (lineEnd && inPlace && !line.fields.empty() && !line.trailingSpace &&
      line.fields.back().token) {
    const unsigned char byte =
        line.end == End::lineFeed ? lineFeed : carriageReturn;
    report(
        FaultKind::spacing,
        faults::noTokenEnd(byte, Position{line.line, line.endColumn, place}));
  }
  if (line.lineEndFault) {
    const Position at{line.line, line.endColumn, kindPlace};
    if (*line.lineEndFault == faults::LineEnd::carriageReturn) {
      report(FaultKind::returnLineEnd, faults::returnLineEnd(at));
    } else {
      report(FaultKind::mixedLineEnds,
             faults::mixedLineEnd(*line.lineEndFault, *fileLineEnd_, at));
    }
  }
}

// A line in its place: whole lines of ten (or the last line, which may be
// short), one whose spaces were lost in one field, or one that does not
// split into its tokens and is filled.
void SalvageReader::takeInPlace(Line& line, bool last, char*& out) {
  const uint64_t start = places_;
  const size_t m = line.fields.size();
  lineFaults(line, lastEndInPlace_, start);
  for (size_t k = 0; k < m; ++k) fieldFault(line.fields[k], start + k + 1);
  size_t wide = m, wideFields = 0;
  for (size_t k = 0; k < m; ++k) {
    if (line.fields[k].size > maxTokenDigits) {
      wide = k;
      ++wideFields;
    }
  }
  if (m % tokensPerLine == 0 || last) {
    takeRuns(line, out);
  } else if (m < tokensPerLine && wideFields == 1) {
    takeLostSpaces(line, wide, out);
  } else {
    fillUnsplitLine(line, out);
  }
  const bool moved = spaceMovedAfter(line);
  lineEndFaults(line, start + m, start + tokensPerLine, !moved);
  if (line.end != End::cut) lastEndInPlace_ = true;
  joined_ = false;
  endInSync();
  reportLineFaults();
}

// Runs of ten fields are lines whose line ends were lost; the last line
// may be short.
void SalvageReader::takeRuns(Line& line, char*& out) {
  const size_t m = line.fields.size();
  const Field* slots[tokensPerLine];
  for (size_t g = 0; g < m; g += tokensPerLine) {
    if (g != 0) {
      const Field& f = line.fields[g];
      lineEndEvent(true,
                   faults::noLineEndAfterTenth(
                       f.firstByte, Position{line.line, f.column, places_}));
    }
    const size_t n = std::min(m - g, size_t{tokensPerLine});
    for (size_t k = 0; k < n; ++k) slots[k] = &line.fields[g + k];
    takePlaces(slots, n, out);
  }
}

// Tokens whose spaces were lost, in the field at wide: the fields before it
// keep their places from the line's start, those after it from its end.
void SalvageReader::takeLostSpaces(Line& line, size_t wide, char*& out) {
  const size_t m = line.fields.size();
  const size_t after = m - 1 - wide;
  const Field* slots[tokensPerLine];
  for (size_t k = 0; k < tokensPerLine; ++k) {
    slots[k] = k < wide ? &line.fields[k]
               : k >= tokensPerLine - after
                   ? &line.fields[k - (tokensPerLine - m)]
                   : nullptr;
  }
  takePlaces(slots, tokensPerLine, out);
}

// A line that does not split into its tokens: the lines it stands for (its
// fields divided by ten, rounded) are filled. The header, if in it, is its
// first five fields.
void SalvageReader::fillUnsplitLine(Line& line, char*& out) {
  const size_t m = line.fields.size();
  const uint64_t lines =
      std::max<uint64_t>(1, (m + tokensPerLine / 2) / tokensPerLine);
  report(FaultKind::single,
         faults::lineNotSplit(m, tokensPerLine * lines,
                              Position{line.line, line.column, places_ + 1}));
  uint64_t filled = lines;
  if (places_ == 0) {
    for (size_t k = 0; k < headerTokens; ++k) {
      if (k < m) {
        header_[k] = line.fields[k];
      } else {
        header_[k].reset();
      }
    }
    headerDone_ = true;
    places_ = headerTokens;
    findKey();
    filled_.linesFilled += 1;
    putFill(firstLineTextBytes, out);
    places_ = tokensPerLine;
    --filled;
  }
  fillLines(filled, out);
  places_ += tokensPerLine * filled;
}

// A line of re-wrapped lines: its tokens take the next places in their
// order; its last field may be joined to the next line's first.
void SalvageReader::takeFlow(Line& line, const Line* next, bool last,
                             char*& out) {
  const uint64_t start = places_;
  const size_t from = joined_ ? 1 : 0;
  const size_t m = line.fields.size();
  lineFaults(line, lastEndInPlace_, start);
  if (joined_ && line.fields[0].upper) fieldFault(line.fields[0], start);
  Field joinedField;
  slots_.clear();
  for (size_t k = from; k < m; ++k) slots_.push_back(&line.fields[k]);
  if (next != nullptr && !slots_.empty()) {
    const Field& a = line.fields.back();
    const Field& b = next->fields.front();
    joinedField = a;
    joinedField.size = a.size + b.size;
    joinedField.value = a.value << (4 * b.size) | b.value;
    slots_.back() = &joinedField;
  }
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Field& f = *slots_[k];
    const uint64_t place = start + k + 1;
    fieldFault(f, place);
    const bool lineStart = k == 0 && line.afterLineEnd && !joined_;
    if (place > 1 && (place - 1) % tokensPerLine == 0 && !lineStart) {
      lineEndEvent(true,
                   faults::noLineEndAfterTenth(
                       f.firstByte, Position{f.line, f.column, place - 1}));
    }
  }
  takePlaces(slots_.data(), slots_.size(), out);
  const bool lineEnd = line.end != End::none && line.end != End::cut;
  const bool inPlace =
      (places_ % tokensPerLine == 0 && next == nullptr) || last;
  const bool moved = inPlace && spaceMovedAfter(line);
  if (lineEnd && !inPlace) {
    lineEndEvent(false, faults::lineEndMoved(
                            Position{line.line, line.endColumn, places_}));
  }
  lineEndFaults(line, places_, places_, inPlace && !moved);
  if (lineEnd) lastEndInPlace_ = inPlace;
  if (inPlace && line.end != End::cut) endInSync();
  joined_ = next != nullptr;
  reportLineFaults();
}

size_t SalvageReader::update(const void* data, size_t size, char* out) {
  if (finished_) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + size;
  char* p = out;
  while (in != end) {
    if (pendingReturn_) {
      pendingReturn_ = false;
      if (*in == lineFeed) {
        ++in;
        endLine(End::crLf, p);
      } else {
        endLine(End::carriageReturn, p);
      }
      continue;
    }
    if (lineBytes_.empty() && droppedSpaces_ == 0 && afterLineEnd_) {
      if (readBlankLines(in, end)) continue;
      if (headerDone_ && keyKnown_ && lineEndBytes_ != 0) {
        readLines(in, end, p);
        if (in == end) break;
      }
    }
    if (lineBytes_.size() == maxSalvageLineBytes) {
      // A full line: a run of spaces goes on in it, anything else but a
      // line end is cut off into the next.
      if (*in == tokenEnd) {
        const unsigned char* from = in;
        while (in != end && *in == tokenEnd) ++in;
        droppedSpaces_ += static_cast<uint64_t>(in - from);
        continue;
      }
      if (*in != lineFeed && *in != carriageReturn) {
        endLine(End::cut, p);
        continue;
      }
    }
    const size_t room = maxSalvageLineBytes - lineBytes_.size();
    const unsigned char* stop =
        in + std::min(room, static_cast<size_t>(end - in));
    const unsigned char* q = in;
    while (q != stop && *q != lineFeed && *q != carriageReturn) ++q;
    lineBytes_.append(reinterpret_cast<const char*>(in),
                      static_cast<size_t>(q - in));
    in = q;
    if (in == end) break;
    if (*in == lineFeed) {
      ++in;
      endLine(End::lineFeed, p);
    } else if (*in == carriageReturn) {
      ++in;
      if (in == end) {
        pendingReturn_ = true;
      } else if (*in == lineFeed) {
        ++in;
        endLine(End::crLf, p);
      } else {
        endLine(End::carriageReturn, p);
      }
    }
  }
  tell();
  return static_cast<size_t>(p - out);
}

size_t SalvageReader::finish(char* out) {
  if (finished_) return 0;
  finished_ = true;
  char* p = out;
  if (pendingReturn_) {
    pendingReturn_ = false;
    endLine(End::carriageReturn, p);
  }
  if (!lineBytes_.empty() || droppedSpaces_ != 0) endLine(End::none, p);
  settle(true, ReflowEnd::end, p);
  if (!headerDone_ && places_ != 0) {
    headerDone_ = true;
    findKey();
    takeMarker(p);
    reportLineFaults();
  }
  if (places_ < headerTokens) {
    log_.add(FaultKind::single, faults::tooFewTokens(places_, {}));
  }
  heldSpaces_ = 0;  // the padding
  tell();
  if (reporter_) reporter_->finish();
  return static_cast<size_t>(p - out);
}

}  // namespace dnc
