// ctl_plan_dir.cpp: making, finishing and discarding a plan directory; see ctl_plan_dir.h.
#include "ctl_plan_dir.h"

#include "ctl_digest.h"
#include "ctl_files.h"
#include "ctl_text.h"
#include "ctl_trust.h"
#include "hads_support.h"
#include "korvimo_child.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

// Builds a plan directory in stages and takes it back when the plan fails. unusable() vets the
// name, prepare() makes the tree and returns targets inside it, the planned files are written
// there, and finish() digests them, then adds plan.json and plan.diff. The lists made_dirs_ and
// made_files_ tie the stages together: discard() removes what they name, and the destructor calls
// it unless keep() came first. finish() needs the planned files on disk already, since it hashes
// and compares them.
constexpr const char *kDiff = "/usr/bin/diff";

// Reads errno itself, so it must be called straight after the failing call, before another can
// overwrite it.
std::string errno_text(const std::string &path) {
    return system_error(shown(path), errno);
}

// A directory that cannot be opened counts as not empty, so unusable() refuses it.
bool is_empty_directory(const std::string &path) {
    hads::DirPtr dir(opendir(path.c_str()));
    if (!dir)
        return false;
    while (dirent *entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    }
    return true;
}

// Writes the whole text to the new file `path` (it must not exist), mode 0600.
bool write_plan_file(const std::string &path, const std::string &text, std::string *error) {
    // The flag is not looked at here: finish() notes the path in made_files_ before calling, so
    // discard() removes a half-written file too.
    bool created = false;
    if (write_new_file(AT_FDCWD, path, text, &created))
        return true;
    *error = errno_text(path);
    return false;
}

// Runs diff -u of `current` against `planned`, both labelled `label`, its output appended to
// the descriptor `out`. diff's status: 0 the same, 1 different, else trouble (-1: not run).
int run_diff(const std::string &current, const std::string &planned, const std::string &label,
             int out) {
    // The label replaces both file names in the diff's header, so the reader sees the node's path
    // and not the copy under the plan. The "--" keeps a path that starts with a dash from being
    // taken as an option.
    int status = korvimo::run_program_within(
        {kDiff, "-u", "--label", label, "--label", label, "--", current, planned}, out,
        korvimo::kChildSeconds, nullptr);
    // -1 is tested first because it is no wait status to decode. A diff killed by a signal has no
    // exit status and becomes -1 too.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the whole text or nothing: a read that stops early yields nullopt, not a partial text.
std::optional<std::string> read_whole_file(const std::string &path) {
    hads::FilePtr fp(std::fopen(path.c_str(), "rb"));
    std::string text;
    if (!fp || read_whole(fp.get(), text.max_size(), &text) != WholeRead::read)
        return std::nullopt;
    return text;
}

} // namespace

PlanDir::~PlanDir() {
    if (!kept_)
        discard();
}

std::optional<std::string> PlanDir::unusable() const {
    if (dir_.empty())
        return "the plan directory's name is empty";
    std::optional<std::string> whole = absolute_path(dir_);
    if (!whole)
        return "the working directory cannot be told";
    if (std::optional<std::string> problem = untrusted_parents(*whole))
        return *problem + "; a plan must lie where no other user can swap it";
    // lstat, not stat, so that a link at this name is seen as a link and refused below.
    struct stat st {};
    if (::lstat(dir_.c_str(), &st) != 0) {
        // A missing directory is the good case, but prepare() makes only the last component of
        // dir_, so the parent must exist by now.
        if (errno != ENOENT)
            return errno_text(dir_);
        std::string parent = korvimo::directory_of(dir_);
        struct stat pst {};
        if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode))
            return in_quotes(dir_) + ": its parent directory does not exist";
        return std::nullopt;
    }
    if (S_ISLNK(st.st_mode))
        return in_quotes(dir_) + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return in_quotes(dir_) + " exists and is not a directory";
    if (!is_empty_directory(dir_))
        return in_quotes(dir_) + " is not empty";
    if (std::optional<std::string> problem = untrusted_entry(st, dir_))
        return *problem + "; a plan must lie where no other user can change it";
    return std::nullopt;
}

