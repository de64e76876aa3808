// Salvage: the decoder's reading of a damaged cipher text, line by line,
// with every fault reported and every byte of text kept in its place.
#ifndef DNC_DECODE_SALVAGE_H_
#define DNC_DECODE_SALVAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/instruction_set.h"
#include "decode/reader.h"
#include "dnc/decoder.h"
#include "dnc/status.h"

namespace dnc {

// The longest run of bytes without a line feed that is taken as one line;
// a longer run is cut there, as if it had a line end.
inline constexpr size_t maxSalvageLineBytes = 1024;

// The reading with DecodeOptions::salvage; see dnc/decoder.h for update()
// and finish(), and doc/format.md for the rules. Its status stays ok: every
// fault goes to DecodeOptions::onFault.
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
  SalvageSummary salvageSummary() const override { return summary_; }

 private:
  // A run of bytes between spaces in a line. column counts from 1.
  struct Field {
    uint32_t column;
    uint32_t size;
    bool token;  // a well-formed token, of the value below
    uint32_t value;
  };

  // How a line ended.
  enum class End : unsigned char { none, lineFeed, crLf, cut };

  void readLines(const unsigned char*& in, const unsigned char* end,
                 char*& out);
  void endLine(End how, char*& out);
  void takeLine(const std::string& bytes, uint64_t line, uint64_t column,
                End how, bool last, char*& out);
  void splitFields(const unsigned char* b, size_t size, uint64_t line,
                   uint64_t column, End how);
  void takeFields(const unsigned char* b, uint64_t line, uint64_t column,
                  uint64_t endColumn, End how, bool last, char*& out);
  void takeRuns(const unsigned char* b, uint64_t line, uint64_t column,
                char*& out);
  size_t wideField() const;
  void takeLostSpaces(size_t wide, uint64_t line, char*& out);
  void fillUnsplitLine(uint64_t line, uint64_t column, char*& out);
  void takeGroup(const Field* const* slots, size_t n, uint64_t line,
                 char*& out);
  void takeHeader(const Field* const* slots, size_t n, uint64_t line,
                  bool placed, char*& out);
  void findKey(const Field* const* slots, size_t n, uint64_t line);
  void takeMarker(const Field* const* slots, size_t n, uint64_t line,
                  char*& out);
  void takeToken(const Field* field, uint64_t place, uint64_t line, char*& out);
  void fillLines(uint64_t lines, char*& out);
  void fillTokens(uint64_t tokens, char*& out);
  void report(Status fault);
  void reportLineFaults();
  void deliver(const Status& fault);
  char* beginText(char*& out);
  void endText(const char* start, char*& out);
  void put(const unsigned char* bytes, size_t n, char*& out);
  void putFill(size_t n, char*& out);

  DecodeOptions options_;
  InstructionSet kernel_;
  Status status_;
  SalvageSummary summary_;
  bool finished_ = false;
  bool keyKnown_ = false;
  uint32_t key_ = 0;
  unsigned lineEndBytes_ = 0;  // the file's kind of line end, once known
  uint64_t places_ = 0;        // token places taken
  uint64_t line_ = 1;          // the file's line of lineBytes_
  uint64_t lineColumn_ = 1;    // the column of lineBytes_[0]
  std::string lineBytes_;      // the line being read
  // A line that ended in a line end but not in ten tokens: a short line in
  // the middle, or the last line, which the next byte decides.
  bool pending_ = false;
  std::string pendingBytes_;
  uint64_t pendingLine_ = 0;
  uint64_t pendingColumn_ = 0;
  End pendingEnd_ = End::none;
  unsigned heldSpaces_ = 0;
  std::vector<Field> fields_;
  std::vector<Status> lineFaults_;  // of the line being taken, then sorted
};

}  // namespace dnc

#endif  // DNC_DECODE_SALVAGE_H_
