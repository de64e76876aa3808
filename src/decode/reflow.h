// Where salvage puts the tokens of lines whose line ends are not where a
// well-formed file has them: each line in its place by the rules for
// damage inside a line, or the tokens of several lines taken in their
// order, ten to a line, as re-wrapped lines are. The choice is made for
// the first of a window of lines, by the reading that keeps the most line
// ends in their places and then fills the fewest tokens.
#ifndef DNC_DECODE_REFLOW_H_
#define DNC_DECODE_REFLOW_H_

#include <cstddef>
#include <cstdint>

namespace dnc {

// The most lines of a window.
inline constexpr size_t reflowWindow = 16;

// What the choice needs of a line that holds tokens.
struct ReflowLine {
  uint32_t fields = 0;
  // The token places that the line fills when it is taken in its place and
  // its fields are not a multiple of ten.
  uint32_t filled = 0;
  // Every field is a token (or one part of a token that the line end cut):
  // the line may be re-wrapped.
  bool flows = false;
  // Its last field and the next line's first are one token cut by the line
  // end, and the next line flows.
  bool joinsNext = false;
};

// What follows the window's lines.
enum class ReflowEnd : unsigned char {
  more,    // lines that the window has no room for yet
  anchor,  // a well-formed line, which is in its place
  end,     // the end of the file
};

// How to take the first line of a window.
enum class ReflowStep : unsigned char {
  inPlace,     // by the rules for a line in its place
  flow,        // its tokens next in the order of the re-wrapped lines
  flowJoined,  // so, with its last field joined to the next line's first
};

struct ReflowChoice {
  // Fill the rest of the line of ten that re-wrapped lines left short
  // before taking the line.
  bool fillFirst = false;
  ReflowStep step = ReflowStep::inPlace;
};

// The choice for lines[0] when `places` token places are taken so far
// (only places % 10 matters) and, when joined, lines[0]'s first field
// belongs to the token before it. REQUIRES: 0 < n <= reflowWindow; when
// joined, lines[0].flows.
ReflowChoice chooseReflow(uint64_t places, bool joined, const ReflowLine* lines,
                          size_t n, ReflowEnd end);

}  // namespace dnc

#endif  // DNC_DECODE_REFLOW_H_
