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

// korvimoctl check [--json] KORVIMO-OPTIONS HADFCONFIG: prints the findings and the summary
// (or the JSON document); status 0 without problems, 1 with at least one.
void add_check_command(CLI::App &app, int *status);

// korvimoctl plan -o DIR KORVIMO-OPTIONS HADFCONFIG: the check, then the three files as the
// upgrade would write them now, in DIR, with plan.json and plan.diff; prints the diff.
// Status 0 with a plan made, 1 with problems (nothing is made).
void add_plan_command(CLI::App &app, int *status);

// `services [-f FILE] [--wait] [--json] SUBCOMMAND [ARG]`: the registered data services through
// the library's registry. Its exit status is the registry's result code (0 success, 2 the file's
// lock is held by another process, 10 already or not registered, 11 a dependency rule, ...).
void add_services_command(CLI::App &app, int *status);

// apply DIR; restore [NAME] [--force]; backups (ctl_apply.cpp, ctl_restore.cpp).
void add_apply_command(CLI::App &app, int *status);
void add_restore_command(CLI::App &app, int *status);
void add_backups_command(CLI::App &app, int *status);

// The whole command: parses argv, runs the chosen subcommand, returns the exit status.
int run_korvimoctl(int argc, char **argv);

} // namespace korvimoctl

#endif // CTL_COMMANDS_H
