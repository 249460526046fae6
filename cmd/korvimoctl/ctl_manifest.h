// ctl_manifest.h: the manifest of a plan directory (plan.json) and of a backup directory
// (manifest.json): which targets, what the node held at each and what the plan installs.
//
// JSON form (one object):
//   { "format": 1, "kind": "plan" | "backup", "node": NODE, "created": "YYYY-MM-DDTHH:MM:SSZ",
//     "command": [WORD...],
//     "targets": [ { "role": "ccd_file" | "pnm_config" | "request_file", "path": ABSOLUTE,
//                    "current": { "present": false }
//                             | { "present": true, "sha256": HEX, "mode": N, "uid": N, "gid": N },
//                    "planned_sha256": HEX, "file": RELATIVE } ... ] }
// "current" is the node's file when the plan was made (in a backup: the file that was saved);
// "file" is the copy this directory holds, relative to it: in a plan the planned file, in a
// backup the saved one ("files" followed by the target's absolute path).
#ifndef CTL_MANIFEST_H
#define CTL_MANIFEST_H

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace korvimoctl {

// What a path holds: nothing, or a file with its digest, permission bits and owner.
struct FileState {
    bool present = false;
    std::string sha256; // when present
    mode_t mode = 0;    // permission bits (07777) when present
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const FileState &) const = default;
};

struct ManifestTarget {
    std::string role;
    std::string path;
    FileState current;
    std::string planned_sha256;
    std::string file;
};

struct Manifest {
    int format = 1;
    std::string kind; // "plan" or "backup"
    std::string node;
    std::string created;
    std::vector<std::string> command;
    std::vector<ManifestTarget> targets;
};

// The manifest as JSON text, ending with a newline.
std::string manifest_to_json(const Manifest &manifest);

// Reads a manifest; nullopt with *error set to what is wrong (not JSON, a member missing or of
// the wrong type, an unknown format, a path that is not absolute or a file outside the
// directory) when it is not one.
std::optional<Manifest> manifest_from_json(std::string_view text, std::string *error);

// What path holds now, without following a final symbolic link. nullopt when it cannot be
// told (a link, not a regular file, unreadable: errno tells why); a missing path is a state
// with present == false.
std::optional<FileState> file_state_of(const std::string &path);

// The current time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp();

} // namespace korvimoctl

#endif // CTL_MANIFEST_H
