// Every fault that a reader finds in a cipher text, one function each, so
// that the strict reader, salvage and key recovery tell a fault in the same
// words. Each gives the fault's status at the position that the reader
// found it at; the grammar faults, the header's and the blocks' are
// malformed, the key's keyNotFound or wrongKey.
#ifndef DNC_DECODE_FAULTS_H_
#define DNC_DECODE_FAULTS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decode_blocks.h"
#include "decode/grammar.h"
#include "dnc/status.h"

namespace dnc::faults {

// Tokens.
Status upperCaseDigit(unsigned char byte, Position at);
Status notAToken(unsigned char byte, Position at);
Status leadingZero(Position at);
Status tooManyDigits(Position at);
Status noTokenEnd(unsigned char byte, Position at);

// The fault that a byte which breaks a token is, as tokenByte() tells it:
// at is the byte's position, but a leading zero is told at tokenColumn,
// where the token starts. REQUIRES: kind is neither digit nor end.
Status tokenFault(TokenByte kind, unsigned char byte, Position at,
                  uint64_t tokenColumn);

// Line ends. fileLineEndBytes is the file's kind of line end (see
// keepsLineEnds()), which the line end at fault breaks.
Status lineEndBeforeFirstToken(Position at);
Status lineEndNotAfterTenth(Position at);
Status otherLineEnd(unsigned fileLineEndBytes, Position at);
Status noLineEndAfterTenth(unsigned char byte, Position at);
Status returnWithoutLineFeed(unsigned char byte, Position at);

// The end of the file.
Status endsInsideToken(Position at);
Status endsBeforeLineEnd(Position at);
Status endsInReturn(Position at);
Status tooFewTokens(uint64_t tokens, Position at);

// The header and the key.
Status keyTokenOverModulus(uint32_t keyToken, Position at);
Status markerNotPrintable(unsigned char byte, Position at);
// A given key whose key token is not the file's; fileKey when the file's
// own key could be found.
Status keyMismatch(std::optional<uint32_t> fileKey, Position at);
Status keyNotFound();
Status severalKeys(const std::vector<uint32_t>& keys);
Status keyNotFoundInDamagedHeader();

// A block token that does not decode under key: fault and block as
// decodeBlocks() gives them. REQUIRES: fault != BlockFault::none.
Status blockFault(BlockFault fault, uint32_t token, uint32_t key,
                  uint32_t block, Position at);

// Salvage: a line of `fields` fields that stands for `tokens` tokens and
// does not split into them.
Status lineNotSplit(uint64_t fields, uint64_t tokens, Position at);

// Salvage's own faults: the damage that it repairs, and what it says of
// the faults it does not report one by one.

// A line end's kind, as lineEndName() names it.
enum class LineEnd : unsigned char { lineFeed, crLf, carriageReturn };

Status byteOrderMark(Position at);
// The first of its kind in a file; the later ones are counted only.
Status upperCaseRead(unsigned char byte, Position at);
Status returnLineEnd(Position at);
Status mixedLineEnd(LineEnd kind, LineEnd fileKind, Position at);
Status blankLine(Position at);
// A line end that is not after a line's tenth token, or inside a token.
Status lineEndMoved(Position at);
// The tokens of re-wrapped lines that do not make whole lines of ten
// where the lines in their places go on: the `filled` places left.
Status reflowShort(uint64_t filled, Position at);
// A key token that does not match the key that the marker tokens give.
Status keyTokenNotTheKeys(uint32_t keyToken, uint32_t key, Position at);
// Several keys decode the marker, and the file decodes under `key` alone.
Status keyChosen(const std::vector<uint32_t>& keys, uint32_t key);
// A run of faults from line `first` to line `last` with no other report
// between them: blank lines, line ends moved, spaces missing or extra.
Status faultRun(uint64_t first, uint64_t last, uint64_t blankLines,
                uint64_t lineEnds, uint64_t spacing);
// After `reported` reports, the rest go to the summary alone.
Status restCountedOnly(uint64_t reported);

}  // namespace dnc::faults

#endif  // DNC_DECODE_FAULTS_H_
