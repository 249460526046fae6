// apply_fixture.cpp: plan directories, targets and snapshots for the apply tests; see
// apply_fixture.h.
#include "apply_fixture.h"

#include "ctl_digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace apply_test {

using korvimo_test::write_file;

namespace {

// Makes every prefix of an absolute path in turn and then the path itself: "/tmp/plan/files" gives
// /tmp, /tmp/plan, /tmp/plan/files. The search starts at 1 because the leading slash would give an
// empty part. Results of mkdir are ignored, as a directory that exists already is the normal case.
void make_dirs(const std::string &path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        ::mkdir(part.c_str(), 0755);
        if (slash == std::string::npos)
            return;
    }
}

// Sorted and joined by single spaces, so two listings compare as strings whatever order readdir
// gives. A directory that cannot be opened yields "", the same as one without matching names.
std::string names_in(const std::string &dir, const std::string &only) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            // The dotted form catches a hidden temporary file beside the target, so one left
            // behind makes two snapshots differ.
            if (only.empty() || name.rfind(only, 0) == 0 || name.rfind("." + only, 0) == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// Any path but the first two counts as the request file, so a fourth target would need a branch of
// its own here.
std::string role_of(const std::string &path) {
    if (path == kCcdFile)
        return "ccd_file";
    if (path == kPnmConfig)
        return "pnm_config";
    return "request_file";
}

Held present(const std::string &content, mode_t mode) {
    return Held{true, content, mode, 0, 0};
}

} // namespace

// Uses lstat, so a symbolic link is reported as itself and not as the file it leads to. Any
// failure of lstat counts as absent.
Held held_at(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Held{};
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a mode such as
    // 04751 is compared whole.
    Held held{true, korvimo_test::read_file(path), st.st_mode & 07777, st.st_uid, st.st_gid};
    // Replaces what was read through a link, so a link to a file with the right content never
    // equals the regular file.
    if (!S_ISREG(st.st_mode))
        held.content = "(not a regular file)";
    return held;
}

std::string describe(const Held &held) {
    if (!held.present)
        return "absent";
    std::ostringstream text;
    text << "mode " << std::oct << held.mode << std::dec << " owner " << held.uid << ":" << held.gid
         << " content \"" << held.content << "\"";
    return text.str();
}

// The old modes, 0640 and 0600, both differ from the 0664 a newly created target gets, so a mode
// lost in an apply shows up.
Node sample_node() {
    Node node;
    node.before[kCcdFile] = Held{};
    node.before[kPnmConfig] = present("nafo0\told0\n", 0640);
    node.before[kRequestFile] = present("cluster=old\n", 0600);
    node.planned[kCcdFile] = "ccd.database new content\nline 2\n";
    node.planned[kPnmConfig] = "nafo0\tqfe0\nnafo1\tqfe2\n";
    node.planned[kRequestFile] = "cluster=sample\nnodes=phys-a phys-b\n";
    return node;
}

void lay_out(const Node &node) {
    make_dirs("/tmp/conf");
    // Each target is unlinked first, so the file is created anew and a link left there is not
    // written through.
    for (const auto &[path, held] : node.before) {
        ::unlink(path.c_str());
        if (held.present) {
            write_file(path, held.content, static_cast<int>(held.mode));
            ASSERT_EQ(::chown(path.c_str(), held.uid, held.gid), 0);
            // Must follow chown, which can clear the setuid and setgid bits; it also sets the
            // exact mode whatever the umask took away at creation.
            ASSERT_EQ(::chmod(path.c_str(), held.mode), 0);
        }
    }
}

std::string this_node() {
    struct utsname names {};
    ::uname(&names);
    return names.nodename;
}

