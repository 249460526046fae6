// korvimo_output_places.h: the places a run reads and writes: which output paths may be written by
// root (no symbolic link, no other user's file, none of the run's inputs), how an output is
// opened without following links, and how a local input is opened only when it is a file.
#ifndef KORVIMO_OUTPUT_PLACES_H
#define KORVIMO_OUTPUT_PLACES_H

#include "korvimo_run.h"

#include <cstdio>
#include <string>
#include <vector>

namespace korvimo {

// The problems of one output path, as messages looked up in the catalogue, each ending with a
// newline; empty when root may write there. A path is refused when a directory on it is a
// symbolic link that root does not own, when its last component is a symbolic link (dangling
// or not), or when it exists and is not a regular file of root's with a single name (a FIFO, a
// device, another user's file, a second name of another file). A path that cannot be walked
// (a directory missing or unreadable) or that names a directory gives no problem here: the
// writer's own open fails there with its own message. Nothing is created or changed.
std::vector<std::string> output_place_problems(const std::string &path);

// The paths a run reads and an output must never be: the 1.3 file, the CDB template, the
// dynamic CCD template and the registered data services file.
std::vector<std::string> input_paths(const RunInputs &inputs);

// Every problem of the three targets, in the order ccd_file, pnm_config, request_file: for
// each, its place problems (above); when it has none, whether it is the same file as an input
// (same device and inode, or the same path once its directory is resolved) or as an earlier
// target. One message per target at most for sameness. Writes nothing; the run calls it
// before anything is written, `korvimoctl check` to report the same problems.
std::vector<std::string> check_output_places(const RunInputs &inputs, const RunTargets &targets);

// Opens an output for writing as fopen(path, mode) with mode "w" or "wb" does (created with
// mode 0666 less the creation mask, or emptied), but never through a symbolic link in its
// last component or one on its path that root does not own, and only when what it opens is a
// regular file of root's with one name; it is emptied only once that is known. nullptr with
// errno set on failure (ELOOP for a link, EPERM for a file it refuses, else the host's error);
// a refused file is left as it was.
FILE *open_output(const char *path, const char *mode);

// Opens a local input for reading as fopen(path, "r") does, when it is a regular file or a
// directory (a directory then fails on reading, as it always has). For anything else (a FIFO,
// a device, a socket) nullptr with *not_regular set and nothing read; opening never waits
// for a writer. nullptr with *not_regular clear when the open itself fails.
FILE *open_local_input(const char *path, bool *not_regular);

// The check open_local_input makes, without opening: true when `path` exists and is neither a
// regular file nor a directory.
bool exists_but_not_a_file(const char *path);

// "\"PATH\" is not a regular file\n", looked up in the catalogue.
std::string not_a_regular_file(const char *path);

} // namespace korvimo

#endif // KORVIMO_OUTPUT_PLACES_H
