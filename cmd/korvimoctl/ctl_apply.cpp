// ctl_apply.cpp: `korvimoctl apply DIR`: the plan checked, the targets saved in a backup, then
// installed all or nothing; see ctl_apply.h.
#include "ctl_apply.h"
#include "ctl_diagnostics.h"
#include "ctl_text.h"

#include "ctl_audit.h"
#include "ctl_backups.h"
#include "ctl_commands.h"
#include "ctl_digest.h"
#include "ctl_install.h"
#include "ctl_json.h"
#include "ctl_plan_reading.h"
#include "ctl_state.h"
#include "ctl_targets.h"

#include <iostream>

namespace korvimoctl {

namespace {

// korvimo writes its files with fopen under the file-creation mask 002: a file it creates is
// 0666 & ~002, owned by the superuser; a file it rewrites keeps its mode and owner.
constexpr mode_t kNewFileMode = 0664;

// Turns an image into the record a manifest keeps: the digest stands in for the content. An absent
// file returns at once with the other fields as FileState initialises them, so no digest is taken
// of content that is not there.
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

// Compares presence and content only. A target whose mode or owner changed since the plan still
// passes, and backup_manifest then records the mode and owner found now. Two absent files count as
// equal, and no digest is computed for them.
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
            print_diagnostic(err, "apply", "cannot read " + error);
            return false;
        }
        // This runs under the state lock and before the backup, so a refusal here leaves both the
        // targets and the backups as they were.
        if (!same_content(target.current, image)) {
            print_diagnostic(err, "apply", shown(target.path) + " changed since the plan was made");
            return false;
        }
        // Images are appended in manifest order without gaps, so now[i] belongs to targets[i].
        // backup_manifest, save_backup and the list of changes all pair them by that index.
        now->push_back(std::move(image));
    }
    return true;
}

// Starts from the plan's manifest, so the targets keep their order and their `file` names, under
// which the backup stores its copies. Only the kind, node, time and current states are replaced.
// `now` must hold one image for each target.
Manifest backup_manifest(const Plan &plan, const std::string &node,
                         const std::vector<FileImage> &now) {
    Manifest manifest = plan.manifest;
    // read_backup_manifest refuses a manifest of another kind, so a backup saved without this
    // value could not be loaded again.
    manifest.kind = "backup";
    manifest.node = node;
    manifest.created = utc_timestamp();
    for (size_t i = 0; i < manifest.targets.size(); ++i)
        manifest.targets[i].current = state_of(now[i]);
    return manifest;
}

// Builds what the target is to become. A file that was 0600 with uid 5 and gid 7 gets the new
// content with those same values; one that was absent gets 0664, uid 0 and gid 0.
FileImage planned_image(const std::string &content, const FileImage &before) {
    FileImage image;
    image.present = true;
    image.content = content;
    image.mode = before.present ? before.mode : kNewFileMode;
    image.uid = before.present ? before.uid : 0;
    image.gid = before.present ? before.gid : 0;
    return image;
}

// The line (or JSON document) that says what the apply did; built before the node changes, so
// that memory running out cannot come between the change and its report.
std::string applied_text(const std::string &plan_dir, size_t files, const std::string &backup,
                         OutputForm form) {
    // JSON passes the plan directory on unchanged and leaves its encoding to the writer, while the
    // text form runs it through shown(). The backup name needs no such treatment: name_of_time
    // makes it of digits, 'T', '.' and 'Z'.
    if (form == OutputForm::json) {
        JsonWriter w(JsonWriter::Layout::one_line);
        w.open('{');
        w.text_member("applied", plan_dir);
        w.key("files");
        w.integer(static_cast<long long>(files));
        w.text_member("backup", backup);
        w.close('}');
        return w.document();
    }
    return "applied plan " + shown(plan_dir) + ": " + std::to_string(files) + " files, backup " +
           backup + "\n";
}

// The system log's line of a change: what, the backup, the node and each target.
std::string change_log_line(const std::string &what, const std::string &backup,
                            const Manifest &manifest) {
    std::string line = what + ", backup " + backup + ", node " + shown(manifest.node) + ", files";
    for (const ManifestTarget &target : manifest.targets)
        line += " " + shown(target.path);
    return line;
}

