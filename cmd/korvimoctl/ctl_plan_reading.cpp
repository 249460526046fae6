// ctl_plan_reading.cpp: reading and checking a plan directory; see ctl_plan_reading.h.
#include "ctl_plan_reading.h"

#include "ctl_digest.h"
#include "ctl_files.h"
#include "ctl_targets.h"

#include <cerrno>
#include <fcntl.h>

namespace korvimoctl {

namespace {

// Loads a plan directory into memory and accepts it only if its parts agree. read_plan() opens the
// directory once and reads each part relative to that descriptor through read_part(): first the
// manifest and the diff, then, after the manifest passes its checks, the planned file of each
// target. The first failure ends the reading through refuse(), and no partial plan is returned.
constexpr char kPlanManifest[] = "plan.json";
constexpr char kPlanDiff[] = "plan.diff";

// O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a FIFO.
bool read_part(int dirfd, const std::string &relative, FileImage *image, std::string *error) {
    hads::UniqueFd fd = open_below(dirfd, relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        *error = errno == ELOOP || errno == ENOTDIR
                     ? relative + ": a symbolic link or not a directory where one should be"
                     : system_error(relative, errno);
        return false;
    }
    return read_open_file(fd.get(), relative, image, error);
}

// Sets both outputs and yields nullopt, so a caller can refuse in a single return statement.
std::optional<Plan> refuse(PlanRefusal kind, std::string message, PlanRefusal *refusal,
                           std::string *problem) {
    *refusal = kind;
    *problem = std::move(message);
    return std::nullopt;
}

} // namespace

std::optional<Plan> read_plan(const std::string &dir, PlanRefusal *refusal, std::string *problem) {
    std::string incomplete = dir + " is not a complete plan: ";
    // Holding the descriptor ties all parts to one directory, even if `dir` is renamed or replaced
    // during the reading.
    hads::UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd)
        return refuse(PlanRefusal::incomplete, incomplete + system_error(dir, errno), refusal,
                      problem);
    FileImage manifest_file;
    FileImage diff_file;
    std::string error;
    // The diff's text is not used further; it is read to establish that the part is present and
    // readable.
    if (!read_part(dirfd.get(), kPlanManifest, &manifest_file, &error) ||
        !read_part(dirfd.get(), kPlanDiff, &diff_file, &error))
        return refuse(PlanRefusal::incomplete, incomplete + error, refusal, problem);
    Plan plan;
    std::optional<Manifest> manifest = manifest_from_json(manifest_file.content, &error);
    if (!manifest)
        return refuse(PlanRefusal::incomplete, incomplete + kPlanManifest + ": " + error, refusal,
                      problem);
    if (manifest->kind != "plan")
        return refuse(PlanRefusal::incomplete,
                      incomplete + kPlanManifest + ": the manifest is not a plan's", refusal,
                      problem);
    // Must precede the loop below, which opens files by the names the manifest gives.
    if (std::optional<std::string> wrong = targets_problem(*manifest))
        return refuse(PlanRefusal::incomplete, incomplete + kPlanManifest + ": " + *wrong, refusal,
                      problem);
    plan.manifest = std::move(*manifest);
    for (const ManifestTarget &target : plan.manifest.targets) {
        FileImage planned;
        if (!read_part(dirfd.get(), target.file, &planned, &error))
            return refuse(PlanRefusal::incomplete, incomplete + error, refusal, problem);
        // The digest is taken from the bytes already in memory, and those same bytes are stored in
        // the plan, so a later change on disk cannot slip in between check and use.
        if (sha256_of_text(planned.content) != target.planned_sha256)
            return refuse(PlanRefusal::edited,
                          "the planned file for " + target.path + " in " + dir +
                              " was changed after the plan was made (its SHA-256 is not the "
                              "one plan.json records)",
                          refusal, problem);
        // Added once per target, so planned[i] belongs to manifest.targets[i].
        plan.planned.push_back(std::move(planned.content));
    }
    return plan;
}

} // namespace korvimoctl
