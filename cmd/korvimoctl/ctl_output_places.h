// ctl_output_places.h: whether an output of the upgrade can be written where the command line puts
// it.
#ifndef CTL_OUTPUT_PLACES_H
#define CTL_OUTPUT_PLACES_H

#include "korvimo_paths.h"

#include <optional>
#include <string>

namespace korvimoctl {

// What stands in the way of the writer's own open of `path`, in words that begin with its
// "cannot open" message, or nullopt when nothing does: its directory must exist and be
// writable and searchable; the path itself must not be a directory, and when it exists it must
// be writable. A symbolic link gives nullopt: the run refuses links itself (check_places).
std::optional<std::string> output_place_problem(const std::string &path);

// The directory part of a path as the system resolves it: the path toolkit's (korvimo_paths.h).
using korvimo::directory_of;

} // namespace korvimoctl

#endif // CTL_OUTPUT_PLACES_H
