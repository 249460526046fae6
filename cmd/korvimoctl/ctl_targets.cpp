// ctl_targets.cpp: checks of a manifest's targets and the node's facts; see ctl_targets.h.
#include "ctl_targets.h"
#include "ctl_text.h"

#include "ctl_files.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/utsname.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

bool plain_absolute(const std::string &path) {
    // The size test refuses "" and "/", so that substr(1) below has at least one character.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    // Without the cast, a signed char would make bytes from 0x80 up negative and so refuse UTF-8
    // names as control characters.
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    return plain_relative(path.substr(1));
}

} // namespace

std::optional<std::string> targets_problem(const Manifest &manifest) {
    static const std::set<std::string> roles{"ccd_file", "pnm_config", "request_file"};
    std::set<std::string> seen_roles;
    std::set<std::string> seen_paths;
    for (const ManifestTarget &target : manifest.targets) {
        if (roles.count(target.role) == 0)
            return "unknown target role " + in_quotes(target.role);
        // insert gives false in `second` when the role is already in the set.
        if (!seen_roles.insert(target.role).second)
            return "the role " + shown(target.role) + " is named twice";
        if (!plain_absolute(target.path))
            return "the " + shown(target.role) + " target is not a plain absolute path";
        if (!seen_paths.insert(target.path).second)
            return "two targets are the same file " + shown(target.path);
        if (target.role == "pnm_config" && target.path != kPnmConfigPath)
            return std::string("the pnm_config target is not ") + kPnmConfigPath;
        // For /etc/pnmconfig the file must be files/etc/pnmconfig; the path's own leading slash,
        // checked above, is the separator.
        if (target.file != "files" + target.path)
            return "the file of " + shown(target.path) + " is not files" + shown(target.path);
    }
    // Each role seen is a known one and counted once, so equal sizes mean that all three are
    // there; an empty manifest gives 0 against 3 and ends here.
    if (seen_roles.size() != roles.size())
        return "not all three targets are named";
    return std::nullopt;
}

std::optional<std::string> local_node_name(std::string *error) {
    struct utsname names {};
    if (::uname(&names) != 0) {
        *error = system_error("cannot get the node name", errno);
        return std::nullopt;
    }
    return std::string(names.nodename);
}

bool caller_is_superuser() {
    // The real user id, unlike the effective one that the owner check in ctl_state.cpp compares
    // with.
    return ::getuid() == 0;
}

} // namespace korvimoctl
