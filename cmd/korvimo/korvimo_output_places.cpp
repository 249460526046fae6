// korvimo_output_places.cpp: output places checked and opened without following links, outputs that
// name inputs, and local inputs opened only when they are files; see korvimo_output_places.h.
#include "korvimo_output_places.h"

#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace korvimo {

namespace {

constexpr uid_t kRoot = 0;

// A path split into the directory it names a file in and the file's name.
struct SplitPath {
    std::string directory; // empty for a name relative to the working directory
    std::string name;      // empty when the path ends with "/"
};

SplitPath split(const std::string &path) {
    std::string name = base_name(path);
    return {path.substr(0, path.size() - name.size()), name};
}

// The directory of an output path opened component by component: a component that is a
// symbolic link is followed only when root owns the link, so no other user's link on the way
// can send the output elsewhere.
struct WalkedDirectory {
    hads::UniqueFd fd;        // not open when the walk stopped
    std::string foreign_link; // the path, up to the link, of a link root does not own
};

WalkedDirectory walk_directory(const std::string &directory) {
    WalkedDirectory walked;
    bool absolute = !directory.empty() && directory.front() == '/';
    hads::UniqueFd current(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        return walked;
    std::vector<std::string> components = path_components(directory);
    std::string reached; // `directory` up to the component looked at, as written
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string &component = components[i];
        reached += (i == 0 ? "" : "/") + component;
        if (component.empty())
            continue;
        struct stat st {};
        if (::fstatat(current.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return walked;
        int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != kRoot) {
                walked.foreign_link = reached;
                return walked;
            }
        } else {
            flags |= O_NOFOLLOW;
        }
        hads::UniqueFd next(::openat(current.get(), component.c_str(), flags));
        if (next.get() < 0)
            return walked;
        current = std::move(next);
    }
    walked.fd = std::move(current);
    return walked;
}

// What is wrong with the existing file `st` as an output; nullopt when nothing is.
std::optional<std::string> file_problem(const char *path, const struct stat &st) {
    if (S_ISLNK(st.st_mode))
        return hads::strprintf(_("refusing to write \"%s\": it is a symbolic link\n"), path);
    if (S_ISDIR(st.st_mode))
        return std::nullopt; // the writer's open fails with its own message
    if (!S_ISREG(st.st_mode))
        return hads::strprintf(_("refusing to write \"%s\": it is not a regular file\n"), path);
    if (st.st_uid != kRoot)
        return hads::strprintf(_("refusing to write \"%s\": it is not owned by root\n"), path);
    if (st.st_nlink > 1)
        return hads::strprintf(_("refusing to write \"%s\": it has more than one name\n"), path);
    return std::nullopt;
}

std::string foreign_link_problem(const std::string &path, const std::string &link) {
    return hads::strprintf(
        _("refusing to write \"%s\": \"%s\" on its path is a symbolic link that root does not "
          "own\n"),
        path.c_str(), link.c_str());
}

// What identifies a file: its device and inode when it exists, and its path with the
// directory resolved (the name itself is not followed).
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;
};

std::string resolved_path(const std::string &path) {
    SplitPath parts = split(path);
    std::string directory = parts.directory.empty() ? "." : parts.directory;
    char buffer[PATH_MAX];
    if (::realpath(directory.c_str(), buffer) == nullptr)
        return path;
    return joined_path(buffer, parts.name);
}

Identity identity_of(const std::string &path) {
    Identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    id.resolved = resolved_path(path);
    return id;
}