// Succeeds for a directory that exists already, but does not record it, so discard() leaves it in
// place.
bool PlanDir::make_directory(const std::string &path, std::string *error) {
    // Its record made first: once made, it must be known to discard() without needing memory.
    std::string record = path;
    made_dirs_.reserve(made_dirs_.size() + 1);
    if (::mkdir(path.c_str(), 0700) == 0) {
        made_dirs_.push_back(std::move(record));
        // The file-creation mask must not open it up, nor narrow it.
        if (::chmod(path.c_str(), 0700) != 0) {
            *error = errno_text(path);
            return false;
        }
        return true;
    }
    struct stat st {};
    // errno is compared before lstat can overwrite it. A link to a directory fails S_ISDIR here,
    // so the plan is not built through it.
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    *error = errno_text(path);
    return false;
}

// On failure the directories made so far stay recorded and on disk until discard() runs.
std::optional<korvimo::RunTargets> PlanDir::prepare(const korvimo::RunTargets &targets,
                                                    std::string *error) {
    if (!make_directory(dir_, error) || !make_directory(dir_ + "/files", error))
        return std::nullopt;
    korvimo::RunTargets planned;
    // Pointers to members let one loop treat the three path fields alike.
    std::string korvimo::RunTargets::*members[] = {&korvimo::RunTargets::ccd_file,
                                                   &korvimo::RunTargets::pnm_config,
                                                   &korvimo::RunTargets::request_file};
    for (auto member : members) {
        const std::string &target = targets.*member;
        std::string inside = dir_ + "/files";
        // The target is absolute: its first component is empty, its last is the file.
        std::vector<std::string> components = korvimo::path_components(target);
        // With dir_ "/tmp/p" and target "/etc/ha/x", the components are "", "etc", "ha", "x": the
        // loop makes files/etc and files/etc/ha, and the planned path is "/tmp/p/files/etc/ha/x".
        // Writing i + 1 < size() avoids the unsigned wrap that size() - 1 would give on an empty
        // list.
        for (size_t i = 1; i + 1 < components.size(); ++i) {
            inside += "/" + components[i];
            if (!make_directory(inside, error))
                return std::nullopt;
        }
        planned.*member = dir_ + "/files" + target;
        // Noted before the file exists; if it is never written, the unlink in discard() merely
        // fails and is ignored.
        made_files_.push_back(planned.*member);
    }
    return planned;
}

// The digests come first because plan.json records them.
bool PlanDir::finish(Manifest *manifest, std::string *error) {
    for (ManifestTarget &target : manifest->targets) {
        std::optional<std::string> digest = sha256_of_file(dir_ + "/" + target.file);
        if (!digest) {
            *error = errno_text(dir_ + "/" + target.file);
            return false;
        }
        target.planned_sha256 = *digest;
    }
    made_files_.push_back(dir_ + "/plan.json");
    if (!write_plan_file(dir_ + "/plan.json", manifest_to_json(*manifest), error))
        return false;
    return write_diff(*manifest, error);
}

bool PlanDir::write_diff(const Manifest &manifest, std::string *error) {
    std::string path = dir_ + "/plan.diff";
    made_files_.push_back(path);
    hads::UniqueFd fd = create_new_file(AT_FDCWD, path);
    if (!fd) {
        *error = errno_text(path);
        return false;
    }
    for (const ManifestTarget &target : manifest.targets) {
        // A target the node does not have yet is compared with /dev/null, so its whole planned
        // text shows as added lines.
        std::string current = target.current.present ? target.path : "/dev/null";
        int status = run_diff(current, dir_ + "/" + target.file, target.path, fd.get());
        if (status != 0 && status != 1) {
            *error = "diff failed for " + in_quotes(target.path);
            return false;
        }
    }
    // Closed by hand because a delayed write error may surface only at close. release() gives up
    // ownership first, so the destructor does not close the descriptor again.
    if (::close(fd.release()) != 0) {
        *error = errno_text(path);
        return false;
    }
    return true;
}

std::optional<std::string> PlanDir::diff_text() const {
    return read_whole_file(dir_ + "/plan.diff");
}

// Files go before directories, and directories in reverse order of creation, because rmdir removes
// only empty ones. The lists are cleared, so a second call, such as the destructor's, does
// nothing.
void PlanDir::discard() {
    for (auto file = made_files_.rbegin(); file != made_files_.rend(); ++file)
        ::unlink(file->c_str());
    made_files_.clear();
    for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir)
        ::rmdir(dir->c_str());
    made_dirs_.clear();
}

} // namespace korvimoctl
