// ctl_apply.h: apply, restore and backups as operations on a state directory (korvimoctl
// uses /var/lib/korvimo; the tests give their own). Each prints its result on `out`, its
// messages on `err` ("korvimoctl: " and the text), and returns the exit status: kExitOk or
// kExitProblem. The caller has checked that it is the superuser.
//
// apply: installs the plan in plan_dir all or nothing after saving every target in a new
//   backup; refuses, changing nothing, a plan that is incomplete, edited after it was made,
//   made on another node or made when a target held something else. Prints the backup's name.
//   A target that exists keeps its mode and owner; a new one gets 0664 and root:root, which is
//   what korvimo's own writes (fopen under the file-creation mask 002) give.
// restore: puts back the files of the backup `name` (the latest when nullopt), all or nothing,
//   removing targets the backup records as absent. Without `force` it refuses, changing
//   nothing, when a target is neither the file that apply installed nor the saved one. A
//   backup whose apply was killed before it changed anything restores nothing and succeeds.
// backups: lists the backups, oldest first.
// One apply or restore runs at a time: a second one fails at once.
//
// What each prints on `out` when it succeeds, one line (text) or one JSON document (json):
//   apply:   "applied plan DIR: N files, backup NAME"
//            {"applied": DIR, "files": N, "backup": NAME}
//   restore: "restored backup NAME: N files"
//            {"restored": NAME, "files": N}
//            (a backup whose apply was killed before it changed anything:
//             "nothing to restore: ..." / {"restored": null, "backup": NAME, "files": 0})
//   backups: the listing (see print_backups), or a JSON array of objects
//            {"name", "complete", "created", "node", "damaged", "targets": [{"role", "path",
//             "was": "present" | "absent"}]} (null where a backup has no readable manifest).
// Paths and names are JSON strings, or {"hex": BYTES} when they are not UTF-8 (ctl_json.h).
// Each apply and restore that changes the node logs one line through syslog(3) (ctl_audit.h):
// what was done, the backup, the node and the files.
#ifndef CTL_APPLY_H
#define CTL_APPLY_H

#include <optional>
#include <ostream>
#include <string>

namespace korvimoctl {

// The form of a subcommand's result on standard output.
enum class OutputForm { text, json };

// Whether the caller is the superuser; if not, prints "korvimoctl COMMAND: must be run by the
// superuser" to standard error and sets *status to the problem status.
bool require_superuser(const char *command, int *status);

int apply_plan(const std::string &plan_dir, const std::string &state_dir, std::ostream &out,
               std::ostream &err, OutputForm form = OutputForm::text);

int restore_backup(const std::optional<std::string> &name, bool force, const std::string &state_dir,
                   std::ostream &out, std::ostream &err, OutputForm form = OutputForm::text);

int print_backups(const std::string &state_dir, std::ostream &out, std::ostream &err,
                  OutputForm form = OutputForm::text);

} // namespace korvimoctl

#endif // CTL_APPLY_H
