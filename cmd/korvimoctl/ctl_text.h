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

// A whole message text that holds values it cannot tell apart (a library's message): escaped as
// shown() escapes, never cut.
std::string escaped(std::string_view text);

// shown(value) in double quotes, a double quote inside as \".
std::string in_quotes(std::string_view value);

// The length of the valid UTF-8 sequence that `text` starts with (1 for an ASCII byte) and, in
// *code_point, the character it encodes; 0 when it starts with no valid sequence (an overlong
// form, a surrogate, a code point above U+10FFFF, a cut or stray byte) or is empty.
size_t utf8_sequence(std::string_view text, unsigned *code_point);

// Whether all of `text` is valid UTF-8.
bool is_utf8(std::string_view text);

} // namespace korvimoctl

#endif // CTL_TEXT_H
