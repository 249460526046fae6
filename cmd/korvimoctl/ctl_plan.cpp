// ctl_plan.cpp: `korvimoctl plan -o DIR`: the check, then the three files as the upgrade would
// write them now, written by korvimo's own writers into DIR, with the manifest and the diff.
#include "ctl_apply.h"
#include "ctl_check.h"
#include "ctl_commands.h"
#include "ctl_diagnostics.h"
#include "ctl_json.h"
#include "ctl_plan_dir.h"
#include "ctl_text.h"
#include "ctl_whole_text.h"

#include <iostream>
#include <map>

namespace korvimoctl {

namespace {

// Runs the upgrade's checks with its outputs redirected into a plan directory, then records and
// prints how they differ from the node's files. run_plan gives run_checks a callback that makes
// the command line's targets absolute, remembers them and returns the paths plan.prepare supplies
// instead. The remembered node paths then feed the manifest, which plan.finish receives before the
// diff is read back. A failure from the checks onward discards the plan, and keep comes only after
// the last of them. The role table drives the loops, so targets and manifest entries stay in step.
struct TargetRole {
    const char *role;
    std::string korvimo::RunTargets::*member;
};

// The strings are written as the manifest's role values and the entries appear there in this
// order, so changing a string changes the file format.
constexpr TargetRole kRoles[] = {
    {"ccd_file", &korvimo::RunTargets::ccd_file},
    {"pnm_config", &korvimo::RunTargets::pnm_config},
    {"request_file", &korvimo::RunTargets::request_file},
};

// The node's targets as absolute paths; nullopt with the problem added.
std::optional<korvimo::RunTargets> absolute_targets(const korvimo::RunTargets &targets,
                                                    Findings *findings) {
    korvimo::RunTargets absolute;
    for (const TargetRole &role : kRoles) {
        std::optional<std::string> path = absolute_path(targets.*role.member);
        if (!path) {
            findings->add_problem("plan", "the working directory cannot be told");
            return std::nullopt;
        }
        absolute.*role.member = *path;
    }
    return absolute;
}

// The manifest of the plan: the node's current file at each target, before the planned digest
// is known.
std::optional<Manifest> plan_manifest(const CheckResult &result, const korvimo::RunTargets &node,
                                      const std::vector<std::string> &words, std::string *error) {
    Manifest manifest;
    manifest.kind = "plan";
    manifest.node = result.node;
    manifest.created = utc_timestamp();
    manifest.command.push_back("korvimo");
    manifest.command.insert(manifest.command.end(), words.begin(), words.end());
    for (const TargetRole &role : kRoles) {
        ManifestTarget target;
        target.role = role.role;
        target.path = node.*role.member;
        std::optional<FileState> current = file_state_of(target.path);
        if (!current) {
            *error = "cannot read " + in_quotes(target.path);
            return std::nullopt;
        }
        target.current = *current;
        target.file = "files" + target.path;
        manifest.targets.push_back(std::move(target));
    }
    return manifest;
}

int refuse(const std::string &text) {
    print_diagnostic(std::cerr, "plan", text);
    return kExitProblem;
}

// How each target fares in the plan.
const char *change_of(const ManifestTarget &target) {
    if (!target.current.present)
        return "created";
    return target.current.sha256 == target.planned_sha256 ? "unchanged" : "changed";
}

// The plan's summary as one line of JSON: {"plan": DIR, "created": C, "changed": H,
// "unchanged": U, "targets": [{"role", "path", "change"}]}.
std::string plan_summary_json(const std::string &dir, const Manifest &manifest,
                              std::map<std::string, int> &counts) {
    JsonWriter w(JsonWriter::Layout::one_line);
    w.open('{');
    w.text_member("plan", dir);
    for (const char *change : {"created", "changed", "unchanged"}) {
        w.key(change);
        w.integer(counts[change]);
    }
    w.key("targets");
    w.open('[');
    for (const ManifestTarget &target : manifest.targets) {
        w.item();
        w.open('{');
        w.text_member("role", target.role);
        w.text_member("path", target.path);
        w.text_member("change", change_of(target));
        w.close('}');
    }
    w.close(']');
    w.close('}');
    return w.document();
}

// The plan's closing summary: "plan DIR: N targets, C created, H changed, U unchanged", or
// its JSON form (plan_summary_json).
std::string plan_summary(const std::string &dir, const Manifest &manifest, OutputForm form) {
    std::map<std::string, int> counts{{"created", 0}, {"changed", 0}, {"unchanged", 0}};
    for (const ManifestTarget &target : manifest.targets)
        ++counts[change_of(target)];
    if (form == OutputForm::json)
        return plan_summary_json(dir, manifest, counts);
    return "plan " + shown(dir) + ": " + std::to_string(manifest.targets.size()) + " targets, " +
           std::to_string(counts["created"]) + " created, " + std::to_string(counts["changed"]) +
           " changed, " + std::to_string(counts["unchanged"]) + " unchanged\n";
}

int run_plan(const std::string &dir, const std::vector<std::string> &words, OutputForm form) {
    PlanDir plan(dir);
    if (std::optional<std::string> why = plan.unusable())
        return refuse(*why);
    korvimo::RunTargets node_targets;
    PlannedTargets planned = [&](const korvimo::CommandLine &line,
                                 Findings *findings) -> std::optional<korvimo::RunTargets> {
        std::optional<korvimo::RunTargets> absolute = absolute_targets(line.targets, findings);
        if (!absolute)
            return std::nullopt;
        node_targets = *absolute;
        std::string error;
        std::optional<korvimo::RunTargets> inside = plan.prepare(node_targets, &error);
        if (!inside)
            findings->add_problem("plan", error);
        return inside;
    };
    CheckResult result = run_checks(words, planned);
    if (result.findings.problems() != 0 || !result.planned) {
        plan.discard();
        if (result.findings.problems() == 0)
            result.findings.add_problem("plan", "the upgrade's files could not be planned");
        WholeText text;
        if (form == OutputForm::json)
            text.stream() << findings_to_json(result.findings);
        else
            print_findings(text.stream(), result.findings);
        std::cout << text.text() << std::flush;
        return kExitProblem;
    }
    std::string warnings;
    for (const Finding &finding : result.findings.all())
        warnings += finding_text(finding) + '\n';
    std::cerr << warnings;
    std::string error;
    std::optional<Manifest> manifest = plan_manifest(result, node_targets, words, &error);
    if (!manifest || !plan.finish(&*manifest, &error)) {
        plan.discard();
        return refuse(error);
    }
    std::optional<std::string> diff = plan.diff_text();
    if (!diff) {
        plan.discard();
        return refuse("cannot read back " + in_quotes(dir + "/plan.diff"));
    }
    std::string shown_result = form == OutputForm::json
                                   ? plan_summary(dir, *manifest, form)
                                   : *diff + plan_summary(dir, *manifest, form);
    plan.keep();
    std::cout << shown_result;
    std::cout.flush();
    return kExitOk;
}

} // namespace

void add_plan_command(CLI::App &app, int *status) {
    CLI::App *sub = add_upgrade_subcommand(
        app, "plan", "Write the upgrade's files to a plan directory; print their diff");
    auto dir = std::make_shared<std::string>();
    sub->add_option("-o", *dir, "The plan directory: must not exist or be empty")
        ->required()
        ->type_name("DIR");
    auto json = std::make_shared<bool>(false);
    sub->add_flag("--json", *json,
                  "Print the summary as JSON instead of the diff, or, when the plan cannot be "
                  "made, the findings as check --json does");
    sub->callback([sub, dir, json, status] {
        refuse_unknown_korvimo_option(*sub);
        *status = run_guarded("plan", [&] {
            return run_plan(*dir, sub->remaining(), *json ? OutputForm::json : OutputForm::text);
        });
    });
}

} // namespace korvimoctl
