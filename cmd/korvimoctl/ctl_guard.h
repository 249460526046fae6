// ctl_guard.h: the whole korvimoctl command run under one guard, so that memory running out
// anywhere (the command line's building and parsing included) ends it with one line.
#ifndef CTL_GUARD_H
#define CTL_GUARD_H

namespace korvimoctl {

// Runs run_korvimoctl. When memory runs out outside a subcommand's own guard, or anything else
// is thrown, prints one line on standard error ("korvimoctl: " and the host's text for the
// error) and returns 1, or 3 for `services` (the registry's code for memory running out). A
// std::bad_alloc that reaches std::terminate (let out of a noexcept function) prints the same
// line and ends the process with that status; the terminate handler stays installed.
int run_korvimoctl_guarded(int argc, char **argv) noexcept;

// Prints "korvimoctl[ SUBCOMMAND]: TEXT" on standard error as one line, control bytes of TEXT
// escaped as \ooo, without needing memory (so it serves when memory has run out). `subcommand`
// may be nullptr.
void print_failure_line(const char *subcommand, const char *text) noexcept;

} // namespace korvimoctl

#endif // CTL_GUARD_H