// The recorded current state comes from node.before, not from the disk. The same node must
// therefore be laid out, or apply refuses the plan because a target changed.
korvimoctl::Manifest write_plan(const Node &node, const std::string &dir,
                                std::optional<std::string> node_name) {
    korvimoctl::Manifest manifest;
    manifest.kind = "plan";
    manifest.node = node_name ? *node_name : this_node();
    manifest.created = korvimoctl::utc_timestamp();
    manifest.command = {"korvimo", "-c", kCcdFile, "-r", kRequestFile, "hadfconfig"};
    std::string diff;
    // Tests index manifest.targets by this order: 0 is the CCD file, 1 the PNM configuration, 2
    // the request file.
    for (const char *path : {kCcdFile, kPnmConfig, kRequestFile}) {
        korvimoctl::ManifestTarget target;
        target.role = role_of(path);
        target.path = path;
        const Held &held = node.before.at(path);
        if (held.present) {
            target.current.present = true;
            target.current.sha256 = korvimoctl::sha256_of_text(held.content);
            target.current.mode = held.mode;
            target.current.uid = held.uid;
            target.current.gid = held.gid;
        }
        target.planned_sha256 = korvimoctl::sha256_of_text(node.planned.at(path));
        // The path starts with a slash, so /etc/pnmconfig becomes files/etc/pnmconfig.
        target.file = std::string("files") + path;
        make_dirs(dir + "/" + target.file.substr(0, target.file.rfind('/')));
        write_file(dir + "/" + target.file, node.planned.at(path));
        diff += "--- " + std::string(path) + "\n";
        manifest.targets.push_back(target);
    }
    write_file(dir + "/plan.diff", diff);
    write_manifest(manifest, dir);
    return manifest;
}

// Replaces plan.json alone; the planned files and plan.diff stay, so a test can make the manifest
// disagree with them.
void write_manifest(const korvimoctl::Manifest &manifest, const std::string &dir) {
    write_file(dir + "/plan.json", korvimoctl::manifest_to_json(manifest));
}

Snapshot snapshot() {
    Snapshot snap;
    for (const char *path : {kCcdFile, kPnmConfig, kRequestFile})
        snap.targets[path] = held_at(path);
    snap.conf_listing = names_in("/tmp/conf", "");
    snap.etc_pnm_listing = names_in("/etc", "pnmconfig");
    return snap;
}

std::string describe(const Snapshot &snap) {
    std::string text;
    for (const auto &[path, held] : snap.targets)
        text += path + ": " + describe(held) + "\n";
    return text + "/tmp/conf: " + snap.conf_listing + "\n/etc: " + snap.etc_pnm_listing + "\n";
}

// Computed from `node` without looking at the disk, so it serves as the expected value for
// snapshot().
Snapshot snapshot_before(const Node &node) {
    Snapshot snap;
    std::vector<std::string> conf;
    snap.etc_pnm_listing = "";
    for (const auto &[path, held] : node.before) {
        snap.targets[path] = held;
        if (!held.present)
            continue;
        std::string name = path.substr(path.rfind('/') + 1);
        if (std::string(path).rfind("/tmp/conf/", 0) == 0)
            conf.push_back(name);
        else
            snap.etc_pnm_listing = name;
    }
    // Gives the same sorted, space-joined form as names_in, so the listings can be compared
    // directly.
    std::sort(conf.begin(), conf.end());
    for (const std::string &name : conf)
        snap.conf_listing += (snap.conf_listing.empty() ? "" : " ") + name;
    return snap;
}

Snapshot snapshot_after(const Node &node) {
    Snapshot snap;
    for (const auto &[path, held] : node.before) {
        // A target that existed keeps its mode and owner and changes only its content; one that
        // was absent becomes 0664, owner 0:0.
        Held now = held.present ? held : Held{true, "", 0664, 0, 0};
        now.content = node.planned.at(path);
        snap.targets[path] = now;
    }
    // Exactly the installed targets: a temporary file left by an apply would make the real listing
    // longer.
    snap.conf_listing = "ccd.database upgrade.request";
    snap.etc_pnm_listing = "pnmconfig";
    return snap;
}

void remove_tree(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = ::opendir(path.c_str())) {
            // Names are gathered and the directory closed before anything is removed, so removal
            // does not disturb the readdir loop and no descriptor stays open during the recursion.
            std::vector<std::string> names;
            while (dirent *e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(d);
            for (const std::string &name : names)
                remove_tree(path + "/" + name);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

} // namespace apply_test
