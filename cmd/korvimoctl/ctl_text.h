// ctl_text.h: values from files, manifests and the command line made fit for korvimoctl's
// one-line messages: control bytes escaped, long values cut.
#ifndef CTL_TEXT_H
#define CTL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace korvimoctl {

// The most bytes of a value that a message shows; the rest is left out and counted.
inline constexpr size_t kShownBytes = 200;

// `value` as a message shows it, always on one line and safe for a terminal: a line end, a tab
// and a carriage return as \n, \t and \r, a backslash as \\, every other control byte (C0, DEL,
// the C1 characters U+0080...U+009F) and every byte that is not part of valid UTF-8 as \ooo
// (three octal digits). Of a value longer than kShownBytes, the first kShownBytes bytes are shown
// and "... (N bytes)" stands for the whole.
std::string shown(std::string_view value);

// shown(value) in double quotes, a double quote inside as \".
std::string quoted(std::string_view value);

} // namespace korvimoctl

#endif // CTL_TEXT_H
