// ctl_plan_reading.h: a plan directory made by `korvimoctl plan`, read whole into memory and
// checked, so that what apply installs is exactly what was reviewed.
#ifndef CTL_PLAN_READING_H
#define CTL_PLAN_READING_H

#include "ctl_manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace korvimoctl {

struct Plan {
    Manifest manifest;                // plan.json; its targets pass targets_problem
    std::vector<std::string> planned; // the planned file of each target, in manifest order
};

enum class PlanRefusal {
    incomplete, // a part is missing, unreadable, a link or not what a plan holds
    edited,     // a planned file's SHA-256 is not the one plan.json records
    untrusted,  // another user could change or swap it: it, a part or a directory above it is
                // not the superuser's alone (see ctl_trust.h)
};

// Reads the plan in `dir`: plan.json, plan.diff and the planned file of every target
// (files/<target path>). `dir` is opened as any path is; nothing inside it is followed when it
// is a symbolic link, and only regular files are read. nullopt with *refusal and *problem (the
// whole message, naming `dir`) when it is no complete plan or a planned file was changed after
// the plan was made, or when another user could have changed it. Reads only.
std::optional<Plan> read_plan(const std::string &dir, PlanRefusal *refusal, std::string *problem);

} // namespace korvimoctl

#endif // CTL_PLAN_READING_H
