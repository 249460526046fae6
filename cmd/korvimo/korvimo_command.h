// korvimo_command.h: the korvimo command: its checks, its command line and the run.
#ifndef KORVIMO_COMMAND_H
#define KORVIMO_COMMAND_H

#include "korvimo_run.h"

// Checks the caller is root, takes the node's name, sets the umask to 002, reads the command
// line (a usage error is logged) and runs the upgrade with korvimo's targets. Returns the
// exit status: 0, or 1 after a logged failure.
int run_korvimo_command(int argc, char **argv);

namespace korvimo {

// What korvimo's command line says: the inputs (localnodename is left as it was) and the
// targets (-c, "/etc/pnmconfig", -r).
struct CommandLine {
    RunInputs inputs;
    RunTargets targets;
};

// Reads korvimo's options and operand from argv (argv[0] is the program name; getopt's state
// is restarted). false on a usage error: fewer than ten words, an unknown option or one
// without its argument, not exactly one operand after the options, or -c, -d, -h or -r
// missing. Nothing is logged.
bool parse_command_line(int argc, char **argv, CommandLine *line);

// Logs the usage line, with progname, at level 5.
void log_usage();

} // namespace korvimo

#endif // KORVIMO_COMMAND_H
