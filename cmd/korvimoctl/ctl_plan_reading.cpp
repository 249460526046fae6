// ctl_plan_reading.cpp: reading and checking a plan directory; see ctl_plan_reading.h.
#include "ctl_plan_reading.h"

#include "ctl_digest.h"
#include "ctl_files.h"
#include "ctl_plan_dir.h"
#include "ctl_targets.h"
#include "ctl_text.h"
#include "ctl_trust.h"

#include <cerrno>
#include <fcntl.h>

namespace korvimoctl {

namespace {

// Loads a plan directory into memory and refuses it unless it passes the trust, completeness and
// digest checks. read_plan() vets the parents by path, opens the directory once, and does the tree
// check and each read through that one descriptor. The manifest is parsed and its targets checked
// before the file names in it are used. Failures leave through refuse(), which sets the kind and
// the message together.
constexpr char kPlanManifest[] = "plan.json";
constexpr char kPlanDiff[] = "plan.diff";

// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. ELOOP and ENOTDIR get words
// of their own, since the system's text would not say that a link stood in the way.
bool read_part(int dirfd, const std::string &relative, FileImage *image, std::string *error) {
    hads::UniqueFd fd = open_below(dirfd, relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        *error = errno == ELOOP || errno == ENOTDIR
                     ? shown(relative) + ": a symbolic link or not a directory where one should be"
                     : system_error(shown(relative), errno);
        return false;
    }
    return read_open_file(fd.get(), relative, image, error);
}

// Returns the empty result itself, so that a caller can set both outputs and leave in one
// statement.
std::optional<Plan> refuse(PlanRefusal kind, std::string message, PlanRefusal *refusal,
                           std::string *problem) {
    *refusal = kind;
    *problem = std::move(message);
    return std::nullopt;
}

} // namespace

std::optional<Plan> read_plan(const std::string &dir, PlanRefusal *refusal, std::string *problem) {
    std::string incomplete = shown(dir) + " is not a complete plan: ";
    std::string untrusted = "the plan in " + in_quotes(dir) + " is not trusted: ";
    std::string trust_rule = "; apply installs only a plan that no user but the superuser can "
                             "change or swap";
    // The trust checks work on the absolute form, while the messages keep the name as the caller
    // gave it.
    std::optional<std::string> whole = absolute_path(dir);
    if (!whole)
        return refuse(PlanRefusal::incomplete, incomplete + "the working directory cannot be told",
                      refusal, problem);
    // The directory itself is checked as a parent of what it holds, a link to it as any link.
    if (std::optional<std::string> wrong = untrusted_parents(*whole + "/" + kPlanManifest))
        return refuse(PlanRefusal::untrusted, untrusted + *wrong + trust_rule, refusal, problem);
    // From here on the parts are opened relative to this descriptor, so renaming the directory
    // afterwards does not redirect the reads.
    hads::UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd)
        return refuse(PlanRefusal::incomplete, incomplete + system_error(shown(dir), errno),
                      refusal, problem);
    if (std::optional<std::string> wrong = untrusted_tree(dirfd.get(), *whole))
        return refuse(PlanRefusal::untrusted, untrusted + *wrong + trust_rule, refusal, problem);
    FileImage manifest_file;
    // Read only to prove that plan.diff is present and readable; its content is not kept in the
    // Plan.
    FileImage diff_file;
    std::string error;
    if (!read_part(dirfd.get(), kPlanManifest, &manifest_file, &error) ||
        !read_part(dirfd.get(), kPlanDiff, &diff_file, &error))
        return refuse(PlanRefusal::incomplete, incomplete + error, refusal, problem);
    Plan plan;
    std::optional<Manifest> manifest = manifest_from_json(manifest_file.content, &error);
    if (!manifest)
        return refuse(PlanRefusal::incomplete, incomplete + kPlanManifest + ": " + error, refusal,
                      problem);
    // A manifest can parse well and still be of another kind, which must not be installed as a
    // plan.
    if (manifest->kind != "plan")
        return refuse(PlanRefusal::incomplete,
                      incomplete + kPlanManifest + ": the manifest is not a plan's", refusal,
                      problem);
    // Must come before the loop below, which opens the paths that the manifest's targets name.
    if (std::optional<std::string> wrong = targets_problem(*manifest))
        return refuse(PlanRefusal::incomplete, incomplete + kPlanManifest + ": " + *wrong, refusal,
                      problem);
    plan.manifest = std::move(*manifest);
    for (const ManifestTarget &target : plan.manifest.targets) {
        FileImage planned;
        if (!read_part(dirfd.get(), target.file, &planned, &error))
            return refuse(PlanRefusal::incomplete, incomplete + error, refusal, problem);
        // The digest is taken from the bytes in memory, the same ones stored in the Plan, so a
        // later change on disk cannot slip between check and use.
        if (sha256_of_text(planned.content) != target.planned_sha256)
            return refuse(PlanRefusal::edited,
                          "the planned file for " + shown(target.path) + " in " + shown(dir) +
                              " was changed after the plan was made (its SHA-256 is not the "
                              "one plan.json records)",
                          refusal, problem);
        // One entry per target in the same order, so planned[i] belongs to manifest.targets[i].
        plan.planned.push_back(std::move(planned.content));
    }
    return plan;
}

} // namespace korvimoctl
