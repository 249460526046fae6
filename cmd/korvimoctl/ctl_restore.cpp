// ctl_restore.cpp: `korvimoctl restore [NAME] [--force]`, which puts back what an apply saved,
// and `korvimoctl backups`, which lists the backups; see ctl_apply.h.
#include "ctl_apply.h"
#include "ctl_text.h"

#include "ctl_audit.h"
#include "ctl_backups.h"
#include "ctl_commands.h"
#include "ctl_diagnostics.h"
#include "ctl_digest.h"
#include "ctl_install.h"
#include "ctl_json.h"
#include "ctl_state.h"
#include "ctl_targets.h"
#include "ctl_whole_text.h"

#include <iostream>

namespace korvimoctl {

namespace {

// The latest backup, complete or not; nullopt when there is none.
std::optional<std::string> latest_backup(int state_dirfd, std::string *error) {
    // Relies on list_backups giving the entries oldest first. A nullopt with an empty error means
    // there are no backups; with a text in error, the listing failed.
    std::vector<BackupEntry> entries;
    if (!list_backups(state_dirfd, &entries, error) || entries.empty())
        return std::nullopt;
    return entries.back().name;
}

// A target is as that apply left it when it holds the file apply installed or the one it
// saved (or is absent, as it was before).
bool as_apply_left_it(const ManifestTarget &target, const FileImage &now) {
    // A missing target passes only if it was also missing before the apply. One that was replaced
    // and then deleted by hand counts as changed.
    if (!now.present)
        return !target.current.present;
    std::string digest = sha256_of_text(now.content);
    // The second digest lets a restore be repeated: after a first one the target holds the saved
    // content, which no longer matches planned_sha256 but does match current.sha256. For a target
    // that was absent before the apply, only the planned digest can match.
    return digest == target.planned_sha256 ||
           (target.current.present && digest == target.current.sha256);
}

// Reads every target before any is changed, so one refusal leaves the whole node as it is. On
// success now[i] is the image of manifest.targets[i], a pairing that restore_loaded builds its
// changes on; on false the vector may be partly filled and must not be used.
bool read_restorable_targets(const Backup &backup, bool force, std::vector<FileImage> *now,
                             std::ostream &err) {
    for (const ManifestTarget &target : backup.manifest.targets) {
        FileImage image;
        std::string error;
        if (!read_target(target.path, &image, &error)) {
            print_diagnostic(err, "restore", "cannot read " + error);
            return false;
        }
        // Force waives only this comparison. A target that cannot be read still stops the restore
        // above, since its present content would be unknown.
        if (!force && !as_apply_left_it(target, image)) {
            print_diagnostic(err, "restore",
                             shown(target.path) + " changed since the apply of backup " +
                                 backup.name +
                                 " (it is neither the file that apply installed nor the one "
                                 "it saved); restore --force puts it back all the same");
            return false;
        }
        now->push_back(std::move(image));
    }
    return true;
}

// Prints its own diagnostic before it returns nullopt, so the caller only has to exit. A given
// name is checked for its form alone; whether such a backup exists is found later by load_backup.
std::optional<std::string> chosen_backup(const std::optional<std::string> &name, int state_dirfd,
                                         std::ostream &err) {
    if (name) {
        if (is_backup_name(*name))
            return name;
        print_diagnostic(err, "restore",
                         in_quotes(*name) +
                             " is not the name of a backup (see korvimoctl backups)");
        return std::nullopt;
    }
    std::string error;
    std::optional<std::string> latest = latest_backup(state_dirfd, &error);
    // An empty error is how latest_backup says that the list was read and held nothing.
    if (!latest)
        print_diagnostic(err, "restore", error.empty() ? "there is no backup to restore" : error);
    return latest;
}

// The JSON line of a restore that found its backup's apply interrupted before any change.
std::string nothing_restored_json(const std::string &backup) {
    JsonWriter w(JsonWriter::Layout::one_line);
    w.open('{');
    w.key("restored");
    // A null here, where restored_text puts the backup's name, lets a script tell the two outcomes
    // apart, as both exit with kExitOk.
    w.null();
    w.text_member("backup", backup);
    w.key("files");
    w.integer(0);
    w.close('}');
    return w.document();
}

// What the restore did, built before the node changes (see applied_text in ctl_apply.cpp).
std::string restored_text(const std::string &name, size_t files, OutputForm form) {
    if (form == OutputForm::json) {
        JsonWriter w(JsonWriter::Layout::one_line);
        w.open('{');
        w.text_member("restored", name);
        w.key("files");
        w.integer(static_cast<long long>(files));
        w.close('}');
        return w.document();
    }
    return "restored backup " + name + ": " + std::to_string(files) + " files\n";
}

// The caller's words come first and must read on into "backup NAME". With "restored" the line
// starts "restored backup B, node N, files"; a failure passes "restore failed (E; the files were
// put back) of", which gives "... of backup B, node N, files" and then the paths.
std::string restore_log_line(const Backup &backup, const std::string &what) {
    std::string line =
        what + " backup " + backup.name + ", node " + shown(backup.manifest.node) + ", files";
    for (const ManifestTarget &target : backup.manifest.targets)
        line += " " + shown(target.path);
    return line;
}

// Goes from checks to change: the node's name, then all targets, then install_all in one call.
// Each return before install_all leaves the files untouched. The caller holds the state lock
// throughout.
int restore_loaded(const Backup &backup, bool force, std::ostream &out, std::ostream &err,
                   OutputForm form) {
    std::string problem;
    std::optional<std::string> node = local_node_name(&problem);
    if (!node) {
        print_diagnostic(err, "restore", problem);
        return kExitProblem;
    }
    // Force does not waive this check: a backup made on another node is refused in any case.
    if (backup.manifest.node != *node) {
        print_diagnostic(err, "restore",
                         "backup " + backup.name + " was made on node " +
                             shown(backup.manifest.node) + ", not on this node (" + shown(*node) +
                             ")");
        return kExitProblem;
    }
    std::vector<FileImage> now;
    if (!read_restorable_targets(backup, force, &now, err))
        return kExitProblem;
    std::vector<Change> changes;
    // Joins three lists by index: the path from the manifest, the image just read and the image
    // the backup saved. backup.saved must therefore hold one image for each manifest target, in
    // the same order.
    for (size_t i = 0; i < now.size(); ++i)
        changes.push_back(Change{backup.manifest.targets[i].path, now[i], backup.saved[i]});
    // Built ahead of install_all so that running out of memory here happens while the files are
    // still unchanged.
    std::string restored = restored_text(backup.name, changes.size(), form);
    InstallOutcome outcome = install_all(changes);
    if (outcome.installed) {
        audit(kAuditDone, [&] { return restore_log_line(backup, "restored"); });
        out << restored << std::flush;
        return kExitOk;
    }
    audit(kAuditFailed, [&] {
        return restore_log_line(backup, std::string("restore failed (") + outcome.error +
                                            (outcome.put_back ? "; the files were put back)"
                                                              : "; not every file could be put "
                                                                "back)") +
                                            " of");
    });
    print_diagnostic(err, "restore", outcome.error);
    // Two different end states share the exit code kExitProblem: either the node is as before the
    // restore, or some files could not be put back and put_back_error says why. Only the
    // diagnostics and the audit line tell them apart.
    if (outcome.put_back)
        print_diagnostic(err, "restore",
                         "the files already restored were put back: the node's files are as "
                         "before the restore");
    else
        print_diagnostic(err, "restore", "cannot put back " + outcome.put_back_error);
    return kExitProblem;
}

// Tests complete before manifest, because a missing manifest means damage only in a complete
// backup. The locked flag changes just the wording for an incomplete one.
void print_entry(const BackupEntry &entry, bool locked, std::ostream &out) {
    out << entry.name;
    if (!entry.complete) {
        out << (locked ? "  (being made by an apply that is running)\n"
                       : "  (incomplete: its apply was interrupted before it changed any "
                         "file)\n");
        return;
    }
    if (!entry.manifest) {
        out << "  (damaged: " << entry.problem << ")\n";
        return;
    }
    out << "  " << shown(entry.manifest->created) << "  " << shown(entry.manifest->node) << "\n";
    // "created " carries a trailing space to match the eight letters of "replaced", so the paths
    // line up.
    for (const ManifestTarget &target : entry.manifest->targets)
        out << "  " << (target.current.present ? "replaced" : "created ") << "  "
            << shown(target.path) << "\n";
}

} // namespace

// Locks the state, chooses a backup, loads it and hands it to restore_loaded. The lock object
// lives until the return, so the choice, the checks and the installation all happen under one
// lock.
int restore_backup(const std::optional<std::string> &name, bool force, const std::string &state_dir,
                   std::ostream &out, std::ostream &err, OutputForm form) {
    LockedState state;
    std::string problem;
    if (!lock_state(state_dir, &state, &problem)) {
        print_diagnostic(err, "restore", problem);
        return kExitProblem;
    }
    std::optional<std::string> chosen = chosen_backup(name, state.dir.get(), err);
    if (!chosen)
        return kExitProblem;
    Backup backup;
    switch (load_backup(state.dir.get(), *chosen, &backup, &problem)) {
    case BackupLookup::found:
        return restore_loaded(backup, force, out, err, form);
    case BackupLookup::missing:
        print_diagnostic(err, "restore", "there is no backup " + *chosen);
        return kExitProblem;
    // Counts as success: the interrupted apply had changed no file, so the node already is as a
    // restore would leave it.
    case BackupLookup::incomplete:
        if (form == OutputForm::json)
            out << nothing_restored_json(*chosen);
        else
            out << "nothing to restore: the apply that began backup " << *chosen
                << " was interrupted before it changed any file\n";
        out << std::flush;
        return kExitOk;
    case BackupLookup::damaged:
        // Leaves the switch for the shared diagnostic below, which uses the problem text
        // load_backup was given to fill.
        break;
    }
    print_diagnostic(err, "restore", "backup " + *chosen + " cannot be used: " + problem);
    return kExitProblem;
}

// A backup as an object of backups --json, on one line.
std::string entry_json(const BackupEntry &entry) {
    JsonWriter w(JsonWriter::Layout::one_line);
    auto text_or_null = [&w](const std::string *text) {
        if (text != nullptr)
            w.text(*text);
        else
            w.null();
    };
    // Null for both incomplete and damaged backups, which then get null for created, node and
    // targets too.
    const Manifest *manifest = entry.manifest ? &*entry.manifest : nullptr;
    w.open('{');
    w.text_member("name", entry.name);
    w.key("complete");
    w.boolean(entry.complete);
    w.key("created");
    text_or_null(manifest != nullptr ? &manifest->created : nullptr);
    w.key("node");
    text_or_null(manifest != nullptr ? &manifest->node : nullptr);
    w.key("damaged");
    // Holds text only for a complete backup without a manifest. A reader thus sees complete false
    // with damaged null for an interrupted apply, and complete true with a text for a damaged one.
    text_or_null(manifest == nullptr && entry.complete ? &entry.problem : nullptr);
    w.key("targets");
    if (!entry.manifest) {
        w.null();
    } else {
        w.open('[');
        for (const ManifestTarget &target : entry.manifest->targets) {
            w.item();
            w.open('{');
            w.text_member("role", target.role);
            w.text_member("path", target.path);
            w.text_member("was", target.current.present ? "present" : "absent");
            w.close('}');
        }
        w.close(']');
    }
    w.close('}');
    return w.document();
}

// The backups, an object a line.
std::string backups_json(const std::vector<BackupEntry> &entries) {
    JsonWriter w;
    w.open('[');
    for (const BackupEntry &entry : entries) {
        std::string object = entry_json(entry);
        // Drops the newline that ends the object's own document, so that the array's writer
        // decides what follows the object.
        object.pop_back();
        w.item();
        w.raw(object);
    }
    w.close(']');
    return w.document();
}

// Only reads, and takes no lock itself, so backups can be listed while an apply is running.
int print_backups(const std::string &state_dir, std::ostream &out, std::ostream &err,
                  OutputForm form) {
    std::string problem;
    hads::UniqueFd dir = open_state_directory(state_dir, false, &problem);
    if (!dir) {
        // An invalid descriptor with no problem text means there is no state directory yet. That
        // is an empty list and not a failure: JSON prints an empty array, the text form prints
        // nothing.
        if (!problem.empty()) {
            print_diagnostic(err, "backups", problem);
            return kExitProblem;
        }
        if (form == OutputForm::json)
            out << "[]\n" << std::flush;
        return kExitOk;
    }
    std::vector<BackupEntry> entries;
    if (!list_backups(dir.get(), &entries, &problem)) {
        print_diagnostic(err, "backups", problem);
        return kExitProblem;
    }
    if (form == OutputForm::json) {
        out << backups_json(entries) << std::flush;
        return kExitOk;
    }
    bool locked = state_is_locked(dir.get());
    // Collects the whole listing first, so nothing reaches out if building it fails halfway.
    WholeText text;
    for (const BackupEntry &entry : entries)
        print_entry(entry, locked, text.stream());
    out << text.text() << std::flush;
    return kExitOk;
}

void add_restore_command(CLI::App &app, int *status) {
    CLI::App *restore = app.add_subcommand(
        "restore", "Put back what an apply replaced (the latest backup by default)");
    // The option values are shared pointers, copied into the callback, because the callback runs
    // during parsing, after this function has returned. The status pointer is borrowed and must
    // stay valid until then.
    auto name = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    restore->add_option("NAME", *name, "The backup, as korvimoctl backups lists it.");
    restore->add_flag("--force", *force, "Restore targets that changed since that apply too.");
    auto json = std::make_shared<bool>(false);
    restore->add_flag("--json", *json, "Print what was done as JSON.");
    restore->callback([restore, name, force, json, status] {
        // On refusal the callback leaves *status to require_superuser, which is handed the pointer
        // for that.
        if (!require_superuser("restore", status))
            return;
        std::optional<std::string> chosen;
        // Asks whether NAME was given, not whether it is empty: an empty argument goes through the
        // name check instead of silently choosing the latest backup.
        if (restore->count("NAME") > 0)
            chosen = *name;
        *status = restore_backup(chosen, *force, kStateDirectory, std::cout, std::cerr,
                                 *json ? OutputForm::json : OutputForm::text);
    });
}

void add_backups_command(CLI::App &app, int *status) {
    CLI::App *backups =
        app.add_subcommand("backups", "List the backups of apply: name, time, node and targets");
    auto json = std::make_shared<bool>(false);
    backups->add_flag("--json", *json, "List the backups as a JSON array of objects");
    // Captures json by value to keep the flag alive until parsing, as the restore command does.
    backups->callback([json, status] {
        if (!require_superuser("backups", status))
            return;
        *status = print_backups(kStateDirectory, std::cout, std::cerr,
                                *json ? OutputForm::json : OutputForm::text);
    });
}

} // namespace korvimoctl
