// apply_fixture.h: what the tests of apply, restore and backups share: plan directories built
// by hand with the manifest code, the three targets of a small node, and a snapshot of them.
#ifndef APPLY_FIXTURE_H
#define APPLY_FIXTURE_H

#include "ctl_manifest.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace apply_test {

// The targets the tests use: the PNM configuration must be /etc/pnmconfig; the two others lie
// on the test's own /tmp.
inline constexpr char kCcdFile[] = "/tmp/conf/ccd.database";
inline constexpr char kPnmConfig[] = "/etc/pnmconfig";
inline constexpr char kRequestFile[] = "/tmp/conf/upgrade.request";
inline constexpr char kPlanDir[] = "/tmp/plan";
inline constexpr char kStateDir[] = "/tmp/state/korvimo";

// What a path holds, as the tests compare it.
struct Held {
    bool present = false;
    std::string content;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const Held &) const = default;
};
Held held_at(const std::string &path);
std::string describe(const Held &held);

// The three targets' planned contents and what each holds before the apply.
struct Node {
    std::map<std::string, Held> before; // by path; present == false for an absent target
    std::map<std::string, std::string> planned;
};

// The node the tests start from: /etc/pnmconfig present (0640), the CCD file absent, the
// request file present (0600); the planned files differ from every old one.
Node sample_node();

// Makes the targets hold `node.before` (directories made, stray files removed).
void lay_out(const Node &node);

// Writes a complete plan of `node` into dir, made on `node_name` (default: this node);
// returns its manifest.
korvimoctl::Manifest write_plan(const Node &node, const std::string &dir = kPlanDir,
                                std::optional<std::string> node_name = std::nullopt);
void write_manifest(const korvimoctl::Manifest &manifest, const std::string &dir = kPlanDir);

// This node's name.
std::string this_node();

// The three targets' states and the names in their directories.
struct Snapshot {
    std::map<std::string, Held> targets;
    std::string conf_listing;    // names in /tmp/conf
    std::string etc_pnm_listing; // names in /etc starting with "pnmconfig" or ".pnmconfig"
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshot();
std::string describe(const Snapshot &snap);

// The snapshot of `node` laid out (before) and of the plan installed (after), as apply gives
// modes and owners.
Snapshot snapshot_before(const Node &node);
Snapshot snapshot_after(const Node &node);

// Removes a directory tree (no link followed).
void remove_tree(const std::string &path);

} // namespace apply_test

#endif // APPLY_FIXTURE_H
