// ctl_targets.h: the three targets that a plan or a backup names, checked before anything is
// read or written there, and the facts of the node korvimoctl runs on.
#ifndef CTL_TARGETS_H
#define CTL_TARGETS_H

#include "ctl_manifest.h"

#include <optional>
#include <string>

namespace korvimoctl {

inline constexpr char kPnmConfigPath[] = "/etc/pnmconfig";

// What is wrong with the targets of a manifest, or nullopt: there must be exactly the three
// roles "ccd_file", "pnm_config" and "request_file", once each; the PNM configuration at
// /etc/pnmconfig; every path absolute and plain (no empty, "." or ".." component, no trailing
// slash, no control character), all three different; each "file" is "files" followed by the
// target's path.
std::optional<std::string> targets_problem(const Manifest &manifest);

// The node name of the system identification (uname), or nullopt with *error.
std::optional<std::string> local_node_name(std::string *error);

// Whether the caller is the superuser (real user id 0).
bool caller_is_superuser();

} // namespace korvimoctl

#endif // CTL_TARGETS_H
