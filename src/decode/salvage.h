// Salvage: the decoder's reading of a damaged cipher text, with every byte
// of text kept in its place, the damage that transport does repaired, and
// every fault told (doc/format.md, "Salvage", has the rules).
#ifndef DNC_DECODE_SALVAGE_H_
#define DNC_DECODE_SALVAGE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/instruction_set.h"
#include "decode/faults.h"
#include "decode/reader.h"
#include "decode/reflow.h"
#include "decode/salvage_faults.h"
#include "dnc/decoder.h"
#include "dnc/status.h"

namespace dnc {

// The longest run of bytes without a line end that is taken as one line;
// a longer run is cut there, as if it had a line end (a run of spaces is
// cut after its end).
inline constexpr size_t maxSalvageLineBytes = 1024;

// The length of the line at b (its line end included) when it is one that
// salvage always takes in its place: ten well-formed tokens, each followed
// by one space, and a line end of lineEndBytes (1: LF, 2: CR LF); else 0.
size_t wellFormedLineAt(const unsigned char* b, size_t n,
                        unsigned lineEndBytes);

// The reading with DecodeOptions::salvage; see dnc/decoder.h for update()
// and finish(). Its status stays ok: every fault goes to
// DecodeOptions::onFault, through a FaultReporter.
//
// For the parallel stream, a reader can also stand for a stretch of a file:
// it then keeps its faults in log() instead of telling them, counts its
// lines and token places from the stretch's start, and holds back the lines
// whose places depend on what follows the stretch.
class SalvageReader final : public Reader {
 public:
  // options.salvage is not looked at.
  // REQUIRES: instructionSetAvailable(kernel).
  explicit SalvageReader(const DecodeOptions& options,
                         InstructionSet kernel = chosenInstructionSet());

  SalvageReader(const SalvageReader&) = delete;
  SalvageReader& operator=(const SalvageReader&) = delete;

  size_t update(const void* data, size_t size, char* out) override;
  size_t finish(char* out) override;
  const Status& status() const override { return status_; }
  std::optional<uint32_t> key() const override {
    return keyKnown_ ? std::optional<uint32_t>(key_) : std::nullopt;
  }
  uint64_t tokens() const override { return places_; }
  SalvageSummary salvageSummary() const override;

  // The most bytes that resolve() writes.
  static constexpr size_t maxResolveOutput =
      Decoder::maxSalvageOutputSize(reflowWindow * (maxSalvageLineBytes + 2));

  // Whether the rest of the file can be read in stretches: the key and the
  // file's line ends (LF or CR LF) are known, and nothing has failed.
  bool readsStretches() const;

  // A reader for a stretch that starts with a well-formed line (see
  // wellFormedLineAt()), which this reader would take in its place: the
  // key, line ends and options of `file`, its faults kept in its log.
  // REQUIRES: file.readsStretches().
  static std::unique_ptr<SalvageReader> forStretch(const SalvageReader& file);

  // From now on faults stay in log() (for a reader that goes on with a
  // stretch); the reporter is handed to the caller, null if it had none.
  std::unique_ptr<FaultReporter> keepFaults();

  // Takes every line held back as followed by a line in its place, writing
  // at most maxResolveOutput bytes.
  size_t resolve(char* out);

  FaultLog& log() { return log_; }
  // Lines ended and token places taken since the start of the stretch.
  uint64_t lines() const { return line_ - 1; }
  uint64_t places() const { return places_; }
  // The file's line ends, as the line parser takes them: 1 for LF, 2 for
  // CR LF, 0 while unknown or CR.
  unsigned lineEndBytes() const { return lineEndBytes_; }
  // Trailing spaces held back, as they may be padding.
  unsigned heldSpaces() const { return heldSpaces_; }
  // Fill counts since the start (faults not included).
  SalvageSummary filled() const { return filled_; }
  // Bytes of text made so far, those held back included.
  uint64_t textBytes() const { return textBytes_; }

 private:
  // How a line ended.
  enum class End : unsigned char { none, lineFeed, crLf, carriageReturn, cut };

  // A run of bytes other than spaces in a line.
  struct Field {
    uint64_t line = 0;
    uint64_t column = 0;
    uint32_t size = 0;
    uint32_t value = 0;     // of its digits, when hex
    bool hex = false;       // 1 to 8 hex digits (upper-case ones read as lower)
    bool token = false;     // hex, without a leading zero
    bool cutByEnd = false;  // a token that the end of the file cut short
    bool upper = false;     // holds an upper-case digit, the first at upperAt
    unsigned char upperByte = 0;
    uint32_t upperAt = 0;
    unsigned char firstByte = 0;
    TokenByte fault = TokenByte::end;  // what breaks a non-token, at faultAt
    uint32_t faultAt = 0;
    unsigned char faultByte = 0;
  };

