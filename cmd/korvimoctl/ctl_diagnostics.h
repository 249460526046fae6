// ctl_diagnostics.h: the one form of korvimoctl's error lines, and the words of a system error
// inside them.
#ifndef CTL_DIAGNOSTICS_H
#define CTL_DIAGNOSTICS_H

#include <ostream>
#include <string>
#include <string_view>

namespace korvimoctl {

// "WHAT: the host's text for errnum" (strerror).
std::string system_error(const std::string &what, int errnum);

// Writes "korvimoctl SUBCOMMAND: TEXT" ("korvimoctl: TEXT" for an empty subcommand, which is
// the program's own) and a newline to err and flushes it. Every error line goes through here,
// the usage errors' too (SUBCOMMAND then the words of the subcommands chosen, "services add"),
// so that the program and the subcommand are named once and alike. The text is written as it
// stands: bytes that come from files or the command line must be escaped in it already (shown(),
// ctl_text.h). The line that ends a run out of memory is the guard's own (print_failure_line,
// ctl_guard.h), which may not allocate.
void print_diagnostic(std::ostream &err, std::string_view subcommand, std::string_view text);

} // namespace korvimoctl

#endif // CTL_DIAGNOSTICS_H