// Does the part of an apply that needs the lock, in an order that matters: read and compare the
// targets, save the backup, prepare the changes and the report, and only then install. A failure
// before install_all therefore leaves the targets untouched. The caller's `state` must stay alive
// throughout.
int apply_checked(const Plan &plan, const std::string &plan_dir, const std::string &node,
                  LockedState &state, std::ostream &out, std::ostream &err, OutputForm form) {
    std::string problem;
    std::vector<FileImage> now;
    if (!read_unchanged_targets(plan, &now, err))
        return kExitProblem;
    // The images just compared with the plan are the ones saved, and the same ones go into the
    // changes below as the state before. The backup and the changes thus describe the same bytes
    // without a second read.
    std::optional<std::string> name =
        save_backup(state.dir.get(), backup_manifest(plan, node, now), now, &problem);
    if (!name) {
        print_diagnostic(err, "apply",
                         "cannot save the backup: " + problem + "; nothing was changed");
        return kExitProblem;
    }
    // Each change carries the image before and the image after. plan.planned runs parallel to the
    // manifest's targets, as `now` does.
    std::vector<Change> changes;
    for (size_t i = 0; i < now.size(); ++i)
        changes.push_back(
            Change{plan.manifest.targets[i].path, now[i], planned_image(plan.planned[i], now[i])});
    std::string applied = applied_text(plan_dir, changes.size(), *name, form);
    // Three outcomes follow: installed; failed with the earlier files put back; failed with some
    // file not put back. Only the last one tells the user to run restore, since the node may then
    // hold a mixture.
    InstallOutcome outcome = install_all(changes);
    if (outcome.installed) {
        // The line is built inside a callable so that audit() can catch an exception from building
        // it. Built out here, running out of memory would end the command after the files had
        // changed.
        audit(kAuditDone, [&] {
            return change_log_line("applied plan " + shown(plan_dir), *name, plan.manifest);
        });
        out << applied << std::flush;
        return kExitOk;
    }
    audit(kAuditFailed, [&] {
        return change_log_line("apply of plan " + shown(plan_dir) + " failed (" + outcome.error +
                                   (outcome.put_back ? "); the files were put back"
                                                     : "); not every file could be put back"),
                               *name, plan.manifest);
    });
    print_diagnostic(err, "apply", outcome.error);
    if (outcome.put_back)
        print_diagnostic(err, "apply",
                         "the files already installed were put back: the node's files are as "
                         "before the apply (backup " +
                             *name + ")");
    else
        print_diagnostic(err, "apply",
                         "cannot put back " + outcome.put_back_error + "; the backup is " + *name +
                             ": run korvimoctl restore " + *name);
    return kExitProblem;
}

} // namespace

// On success *status is left alone; on failure it is already set, so a caller need only return.
// The message goes to std::cerr because this runs before any operation is given its streams.
bool require_superuser(const char *command, int *status) {
    if (caller_is_superuser())
        return true;
    print_diagnostic(std::cerr, command, "must be run by the superuser");
    *status = kExitProblem;
    return false;
}

// Checks that need only the plan and the node name come first, so a plan for another node is
// refused without taking the lock. The targets are compared after locking, because another apply
// could otherwise change them between the comparison and the install.
int apply_plan(const std::string &plan_dir, const std::string &state_dir, std::ostream &out,
               std::ostream &err, OutputForm form) {
    PlanRefusal refusal{};
    std::string problem;
    std::optional<Plan> plan = read_plan(plan_dir, &refusal, &problem);
    if (!plan) {
        print_diagnostic(err, "apply", problem);
        return kExitProblem;
    }
    std::optional<std::string> node = local_node_name(&problem);
    if (!node) {
        print_diagnostic(err, "apply", problem);
        return kExitProblem;
    }
    if (plan->manifest.node != *node) {
        print_diagnostic(err, "apply",
                         "the plan in " + shown(plan_dir) + " was made on node " +
                             shown(plan->manifest.node) + ", not on this node (" + shown(*node) +
                             ")");
        return kExitProblem;
    }
    // Declared in this frame so that it outlives the call to apply_checked, which uses its
    // directory descriptor.
    LockedState state;
    if (!lock_state(state_dir, &state, &problem)) {
        print_diagnostic(err, "apply", problem);
        return kExitProblem;
    }
    return apply_checked(*plan, plan_dir, *node, state, out, err, form);
}

void add_apply_command(CLI::App &app, int *status) {
    CLI::App *apply = app.add_subcommand(
        "apply", "Install a reviewed plan's files, all or none, keeping a backup");
    // The callback runs when the command line is parsed, after this function has returned. The
    // option values are therefore shared with the lambda, which holds them by copy; locals would
    // be gone by then. `status` is a plain pointer and must outlive the parsing.
    auto dir = std::make_shared<std::string>();
    apply->add_option("DIR", *dir, "The plan directory made by korvimoctl plan.")->required();
    auto json = std::make_shared<bool>(false);
    apply->add_flag("--json", *json, "Print what was done as JSON.");
    apply->callback([dir, json, status] {
        if (!require_superuser("apply", status))
            return;
        *status = apply_plan(*dir, kStateDirectory, std::cout, std::cerr,
                             *json ? OutputForm::json : OutputForm::text);
    });
}

} // namespace korvimoctl