bool same_file(const Identity &a, const Identity &b) {
    if (a.exists && b.exists)
        return a.dev == b.dev && a.ino == b.ino;
    return a.resolved == b.resolved;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// The descriptor of the output, opened and checked as open_output says; -1 with errno.
int open_output_fd(const char *path) {
    SplitPath parts = split(path);
    if (parts.name.empty() || parts.name == "." || parts.name == "..")
        return fail_with(EISDIR);
    WalkedDirectory walked = walk_directory(parts.directory);
    if (!walked.foreign_link.empty())
        return fail_with(ELOOP);
    if (walked.fd.get() < 0) {
        // Let the host say why the directory cannot be used.
        hads::UniqueFd probe(::open(parts.directory.empty() ? "." : parts.directory.c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC));
        return fail_with(probe.get() < 0 ? errno : EACCES);
    }
    hads::UniqueFd fd(::openat(walked.fd.get(), parts.name.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode) || st.st_uid != kRoot || st.st_nlink != 1)
        return fail_with(EPERM);
    if (::ftruncate(fd.get(), 0) != 0)
        return -1;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return fd.release();
}

} // namespace

std::vector<std::string> output_place_problems(const std::string &path) {
    SplitPath parts = split(path);
    if (parts.name.empty())
        return {};
    WalkedDirectory walked = walk_directory(parts.directory);
    if (!walked.foreign_link.empty())
        return {foreign_link_problem(path, walked.foreign_link)};
    if (walked.fd.get() < 0)
        return {};
    struct stat st {};
    if (::fstatat(walked.fd.get(), parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (std::optional<std::string> problem = file_problem(path.c_str(), st))
        return {*problem};
    return {};
}

std::vector<std::string> input_paths(const RunInputs &inputs) {
    return {inputs.hadfconfig, inputs.cdb_template, inputs.ccd_template, HADS_SERVICES_FILE};
}

std::vector<std::string> check_output_places(const RunInputs &inputs, const RunTargets &targets) {
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, Identity>> inputs_seen;
    for (const std::string &input : input_paths(inputs))
        inputs_seen.emplace_back(input, identity_of(input));
    std::vector<std::pair<std::string, Identity>> outputs_seen;
    for (const std::string *target :
         {&targets.ccd_file, &targets.pnm_config, &targets.request_file}) {
        std::vector<std::string> place = output_place_problems(*target);
        Identity id = identity_of(*target);
        if (!place.empty()) {
            problems.insert(problems.end(), place.begin(), place.end());
        } else {
            auto clash = [&](const auto &seen) -> const std::string * {
                for (const auto &[path, other] : seen) {
                    if (same_file(id, other))
                        return &path;
                }
                return nullptr;
            };
            if (const std::string *input = clash(inputs_seen))
                problems.push_back(hads::strprintf(
                    _("refusing to write \"%s\": it is the same file as the input \"%s\"\n"),
                    target->c_str(), input->c_str()));
            else if (const std::string *output = clash(outputs_seen))
                problems.push_back(hads::strprintf(
                    _("refusing to write \"%s\": it is the same file as the output \"%s\"\n"),
                    target->c_str(), output->c_str()));
        }
        outputs_seen.emplace_back(*target, id);
    }
    return problems;
}

FILE *open_output(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr)
        return nullptr;
    int fd = open_output_fd(path);
    if (fd < 0)
        return nullptr;
    FILE *fp = ::fdopen(fd, mode);
    if (fp == nullptr) {
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return fp;
}

bool exists_but_not_a_file(const char *path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

FILE *open_local_input(const char *path, bool *not_regular) {
    if (not_regular != nullptr)
        *not_regular = false;
    if (path == nullptr)
        return nullptr;
    // A device is never opened at all; a FIFO put in place after this test is opened without
    // waiting for a writer and refused by the descriptor's own type.
    if (exists_but_not_a_file(path)) {
        if (not_regular != nullptr)
            *not_regular = true;
        return nullptr;
    }
    hads::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        if (not_regular != nullptr)
            *not_regular = true;
        return nullptr;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return nullptr;
    FILE *fp = ::fdopen(fd.get(), "r");
    if (fp != nullptr)
        fd.release();
    return fp;
}

std::string not_a_regular_file(const char *path) {
    return hads::strprintf(_("\"%s\" is not a regular file\n"), path);
}

} // namespace korvimo
