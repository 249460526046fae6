// ctl_manifest.cpp: plan and backup manifests to and from JSON; see ctl_manifest.h.
#include "ctl_manifest.h"

#include "ctl_digest.h"
#include "ctl_files.h"

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace korvimoctl {

namespace {

using nlohmann::json;

// Converts manifests to JSON and back, and takes the file states that go into them. Writing checks
// nothing, while reading stops at the first target that breaks a rule. The reading helpers let
// at() and get() throw on a missing or wrongly typed member, and manifest_from_json catches that
// together with parse errors, so state_from_json must be called under its try block. The two state
// functions have to agree on member names, and both handle digest, mode and owner only when
// present is true.
json state_to_json(const FileState &state) {
    if (!state.present)
        return json{{"present", false}};
    return json{{"present", true},
                {"sha256", state.sha256},
                {"mode", state.mode},
                {"uid", state.uid},
                {"gid", state.gid}};
}

FileState state_from_json(const json &object) {
    FileState state;
    state.present = object.at("present").get<bool>();
    if (state.present) {
        state.sha256 = object.at("sha256").get<std::string>();
        state.mode = object.at("mode").get<mode_t>();
        state.uid = object.at("uid").get<uid_t>();
        state.gid = object.at("gid").get<gid_t>();
    }
    return state;
}

// Uppercase digits are refused too, so a digest has one spelling and can be compared as plain
// text.
bool is_hex_digest(const std::string &text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A relative path that stays inside the directory.
bool stays_inside(const std::string &relative) {
    return !relative.empty() && relative.front() != '/' && plain_relative(relative);
}

std::optional<std::string> target_problem(const ManifestTarget &target) {
    if (target.path.empty() || target.path.front() != '/')
        return "a target path is not absolute";
    if (!stays_inside(target.file))
        return "a target's file lies outside the directory";
    if (!is_hex_digest(target.planned_sha256))
        return "a planned digest is not a SHA-256";
    // An absent file has no digest: state_from_json leaves the string empty, which would fail this
    // test.
    if (target.current.present && !is_hex_digest(target.current.sha256))
        return "a current digest is not a SHA-256";
    return std::nullopt;
}

} // namespace

std::string manifest_to_json(const Manifest &manifest) {
    // An explicit array keeps an empty target list as [] where a default json value would be
    // written as null.
    json targets = json::array();
    for (const ManifestTarget &target : manifest.targets)
        targets.push_back(json{{"role", target.role},
                               {"path", target.path},
                               {"current", state_to_json(target.current)},
                               {"planned_sha256", target.planned_sha256},
                               {"file", target.file}});
    json object{{"format", manifest.format},   {"kind", manifest.kind},
                {"node", manifest.node},       {"created", manifest.created},
                {"command", manifest.command}, {"targets", targets}};
    // With dump's default error handling a string that is not valid UTF-8 throws, where
    // findings_to_json replaces the bad bytes; a path altered that way would name another file.
    return object.dump(2) + "\n";
}

std::optional<Manifest> manifest_from_json(std::string_view text, std::string *error) {
    try {
        json object = json::parse(text);
        Manifest manifest;
        manifest.format = object.at("format").get<int>();
        // Tested before the other members are read, so that a manifest of another format is
        // reported as such and not as one with a member missing.
        if (manifest.format != 1) {
            *error = "unknown manifest format";
            return std::nullopt;
        }
        manifest.kind = object.at("kind").get<std::string>();
        manifest.node = object.at("node").get<std::string>();
        manifest.created = object.at("created").get<std::string>();
        manifest.command = object.at("command").get<std::vector<std::string>>();
        for (const json &entry : object.at("targets")) {
            ManifestTarget target;
            target.role = entry.at("role").get<std::string>();
            target.path = entry.at("path").get<std::string>();
            target.current = state_from_json(entry.at("current"));
            target.planned_sha256 = entry.at("planned_sha256").get<std::string>();
            target.file = entry.at("file").get<std::string>();
            if (std::optional<std::string> problem = target_problem(target)) {
                *error = *problem;
                return std::nullopt;
            }
            manifest.targets.push_back(std::move(target));
        }
        return manifest;
    } catch (const json::exception &failure) {
        *error = failure.what();
        return std::nullopt;
    }
}

std::optional<FileState> file_state_of(const std::string &path) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link reaches the type test below and is not
    // mistaken for the file it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return FileState{};
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        // lstat succeeded, so errno says nothing about this case and is set by hand; ELOOP is also
        // what open gives for a link under O_NOFOLLOW.
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return std::nullopt;
    }
    std::optional<std::string> digest = sha256_of_file(path);
    if (!digest)
        return std::nullopt;
    FileState state;
    state.present = true;
    state.sha256 = *digest;
    // Drops the file type bits: a regular file's 0100644 becomes 0644.
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    return state;
}

std::string utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    // The text takes 20 characters and a terminating null for a four-digit year, so it fits.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace korvimoctl
