// ctl_plan_dir.h: the plan directory: DIR/files/<each target's absolute path> (the planned
// files), DIR/plan.json (the manifest) and DIR/plan.diff (current against planned).
#ifndef CTL_PLAN_DIR_H
#define CTL_PLAN_DIR_H

#include "ctl_manifest.h"
#include "korvimo_paths.h"
#include "korvimo_run.h"

#include <optional>
#include <string>
#include <vector>

namespace korvimoctl {

// The absolute form of a path by name: the path toolkit's (korvimo_paths.h).
using korvimo::absolute_path;

// One plan directory being made. Nothing exists until prepare(); what prepare() and the
// writers made is removed again by discard() (and by the destructor unless keep() was
// called), so a plan that fails leaves the directory as it was.
class PlanDir {
  public:
    explicit PlanDir(std::string dir) : dir_(std::move(dir)) {}
    PlanDir(const PlanDir &) = delete;
    PlanDir &operator=(const PlanDir &) = delete;
    ~PlanDir();

    // Why `dir` cannot hold a plan (a symbolic link, not a directory, not empty, its parent
    // missing), or nullopt when it can: it must not exist or be an empty directory.
    std::optional<std::string> unusable() const;

    // Creates the directory (mode 0700, unless it exists already), files/ and the directories
    // of each target under it, and gives the writers' targets there. nullopt with *error set.
    std::optional<korvimo::RunTargets> prepare(const korvimo::RunTargets &targets,
                                               std::string *error);

    // Writes plan.json (from the manifest, each planned file's digest filled in from the file
    // written) and plan.diff. The manifest's targets name the node's paths; false with *error.
    bool finish(Manifest *manifest, std::string *error);

    // The text of plan.diff.
    std::optional<std::string> diff_text() const;

    void keep() { kept_ = true; }
    void discard();

    const std::string &dir() const { return dir_; }

  private:
    bool make_directory(const std::string &path, std::string *error);
    bool write_diff(const Manifest &manifest, std::string *error);

    std::string dir_;
    bool kept_ = false;
    std::vector<std::string> made_dirs_;  // in creation order
    std::vector<std::string> made_files_; // planned files, plan.json, plan.diff
};

} // namespace korvimoctl

#endif // CTL_PLAN_DIR_H
