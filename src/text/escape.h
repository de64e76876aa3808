// Showing bytes of any value (file names, arguments) in messages without
// letting them act on a terminal.
#ifndef DNC_TEXT_ESCAPE_H_
#define DNC_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace dnc {

// Whether the byte is a control byte that escapeControls() rewrites.
bool isControlByte(unsigned char byte);

// text with every control byte written out: \a \b \t \n \v \f \r and \e for
// those, \xHH for the other bytes below 0x20 and for DEL (0x7f), and the C1
// controls as UTF-8 encodes them (0xc2 followed by 0x80 to 0x9f) as
// \xc2\xHH. Every other byte, a backslash included, stands as it is, so that
// text without control bytes comes back unchanged.
std::string escapeControls(std::string_view text);

}  // namespace dnc

#endif  // DNC_TEXT_ESCAPE_H_
