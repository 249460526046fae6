// ctl_apply.cpp: `korvimoctl apply DIR`: the plan checked, the targets saved in a backup, then
// installed all or nothing; see ctl_apply.h.
#include "ctl_apply.h"
#include "ctl_text.h"

#include "ctl_backups.h"
#include "ctl_commands.h"
#include "ctl_digest.h"
#include "ctl_install.h"
#include "ctl_plan_reading.h"
#include "ctl_state.h"
#include "ctl_targets.h"

#include <iostream>

namespace korvimoctl {

namespace {

// korvimo writes its files with fopen under the file-creation mask 002: a file it creates is
// 0666 & ~002, owned by the superuser; a file it rewrites keeps its mode and owner.
constexpr mode_t kNewFileMode = 0664;

FileState state_of(const FileImage &image) {
    FileState state;
    if (!image.present)
        return state;
    state.present = true;
    state.sha256 = sha256_of_text(image.content);
    state.mode = image.mode;
    state.uid = image.uid;
    state.gid = image.gid;
    return state;
}

bool same_content(const FileState &recorded, const FileImage &now) {
    return recorded.present == now.present &&
           (!now.present || recorded.sha256 == sha256_of_text(now.content));
}

// What each target holds now, each checked against what the plan recorded.
bool read_unchanged_targets(const Plan &plan, std::vector<FileImage> *now, std::ostream &err) {
    for (const ManifestTarget &target : plan.manifest.targets) {
        FileImage image;
        std::string error;
        if (!read_target(target.path, &image, &error)) {
            print_problem(err, "cannot read " + error);
            return false;
        }
        if (!same_content(target.current, image)) {
            print_problem(err, shown(target.path) + " changed since the plan was made");
            return false;
        }
        now->push_back(std::move(image));
    }
    return true;
}

Manifest backup_manifest(const Plan &plan, const std::string &node,
                         const std::vector<FileImage> &now) {
    Manifest manifest = plan.manifest;
    manifest.kind = "backup";
    manifest.node = node;
    manifest.created = utc_timestamp();
    for (size_t i = 0; i < manifest.targets.size(); ++i)
        manifest.targets[i].current = state_of(now[i]);
    return manifest;
}

FileImage planned_image(const std::string &content, const FileImage &before) {
    FileImage image;
    image.present = true;
    image.content = content;
    image.mode = before.present ? before.mode : kNewFileMode;
    image.uid = before.present ? before.uid : 0;
    image.gid = before.present ? before.gid : 0;
    return image;
}

} // namespace

void print_problem(std::ostream &err, const std::string &text) {
    err << "korvimoctl: " << text << "\n" << std::flush;
}

bool require_superuser(const char *command, int *status) {
    if (caller_is_superuser())
        return true;
    print_problem(std::cerr, std::string(command) + " must be run by the superuser");
    *status = kExitProblem;
    return false;
}

int apply_plan(const std::string &plan_dir, const std::string &state_dir, std::ostream &out,
               std::ostream &err) {
    PlanRefusal refusal{};
    std::string problem;
    std::optional<Plan> plan = read_plan(plan_dir, &refusal, &problem);
    if (!plan) {
        print_problem(err, problem);
        return kExitProblem;
    }
    std::optional<std::string> node = local_node_name(&problem);
    if (!node) {
        print_problem(err, problem);
        return kExitProblem;
    }
    if (plan->manifest.node != *node) {
        print_problem(err, "the plan in " + shown(plan_dir) + " was made on node " +
                               shown(plan->manifest.node) + ", not on this node (" + shown(*node) +
                               ")");
        return kExitProblem;
    }
    LockedState state;
    if (!lock_state(state_dir, &state, &problem)) {
        print_problem(err, problem);
        return kExitProblem;
    }
    std::vector<FileImage> now;
    if (!read_unchanged_targets(*plan, &now, err))
        return kExitProblem;
    std::optional<std::string> name =
        save_backup(state.dir.get(), backup_manifest(*plan, *node, now), now, &problem);
    if (!name) {
        print_problem(err, "cannot save the backup: " + problem + "; nothing was changed");
        return kExitProblem;
    }
    std::vector<Change> changes;
    for (size_t i = 0; i < now.size(); ++i)
        changes.push_back(Change{plan->manifest.targets[i].path, now[i],
                                 planned_image(plan->planned[i], now[i])});
    InstallOutcome outcome = install_all(changes);
    if (outcome.installed) {
        out << *name << "\n" << std::flush;
        return kExitOk;
    }
    print_problem(err, outcome.error);
    if (outcome.put_back)
        print_problem(err, "the files already installed were put back: the node's files are as "
                           "before the apply (backup " +
                               *name + ")");
    else
        print_problem(err, "cannot put back " + outcome.put_back_error + "; the backup is " +
                               *name + ": run korvimoctl restore " + *name);
    return kExitProblem;
}

void add_apply_command(CLI::App &app, int *status) {
    CLI::App *apply = app.add_subcommand(
        "apply", "Install the three files of a reviewed plan, all or none, keeping a backup.");
    auto dir = std::make_shared<std::string>();
    apply->add_option("DIR", *dir, "The plan directory made by korvimoctl plan.")->required();
    apply->callback([dir, status] {
        if (!require_superuser("apply", status))
            return;
        *status = apply_plan(*dir, kStateDirectory, std::cout, std::cerr);
    });
}

} // namespace korvimoctl