  // A line of the window: a line with fields, or a run of blank lines.
  struct Line {
    uint64_t line = 0;
    uint64_t column = 0;     // of its first byte
    uint64_t endColumn = 0;  // of its line end, or where it ends
    End end = End::none;
    std::vector<Field> fields;
    bool byteOrderMark = false;  // skipped at its start
    uint64_t leadingSpace = 0;   // the column of a space that starts it
    // Runs of two spaces or more between or after fields: the column of
    // the first one's second space and the field after it.
    uint64_t extraSpaces = 0;
    uint64_t extraSpace = 0;
    size_t extraSpaceField = 0;
    bool trailingSpace = false;
    bool afterLineEnd = false;  // starts after a line end, not a cut
    // Its line end's kind, where it is the first fault of its kind.
    std::optional<faults::LineEnd> lineEndFault;
    bool flows = false;
    bool joinsNext = false;
    // Blank lines: how many follow each other here, up to lastLine, and
    // whether the first one holds spaces.
    uint64_t blanks = 0;
    uint64_t lastLine = 0;
    bool spaces = false;
  };

  // A fault of the line being taken, with its kind, told in the order of
  // the columns once the line is taken.
  struct LineFault {
    FaultKind kind;
    Status fault;
  };

  void readLines(const unsigned char*& in, const unsigned char* end,
                 char*& out);
  bool readBlankLines(const unsigned char*& in, const unsigned char* end);
  void endLine(End how, char*& out);
  void splitLine(Line& line);
  void scanField(const unsigned char* b, size_t n, Field& f) const;
  void noteLineEnd(Line& line);
  bool wellFormed(const Line& line) const;
  bool joins(const Field& a, const Field& b) const;
  void setFlows(Line& line, bool joinedFirst) const;
  void setJoin(Line& a, Line& b) const;
  void updateJoins();

  void addLine(Line&& line, char*& out);
  static ReflowLine reflowLine(const Line& line);
  // anchorLine: the line of the anchor that follows, when it is not line_.
  void settle(bool all, ReflowEnd end, char*& out, uint64_t anchorLine = 0);
  bool shortcut(ReflowChoice* choice) const;
  void takeBlanks(const Line& blanks);
  void takeFirst(ReflowChoice choice, bool last, char*& out);
  void takeInPlace(Line& line, bool last, char*& out);
  void takeFlow(Line& line, const Line* next, bool last, char*& out);
  void fillShort(Position at, char*& out);
  void takeRuns(Line& line, char*& out);
  void takeLostSpaces(Line& line, size_t wide, char*& out);
  void fillUnsplitLine(Line& line, char*& out);
  void endInSync();
  void lineEndEvent(bool lost, Status fault);
  bool spaceMovedAfter(const Line& line);
  void lineFaults(const Line& line, bool leadingSpaces, uint64_t start);
  void fieldFault(const Field& f, uint64_t place);
  void lineEndFaults(const Line& line, uint64_t place, uint64_t kindPlace,
                     bool inPlace);

  void takePlaces(const Field* const* slots, size_t n, char*& out);
  void takeHeader(char*& out);
  void findKey();
  void takeMarker(char*& out);
  void takeTokens(const Field* const* slots, size_t n, char*& out);

  void report(FaultKind kind, Status fault);
  void reportLineFaults();
  void tell();
  void fillLines(uint64_t lines, char*& out);
  void fillTokens(uint64_t tokens, char*& out);
  char* beginText(char*& out);
  void endText(const char* start, char*& out);
  void put(const unsigned char* bytes, size_t n, char*& out);
  void putFill(size_t n, char*& out);

  DecodeOptions options_;
  InstructionSet kernel_;
  Status status_;
  FaultLog log_;
  std::unique_ptr<FaultReporter> reporter_;
  SalvageSummary filled_;
  bool finished_ = false;

  // The key: known, or to be found from the header.
  bool keyKnown_ = false;
  uint32_t key_ = 0;
  bool headerDone_ = false;
  std::optional<Field> header_[headerTokens];
  std::vector<uint32_t> candidates_;  // several keys decode the marker

  // Line ends: the file's kind (its first line end), and lineEndBytes_ for
  // the line parser where it is LF or CR LF.
  std::optional<faults::LineEnd> fileLineEnd_;
  unsigned lineEndBytes_ = 0;

  // The line being read.
  uint64_t line_ = 1;
  uint64_t lineColumn_ = 1;
  std::string lineBytes_;
  uint64_t droppedSpaces_ = 0;  // spaces after a full lineBytes_
  bool afterLineEnd_ = true;
  bool pendingReturn_ = false;  // a CR that the next byte decides
  bool bomChecked_ = false;
  // Once kinds whose first fault this reader has told.
  bool toldUpperCase_ = false;
  bool toldReturn_ = false;
  bool toldMixed_ = false;

  // Lines held back: their places depend on the lines after them.
  std::deque<Line> window_;
  std::vector<Line> spare_;  // lines whose fields' room is kept
  std::vector<const Field*> slots_;

  // Token places taken since the stretch's start, and whether the next
  // line's first field was joined to the last token.
  uint64_t places_ = 0;
  bool joined_ = false;
  // Since the last line end in its place: line ends added or moved, and
  // line ends lost; the faults told are the greater count.
  uint64_t added_ = 0;
  uint64_t lost_ = 0;
  bool lastEndInPlace_ = true;

  unsigned heldSpaces_ = 0;
  uint64_t textBytes_ = 0;
  std::vector<LineFault> lineFaults_;
};

}  // namespace dnc

#endif  // DNC_DECODE_SALVAGE_H_
