// korvimo_process_values.h: the process-wide values of a run: the program's name, the local
// node's name and the base directory, read by the log and every step.
#ifndef KORVIMO_PROCESS_VALUES_H
#define KORVIMO_PROCESS_VALUES_H

#include <optional>
#include <string>
#include <string_view>

// The process-wide values of a run: progname is set by the executable before anything is
// logged; localnodename and pkg_basedir by the run (korvimo_run.h) from its inputs.
extern const char *progname;      // base name of the first command-line word
extern const char *localnodename; // the local node's name, as uname reports it
extern const char *pkg_basedir;   // option -p, or NULL

namespace korvimo {

// progname = name; the text must outlive every later log line.
void set_progname(const char *name);
// localnodename and pkg_basedir (NULL for nullopt) = copies of these values, valid until the
// next call.
void set_run_values(std::string_view nodename, const std::optional<std::string> &basedir);

} // namespace korvimo

#endif // KORVIMO_PROCESS_VALUES_H
