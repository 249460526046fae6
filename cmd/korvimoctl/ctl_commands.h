// ctl_commands.h: the subcommands of korvimoctl. Each adds itself to the command line and, when
// chosen, leaves its exit status in *status.
#ifndef CTL_COMMANDS_H
#define CTL_COMMANDS_H

#include <CLI/CLI.hpp>

namespace korvimoctl {

// Exit statuses shared by every subcommand (a subcommand documents any other it uses).
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblem = 1; // the work was refused or failed; the message says why
inline constexpr int kExitUsage = 2;   // korvimoctl itself was called wrongly

// The whole command: parses argv, runs the chosen subcommand, returns the exit status.
int run_korvimoctl(int argc, char **argv);

} // namespace korvimoctl

#endif // CTL_COMMANDS_H
