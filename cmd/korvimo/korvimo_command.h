// korvimo_command.h: the korvimo command: its checks, its command line and the run.
#ifndef KORVIMO_COMMAND_H
#define KORVIMO_COMMAND_H

// Checks the caller is root, takes the node's name, sets the umask to 002, reads the command
// line (a usage error is logged) and runs the upgrade with korvimo's targets. Returns the
// exit status: 0, or 1 after a logged failure.
int run_korvimo_command(int argc, char **argv);

#endif // KORVIMO_COMMAND_H
