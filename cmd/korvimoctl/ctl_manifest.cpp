// ctl_manifest.cpp: plan and backup manifests to and from JSON; see ctl_manifest.h.
#include "ctl_manifest.h"

#include "ctl_digest.h"
#include "ctl_files.h"
#include "ctl_json.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>

namespace korvimoctl {

namespace {

using Kind = JsonValue::Kind;

constexpr uint64_t kLargestMode = 07777;
// (uid_t)-1 and (gid_t)-1 mean "no change" to chown: never an owner.
constexpr uint64_t kLargestId = 0xfffffffeu;

void write_state(JsonWriter &w, const FileState &state) {
    w.open('{');
    if (state.present) {
        w.key("gid");
        w.integer(state.gid);
        w.key("mode");
        w.integer(state.mode);
    }
    w.key("present");
    w.boolean(state.present);
    if (state.present) {
        w.key("sha256");
        w.raw(json_string(state.sha256));
        w.key("uid");
        w.integer(state.uid);
    }
    w.close('}');
}

void write_target(JsonWriter &w, const ManifestTarget &target) {
    w.open('{');
    w.key("current");
    write_state(w, target.current);
    w.text_member("file", target.file);
    w.text_member("path", target.path);
    w.text_member("planned_sha256", target.planned_sha256);
    w.text_member("role", target.role);
    w.close('}');
}

// What is wrong with a member, named by where it lies ("targets[1].current.mode").
struct MemberError {
    std::string text;
};

std::string place(const std::string &where, const char *name) {
    return where.empty() ? name : where + "." + name;
}

MemberError wrong(const std::string &where, const std::string &what) {
    return MemberError{"the member " + where + " " + what};
}

const JsonValue &member(const JsonValue &object, const std::string &where, const char *name) {
    const JsonValue *found = object.member(name);
    if (found == nullptr)
        throw wrong(place(where, name), "is missing");
    return *found;
}

std::string text_of(const JsonValue &value, const std::string &where) {
    if (std::optional<std::string> text = text_of_json(value))
        return std::move(*text);
    throw wrong(where, "is not a string (nor {\"hex\": HEX})");
}

std::string text_at(const JsonValue &object, const std::string &where, const char *name) {
    return text_of(member(object, where, name), place(where, name));
}

bool bool_at(const JsonValue &object, const std::string &where, const char *name) {
    const JsonValue &value = member(object, where, name);
    if (value.kind != Kind::boolean)
        throw wrong(place(where, name), "is not true or false");
    return value.boolean;
}

// Only integers, never a number with a fraction or an exponent; 0 to `most`.
uint64_t integer_at(const JsonValue &object, const std::string &where, const char *name,
                    uint64_t most) {
    const JsonValue &value = member(object, where, name);
    if (value.kind != Kind::unsigned_integer || value.unsigned_integer > most)
        throw wrong(place(where, name), "is not an integer from 0 to " + std::to_string(most));
    return value.unsigned_integer;
}

const JsonValue &kind_at(const JsonValue &object, const std::string &where, const char *name,
                         Kind kind) {
    const JsonValue &value = member(object, where, name);
    if (value.kind != kind)
        throw wrong(place(where, name),
                    kind == Kind::array ? "is not an array" : "is not an object");
    return value;
}

FileState state_from_json(const JsonValue &object, const std::string &where) {
    FileState state;
    state.present = bool_at(object, where, "present");
    if (state.present) {
        state.sha256 = text_at(object, where, "sha256");
        state.mode = static_cast<mode_t>(integer_at(object, where, "mode", kLargestMode));
        state.uid = static_cast<uid_t>(integer_at(object, where, "uid", kLargestId));
        state.gid = static_cast<gid_t>(integer_at(object, where, "gid", kLargestId));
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

ManifestTarget target_from_json(const JsonValue &entry, const std::string &where) {
    if (entry.kind != Kind::object)
        throw wrong(where, "is not an object");
    ManifestTarget target;
    target.role = text_at(entry, where, "role");
    target.path = text_at(entry, where, "path");
    target.current =
        state_from_json(kind_at(entry, where, "current", Kind::object), place(where, "current"));
    target.planned_sha256 = text_at(entry, where, "planned_sha256");
    target.file = text_at(entry, where, "file");
    return target;
}

Manifest manifest_of(const JsonValue &object) {
    if (object.kind != Kind::object)
        throw MemberError{"the manifest is not a JSON object"};
    Manifest manifest;
    manifest.format = static_cast<int>(integer_at(object, "", "format", INT32_MAX));
    if (manifest.format != 1)
        throw MemberError{"unknown manifest format " + std::to_string(manifest.format)};
    manifest.kind = text_at(object, "", "kind");
    manifest.node = text_at(object, "", "node");
    manifest.created = text_at(object, "", "created");
    const JsonValue &command = kind_at(object, "", "command", Kind::array);
    for (size_t i = 0; i < command.items.size(); ++i)
        manifest.command.push_back(text_of(command.items[i], "command[" + std::to_string(i) + "]"));
    const JsonValue &targets = kind_at(object, "", "targets", Kind::array);
    for (size_t i = 0; i < targets.items.size(); ++i) {
        ManifestTarget target =
            target_from_json(targets.items[i], "targets[" + std::to_string(i) + "]");
        if (std::optional<std::string> problem = target_problem(target))
            throw MemberError{*problem};
        manifest.targets.push_back(std::move(target));
    }
    return manifest;
}

} // namespace

std::string manifest_to_json(const Manifest &manifest) {
    JsonWriter w;
    w.open('{');
    w.key("command");
    w.open('[');
    for (const std::string &word : manifest.command) {
        w.item();
        w.text(word);
    }
    w.close(']');
    w.text_member("created", manifest.created);
    w.key("format");
    w.integer(manifest.format);
    w.text_member("kind", manifest.kind);
    w.text_member("node", manifest.node);
    w.key("targets");
    w.open('[');
    for (const ManifestTarget &target : manifest.targets) {
        w.item();
        write_target(w, target);
    }
    w.close(']');
    w.close('}');
    return w.document();
}

std::optional<Manifest> manifest_from_json(std::string_view text, std::string *error) {
    std::optional<JsonValue> object = parse_json(text);
    if (!object) {
        *error = "not JSON";
        return std::nullopt;
    }
    try {
        return manifest_of(*object);
    } catch (const MemberError &problem) {
        *error = problem.text;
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
