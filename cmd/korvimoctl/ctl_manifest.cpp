// ctl_manifest.cpp: plan and backup manifests to and from JSON; see ctl_manifest.h.
#include "ctl_manifest.h"

#include "ctl_digest.h"
#include "ctl_files.h"
#include "ctl_text.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace korvimoctl {

namespace {

using nlohmann::json;

constexpr uint64_t kLargestMode = 07777;
// (uid_t)-1 and (gid_t)-1 mean "no change" to chown: never an owner.
constexpr uint64_t kLargestId = 0xfffffffeu;

std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::optional<std::string> bytes_of_hex(const std::string &hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto value = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// A text as the manifest carries it: a JSON string when it is UTF-8, else {"hex": its bytes}.
json text_to_json(const std::string &text) {
    if (is_utf8(text))
        return text;
    return json{{"hex", hex_of(text)}};
}

// What is wrong with a member, named by where it lies ("targets[1].current.mode").
struct MemberError {
    std::string text;
};

MemberError wrong(const std::string &where, const char *what) {
    return MemberError{"the member " + where + " " + what};
}

const json &member(const json &object, const std::string &where, const char *name) {
    auto found = object.find(name);
    if (found == object.end())
        throw MemberError{"the member " + where + (where.empty() ? "" : ".") + name +
                          " is missing"};
    return *found;
}

std::string place(const std::string &where, const char *name) {
    return where.empty() ? name : where + "." + name;
}

std::string text_at(const json &object, const std::string &where, const char *name) {
    const json &value = member(object, where, name);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object() && value.size() == 1 && value.contains("hex") &&
        value["hex"].is_string()) {
        if (std::optional<std::string> bytes = bytes_of_hex(value["hex"].get<std::string>()))
            return *bytes;
    }
    throw wrong(place(where, name), "is not a string (nor {\"hex\": HEX})");
}

bool bool_at(const json &object, const std::string &where, const char *name) {
    const json &value = member(object, where, name);
    if (!value.is_boolean())
        throw wrong(place(where, name), "is not true or false");
    return value.get<bool>();
}

// Only integers, never a number with a fraction or an exponent; 0 to `most`.
uint64_t integer_at(const json &object, const std::string &where, const char *name, uint64_t most) {
    const json &value = member(object, where, name);
    bool fits = (value.is_number_unsigned() && value.get<uint64_t>() <= most) ||
                (value.is_number_integer() && !value.is_number_unsigned() &&
                 value.get<int64_t>() >= 0 && static_cast<uint64_t>(value.get<int64_t>()) <= most);
    if (!fits)
        throw wrong(place(where, name),
                    ("is not an integer from 0 to " + std::to_string(most)).c_str());
    return value.get<uint64_t>();
}

const json &array_at(const json &object, const std::string &where, const char *name) {
    const json &value = member(object, where, name);
    if (!value.is_array())
        throw wrong(place(where, name), "is not an array");
    return value;
}

const json &object_at(const json &object, const std::string &where, const char *name) {
    const json &value = member(object, where, name);
    if (!value.is_object())
        throw wrong(place(where, name), "is not an object");
    return value;
}

json state_to_json(const FileState &state) {
    if (!state.present)
        return json{{"present", false}};
    return json{{"present", true},
                {"sha256", state.sha256},
                {"mode", state.mode},
                {"uid", state.uid},
                {"gid", state.gid}};
}

FileState state_from_json(const json &object, const std::string &where) {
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
    if (target.current.present && !is_hex_digest(target.current.sha256))
        return "a current digest is not a SHA-256";
    return std::nullopt;
}

ManifestTarget target_from_json(const json &entry, const std::string &where) {
    if (!entry.is_object())
        throw wrong(where, "is not an object");
    ManifestTarget target;
    target.role = text_at(entry, where, "role");
    target.path = text_at(entry, where, "path");
    target.current = state_from_json(object_at(entry, where, "current"), place(where, "current"));
    target.planned_sha256 = text_at(entry, where, "planned_sha256");
    target.file = text_at(entry, where, "file");
    return target;
}

Manifest manifest_of(const json &object) {
    if (!object.is_object())
        throw MemberError{"the manifest is not a JSON object"};
    Manifest manifest;
    manifest.format = static_cast<int>(integer_at(object, "", "format", INT32_MAX));
    if (manifest.format != 1)
        throw MemberError{"unknown manifest format " + std::to_string(manifest.format)};
    manifest.kind = text_at(object, "", "kind");
    manifest.node = text_at(object, "", "node");
    manifest.created = text_at(object, "", "created");
    const json &command = array_at(object, "", "command");
    for (size_t i = 0; i < command.size(); ++i) {
        json holder{{"word", command[i]}};
        manifest.command.push_back(text_at(holder, "command[" + std::to_string(i) + "]", "word"));
    }
    const json &targets = array_at(object, "", "targets");
    for (size_t i = 0; i < targets.size(); ++i) {
        ManifestTarget target = target_from_json(targets[i], "targets[" + std::to_string(i) + "]");
        if (std::optional<std::string> problem = target_problem(target))
            throw MemberError{*problem};
        manifest.targets.push_back(std::move(target));
    }
    return manifest;
}

} // namespace

std::string manifest_to_json(const Manifest &manifest) {
    json targets = json::array();
    for (const ManifestTarget &target : manifest.targets)
        targets.push_back(json{{"role", text_to_json(target.role)},
                               {"path", text_to_json(target.path)},
                               {"current", state_to_json(target.current)},
                               {"planned_sha256", target.planned_sha256},
                               {"file", text_to_json(target.file)}});
    json command = json::array();
    for (const std::string &word : manifest.command)
        command.push_back(text_to_json(word));
    json object{{"format", manifest.format},
                {"kind", text_to_json(manifest.kind)},
                {"node", text_to_json(manifest.node)},
                {"created", text_to_json(manifest.created)},
                {"command", command},
                {"targets", targets}};
    return object.dump(2) + "\n";
}

std::optional<Manifest> manifest_from_json(std::string_view text, std::string *error) {
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded()) {
        *error = "not JSON";
        return std::nullopt;
    }
    try {
        return manifest_of(object);
    } catch (const MemberError &problem) {
        *error = problem.text;
        return std::nullopt;
    }
}

std::optional<FileState> file_state_of(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return FileState{};
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return std::nullopt;
    }
    std::optional<std::string> digest = sha256_of_file(path);
    if (!digest)
        return std::nullopt;
    FileState state;
    state.present = true;
    state.sha256 = *digest;
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    return state;
}

std::string utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace korvimoctl
