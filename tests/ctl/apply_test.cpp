// apply_test.cpp: apply, restore and backups on plan directories built by hand, inside the
// test's private namespace: what each installs, every refusal (changing nothing), the lock
// between processes, and full and read-only file systems during an apply.
#include "apply_fixture.h"
#include "child_process.h"
#include "ctl_apply.h"
#include "ctl_backups.h"
#include "ctl_digest.h"
#include "ctl_plan_dir.h"
#include "ctl_state.h"
#include "log_sink.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apply_test {
namespace {

using korvimo_test::file_exists;
using korvimo_test::list_directory;
using korvimo_test::read_file;
using korvimo_test::write_file;

// What one call gave back. The tests expect 0 for success and 1 for a refusal; out and err stay
// apart, so that a test can ask that a refusal printed nothing as its result.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome apply() {
    std::ostringstream out, err;
    int status = korvimoctl::apply_plan(kPlanDir, kStateDir, out, err);
    return Outcome{status, out.str(), err.str()};
}

Outcome apply_from(const std::string &dir) {
    std::ostringstream out, err;
    int status = korvimoctl::apply_plan(dir, kStateDir, out, err);
    return Outcome{status, out.str(), err.str()};
}

// Without a name the choice of backup is left to restore_backup. force lets it overwrite a target
// that changed since the apply, though not one that became a symbolic link, as two tests below
// show.
Outcome restore(std::optional<std::string> name = std::nullopt, bool force = false) {
    std::ostringstream out, err;
    int status = korvimoctl::restore_backup(name, force, kStateDir, out, err);
    return Outcome{status, out.str(), err.str()};
}

Outcome backups() {
    std::ostringstream out, err;
    int status = korvimoctl::print_backups(kStateDir, out, err);
    return Outcome{status, out.str(), err.str()};
}

// The backup's name at the end of apply's line "applied plan DIR: 3 files, backup NAME".
std::string backup_of(const std::string &out) {
    // A name such as 20000101T000000.000000Z has 23 characters and the line end is one more, so
    // the name begins 24 from the end. A text of 24 characters or fewer is returned whole: with
    // fewer the subtraction would wrap round, and the failing comparison then shows what was
    // printed.
    return out.size() > 24 ? out.substr(out.size() - 24, 23) : out;
}

std::string backups_dir() {
    return std::string(kStateDir) + "/backups";
}

// Gives each test a node with its old files, a plan that fits it and no backups. The tests that
// loop over cases call SetUp again for each, so it first clears what an earlier case left.
class ApplyTest : public testing::Test {
  protected:
    void SetUp() override {
        remove_tree("/tmp/state");
        remove_tree(kPlanDir);
        remove_tree("/tmp/conf");
        ::mkdir("/tmp/state", 0755);
        // The plan is made from the same node_ that is laid out, so that the states it records
        // agree with the targets. A test that changes the old files in node_ must call lay_out and
        // write_plan again, or apply refuses the targets as changed.
        node_ = sample_node();
        lay_out(node_);
        write_plan(node_);
    }
    void TearDown() override {
        remove_tree("/tmp/state");
        remove_tree(kPlanDir);
        remove_tree("/tmp/conf");
        ::unlink(kPnmConfig);
    }
    // The snapshots hold the names in the targets' directories too, so a temporary file left
    // behind fails this as surely as a changed target. They are compared as text, so that a
    // failure shows the difference.
    void expect_unchanged() { EXPECT_EQ(describe(snapshot()), describe(snapshot_before(node_))); }
    Node node_;
};

TEST_F(ApplyTest, InstallsThePlanKeepsABackupAndRestoreBringsTheOldFilesBack) {
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string name = backup_of(run.out);
    ASSERT_EQ(run.out, "applied plan /tmp/plan: 3 files, backup " + name + "\n");
    EXPECT_TRUE(korvimoctl::is_backup_name(name)) << name;
    EXPECT_EQ(describe(snapshot()), describe(snapshot_after(node_)));

    // The backup: the replaced files as they were, and a manifest of what it holds.
    std::string dir = backups_dir() + "/" + name;
    EXPECT_EQ(list_directory(backups_dir()), name);
    EXPECT_EQ(read_file(dir + "/files/etc/pnmconfig"), node_.before[kPnmConfig].content);
    EXPECT_EQ(read_file(dir + "/files/tmp/conf/upgrade.request"),
              node_.before[kRequestFile].content);
    // An absent target has no saved copy. The manifest's present, false for it, is what tells that
    // restoring means removing the file.
    EXPECT_FALSE(file_exists(dir + "/files/tmp/conf/ccd.database"));
    std::string error;
    std::optional<korvimoctl::Manifest> manifest =
        korvimoctl::manifest_from_json(read_file(dir + "/manifest.json"), &error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->kind, "backup");
    EXPECT_EQ(manifest->node, this_node());
    for (const korvimoctl::ManifestTarget &target : manifest->targets) {
        SCOPED_TRACE(target.path);
        const Held &old = node_.before[target.path];
        EXPECT_EQ(target.current.present, old.present);
        if (old.present) {
            EXPECT_EQ(target.current.sha256, korvimoctl::sha256_of_text(old.content));
            EXPECT_EQ(target.current.mode, old.mode);
        }
        // The backup records what the apply installed as well as what it replaced; with both
        // digests a later restore can tell these two files from a target somebody edited since.
        EXPECT_EQ(target.planned_sha256, korvimoctl::sha256_of_text(node_.planned[target.path]));
    }

    Outcome back = restore();
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "restored backup " + name + ": 3 files\n");
    expect_unchanged();
    // Restoring again is harmless: every target is the saved file.
    EXPECT_EQ(restore(name).status, 0);
    expect_unchanged();
}

TEST_F(ApplyTest, AnExistingTargetKeepsItsModeAndOwnerANewOneGets0664Root) {
    // The mode carries the set-user-ID bit, which Linux clears when an executable file changes
    // owner. It survives such a change only if the new file gets its owner first and its mode
    // after.
    node_.before[kPnmConfig].mode = 04751;
    // This chown also probes the namespace: where ids 12 and 34 are not mapped it fails, and the
    // target keeps the sample's owner.
    if (::geteuid() == 0 && ::chown("/tmp/conf", 12, 34) == 0) {
        node_.before[kPnmConfig].uid = 12;
        node_.before[kPnmConfig].gid = 34;
    }
    lay_out(node_);
    write_plan(node_);
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the content comes from the plan here; the mode and owner are the old file's. The CCD
    // file, absent before, has none to keep and gets the fixed ones.
    EXPECT_EQ(describe(held_at(kPnmConfig)),
              describe(Held{true, node_.planned[kPnmConfig], 04751, node_.before[kPnmConfig].uid,
                            node_.before[kPnmConfig].gid}));
    EXPECT_EQ(describe(held_at(kCcdFile)),
              describe(Held{true, node_.planned[kCcdFile], 0664, 0, 0}));
    ASSERT_EQ(restore().status, 0);
    expect_unchanged();
}

// One way to spoil the plan directory and the message apply refuses it with.
struct Spoiled {
    const char *what;
    std::function<void()> spoil;
    // Without the "korvimoctl apply: " in front and the line end. An empty one asks only that the
    // error begin as for an incomplete plan, leaving the rest of its wording open.
    std::string message;
};

// Needs a plan.json that parses, such as SetUp has just written, because the result is
// dereferenced at once.
korvimoctl::Manifest read_plan_manifest() {
    std::string error;
    return *korvimoctl::manifest_from_json(read_file(std::string(kPlanDir) + "/plan.json"), &error);
}

// Changes the manifest alone: the planned files and plan.diff stay as they were, so that a case
// can break a single rule.
void edit_plan(const std::function<void(korvimoctl::Manifest &)> &edit) {
    korvimoctl::Manifest manifest = read_plan_manifest();
    edit(manifest);
    write_manifest(manifest);
}

TEST_F(ApplyTest, RefusalsChangeNothing) {
    const std::string plan = kPlanDir;
    const std::string incomplete = plan + " is not a complete plan: ";
    const std::vector<Spoiled> cases = {
        {"no plan directory", [] { remove_tree(kPlanDir); },
         incomplete + plan + ": No such file or directory"},
        {"no plan.json", [] { ::unlink("/tmp/plan/plan.json"); },
         incomplete + "plan.json: No such file or directory"},
        {"no plan.diff", [] { ::unlink("/tmp/plan/plan.diff"); },
         incomplete + "plan.diff: No such file or directory"},
        {"a planned file missing", [] { ::unlink("/tmp/plan/files/etc/pnmconfig"); },
         incomplete + "files/etc/pnmconfig: No such file or directory"},
        {"plan.json not JSON", [] { write_file("/tmp/plan/plan.json", "{\"format\": 1,"); }, ""},
        {"a backup's manifest",
         [] { edit_plan([](korvimoctl::Manifest &m) { m.kind = "backup"; }); },
         incomplete + "plan.json: the manifest is not a plan's"},
        {"two targets", [] { edit_plan([](korvimoctl::Manifest &m) { m.targets.pop_back(); }); },
         incomplete + "plan.json: not all three targets are named"},
        {"pnm_config elsewhere",
         [] {
             // targets[1] is the PNM configuration. path and file are changed together so that
             // they still agree and the fixed place of this target is the rule that fails.
             edit_plan([](korvimoctl::Manifest &m) {
                 m.targets[1].path = "/tmp/pnmconfig";
                 m.targets[1].file = "files/tmp/pnmconfig";
             });
         },
         incomplete + "plan.json: the pnm_config target is not /etc/pnmconfig"},
        {"a target with ..",
         [] {
             edit_plan([](korvimoctl::Manifest &m) {
                 m.targets[0].path = "/tmp/conf/../ccd";
                 m.targets[0].file = "files/tmp/conf/../ccd";
             });
         },
         ""},
        {"a planned file that is a link",
         [] {
             ::unlink("/tmp/plan/files/etc/pnmconfig");
             ASSERT_EQ(::symlink("/tmp/conf/upgrade.request", "/tmp/plan/files/etc/pnmconfig"), 0);
         },
         incomplete + "files/etc/pnmconfig: a symbolic link or not a directory where one should "
                      "be"},
        {"a directory of the plan that is a link",
         [] {
             // The directory moves out whole and a link takes its place: the planned file can
             // still be reached with its right content, yet a link in the middle of the path is
             // refused like one at its end.
             ASSERT_EQ(::rename("/tmp/plan/files/etc", "/tmp/plan-etc"), 0);
             ASSERT_EQ(::symlink("/tmp/plan-etc", "/tmp/plan/files/etc"), 0);
         },
         incomplete + "files/etc/pnmconfig: a symbolic link or not a directory where one should "
                      "be"},
        {"a planned file edited after the plan",
         [] { write_file("/tmp/plan/files/etc/pnmconfig", "nafo0\tqfe9\n"); },
         "the planned file for /etc/pnmconfig in /tmp/plan was changed after the plan was made "
         "(its SHA-256 is not the one plan.json records)"},
        {"a plan made on another node",
         [] { edit_plan([](korvimoctl::Manifest &m) { m.node = "phys-z"; }); },
         "the plan in /tmp/plan was made on node phys-z, not on this node (" + this_node() + ")"},
        {"a node that forges a second line",
         [] { edit_plan([](korvimoctl::Manifest &m) { m.node = "phys-b\nkorvimoctl: applied"; }); },
         "the plan in /tmp/plan was made on node phys-b\\nkorvimoctl: applied, not on this node (" +
             this_node() + ")"},
        {"a node of 100,000 bytes with NUL and escapes",
         [] {
             edit_plan([](korvimoctl::Manifest &m) {
                 // The length 5 is given because the NUL would end the string at once. With the
                 // 100,000 letters that makes 100,005 bytes; the message shows the first 200,
                 // these 5 and 195 letters, with control bytes as octal escapes, and then the full
                 // length.
                 m.node = std::string("\0\x1b[2J", 5) + std::string(100000, 'n');
             });
         },
         "the plan in /tmp/plan was made on node \\000\\033[2J" + std::string(195, 'n') +
             "... (100005 bytes), not on this node (" + this_node() + ")"},
        {"a role with a line end",
         [] { edit_plan([](korvimoctl::Manifest &m) { m.targets[0].role = "ccd\nfile"; }); },
         incomplete + "plan.json: unknown target role \"ccd\\nfile\""},
        {"a mode of 1e300",
         [] {
             // Edited as text, since the manifest's own mode could not hold 1e300. The CCD file is
             // absent in the sample node and has no mode, so the first one found belongs to
             // targets[1], as the message says.
             std::string text = read_file("/tmp/plan/plan.json");
             size_t at = text.find("\"mode\": ");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, text.find(',', at) - at, "\"mode\": 1e300");
             write_file("/tmp/plan/plan.json", text);
         },
         incomplete + "plan.json: the member targets[1].current.mode is not an integer from 0 to "
                      "4095"},
        {"a target that changed since the plan",
         [] { write_file(kPnmConfig, "nafo0\tother\n", 0640); },
         "/etc/pnmconfig changed since the plan was made"},
        {"a target that appeared since the plan", [] { write_file(kCcdFile, "x", 0644); },
         "/tmp/conf/ccd.database changed since the plan was made"},
        {"a target that vanished since the plan", [] { ::unlink(kRequestFile); },
         "/tmp/conf/upgrade.request changed since the plan was made"},
        {"a target that is now a link",
         [] {
             ::unlink(kRequestFile);
             ASSERT_EQ(::symlink("/etc/pnmconfig", kRequestFile), 0);
         },
         "cannot read /tmp/conf/upgrade.request: a symbolic link"},
    };
    for (const Spoiled &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.spoil();
        // Taken after the spoiling, because some cases change a target themselves; the refusal is
        // measured against that state and not against node_.
        Snapshot before = snapshot();
        Outcome run = apply();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        if (c.message.empty())
            EXPECT_EQ(run.err.rfind("korvimoctl apply: " + incomplete, 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, "korvimoctl apply: " + c.message + "\n");
        EXPECT_EQ(describe(snapshot()), describe(before));
        EXPECT_EQ(list_directory(backups_dir()), "");
        ::unlink(kRequestFile);
        remove_tree("/tmp/plan-etc");
    }
}

// Holds the lock of the state directory, in a korvimo_test::LockHolder's child.
bool holding_the_state_lock(const std::function<void()> &wait) {
    // The lock is taken into this object, so it has to stay in scope while wait() keeps the child
    // here. The false below tells that the lock could not be had.
    korvimoctl::LockedState state;
    std::string error;
    if (!korvimoctl::lock_state(kStateDir, &state, &error))
        return false;
    wait();
    return true;
}

TEST_F(ApplyTest, ASecondApplyOrRestoreFailsAtOnceWhileOneRuns) {
    {
        // The inner block ends the holder before the last apply, which would otherwise be refused
        // like the two calls in here.
        korvimo_test::LockHolder holder(holding_the_state_lock);
        Outcome run = apply();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "korvimoctl apply: another apply or restore is running on this node\n");
        expect_unchanged();
        Outcome back = restore();
        EXPECT_EQ(back.status, 1);
        EXPECT_EQ(back.err,
                  "korvimoctl restore: another apply or restore is running on this node\n");
    }
    // Once the other one has ended (however it ended), the lock is free.
    EXPECT_EQ(apply().status, 0);
}

TEST_F(ApplyTest, RestoreRefusesATargetChangedSinceTheApplyUnlessForced) {
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string name = backup_of(run.out);
    // This content matches neither digest in the backup, the saved file's nor the installed one's;
    // a match with either would let restore go on without force.
    write_file(kPnmConfig, "edited by hand\n", 0640);
    Snapshot edited = snapshot();
    Outcome refused = restore();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "korvimoctl restore: /etc/pnmconfig changed since the apply of backup " +
                               name +
                               " (it is neither the file that apply installed nor the one it "
                               "saved); restore --force puts it back all the same\n");
    EXPECT_EQ(describe(snapshot()), describe(edited));
    Outcome forced = restore(name, true);
    EXPECT_EQ(forced.status, 0) << forced.err;
    expect_unchanged();
}

TEST_F(ApplyTest, RestoreNeverReplacesALinkEvenForced) {
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    ::unlink(kPnmConfig);
    // The link leads to a regular file that can be read, so a restore that wrote through it would
    // overwrite the request file. Force waives the check on changed content, not the one on links.
    ASSERT_EQ(::symlink("/tmp/conf/upgrade.request", kPnmConfig), 0);
    Snapshot linked = snapshot();
    Outcome forced = restore(std::nullopt, true);
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err, "korvimoctl restore: cannot read /etc/pnmconfig: a symbolic link\n");
    EXPECT_EQ(describe(snapshot()), describe(linked));
}

TEST_F(ApplyTest, RestoreOfAnApplyKilledPartWayPutsEveryTargetBack) {
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    // As if the apply had been killed after its first target: the others are still old.
    lay_out(node_);
    // One target now holds its planned file and two their old ones. Restore accepts both states in
    // one run: it removes the CCD file, which was absent before, and leaves the others with their
    // old content.
    write_file(kCcdFile, node_.planned[kCcdFile], 0664);
    // Stands for a new file the apply was still writing. expect_unchanged compares the listing of
    // /tmp/conf, so restore has to remove it as well.
    write_file("/tmp/conf/.upgrade.request.korvimoctl-Ab3dE9", "cut");
    EXPECT_EQ(restore().status, 0);
    expect_unchanged();
}

TEST_F(ApplyTest, RestoreNamesAndBackupsThatCannotBeUsed) {
    Outcome none = restore();
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "korvimoctl restore: there is no backup to restore\n");
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string name = backup_of(run.out);
    Snapshot applied = snapshot();
    struct Case {
        std::string name;
        std::string message;
    };
    // The first name has the right form but no backup; the others are refused for their form.
    // "../backups/NAME" would lead to a real backup and is refused all the same, and an empty name
    // is not the same as no name.
    const std::vector<Case> cases = {
        {"20000101T000000.000000Z", "there is no backup 20000101T000000.000000Z"},
        {"../backups/" + name, "\"../backups/" + name +
                                   "\" is not the name of a backup (see "
                                   "korvimoctl backups)"},
        {"-" + name, "\"-" + name + "\" is not the name of a backup (see korvimoctl backups)"},
        {name + " ", "\"" + name + " \" is not the name of a backup (see korvimoctl backups)"},
        {"'" + name + "'",
         "\"'" + name + "'\" is not the name of a backup (see korvimoctl backups)"},
        {"..", "\"..\" is not the name of a backup (see korvimoctl backups)"},
        {"", "\"\" is not the name of a backup (see korvimoctl backups)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome refused = restore(c.name);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "korvimoctl restore: " + c.message + "\n");
        EXPECT_EQ(describe(snapshot()), describe(applied));
    }
    // A saved file that no longer has the digest the manifest records.
    std::string saved = backups_dir() + "/" + name + "/files/etc/pnmconfig";
    // The digest is checked before any target is touched, so a damaged copy leaves the applied
    // files in place, as the last check of this test confirms.
    write_file(saved, "damaged\n", 0600);
    Outcome damaged = restore(name);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "korvimoctl restore: backup " + name + " cannot be used: " + name +
                               ": the saved copy of /etc/pnmconfig is not the file the manifest "
                               "records\n");
    // A backup that is a symbolic link to a directory elsewhere.
    std::string fake = "20991231T235959.999999Z";
    ASSERT_EQ(::symlink("/tmp/conf", (backups_dir() + "/" + fake).c_str()), 0);
    Outcome linked = restore(fake);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "korvimoctl restore: backup " + fake + " cannot be used: " + fake +
                              " is not a directory\n");
    EXPECT_EQ(describe(snapshot()), describe(applied));
}

TEST_F(ApplyTest, AnApplyKilledBeforeItsBackupWasCompleteLeavesNothingToRestore) {
    Outcome first = apply();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(restore().status, 0);
    // What a killed apply leaves: its backup half made; no target touched.
    std::string killed = "29991231T235959.999999Z";
    ASSERT_EQ(::mkdir((backups_dir() + "/" + killed + ".incomplete").c_str(), 0700), 0);
    // Cut in the middle of a word: the .incomplete in the directory's name settles the matter, and
    // the torn manifest does not make restore fail.
    write_file(backups_dir() + "/" + killed + ".incomplete/manifest.json", "{\"form");
    Outcome back = restore();
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "nothing to restore: the apply that began backup " + killed +
                            " was interrupted before it changed any file\n");
    expect_unchanged();
    // The next apply removes it.
    Outcome next = apply();
    ASSERT_EQ(next.status, 0) << next.err;
    std::string name = backup_of(next.out);
    EXPECT_EQ(list_directory(backups_dir()), backup_of(first.out) + " " + name);
}

TEST_F(ApplyTest, ANewBackupSortsAfterEveryOtherWhenTheClockIsBehind) {
    std::string future = "29991231T235959.999999Z";
    ASSERT_EQ(apply().status, 0);
    // An empty directory is enough, since the next backup's name depends on the names already
    // there and not on what they hold.
    ASSERT_EQ(::mkdir((backups_dir() + "/" + future).c_str(), 0700), 0);
    // Puts the old files back without a restore, because the plan fits only the states it was made
    // from.
    lay_out(node_);
    Outcome next = apply();
    ASSERT_EQ(next.status, 0) << next.err;
    // One microsecond after 29991231T235959.999999Z, with the carry running through all the fields
    // up to the year. The new name thus sorts last even though the clock gives an earlier time.
    EXPECT_EQ(backup_of(next.out), "30000101T000000.000000Z");
}

TEST_F(ApplyTest, BackupsListsNameTimeNodeAndWhatEachTargetWas) {
    EXPECT_EQ(backups().out, "");
    Outcome first = apply();
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(restore().status, 0);
    Node second = node_;
    // The CCD file is present this time, so the second backup lists it as replaced where the first
    // says created.
    second.before[kCcdFile] = Held{true, "old ccd\n", 0644, 0, 0};
    lay_out(second);
    write_plan(second);
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(::mkdir((backups_dir() + "/29991231T235959.999999Z.incomplete").c_str(), 0700), 0);
    auto created = [](const std::string &name) {
        std::string error;
        return korvimoctl::manifest_from_json(
                   read_file(backups_dir() + "/" + name + "/manifest.json"), &error)
            ->created;
    };
    std::string a = backup_of(first.out), b = backup_of(run.out);
    std::string node = this_node();
    Outcome listed = backups();
    EXPECT_EQ(listed.status, 0);
    // Oldest backup first, each with its targets in the order of the manifest; the interrupted one
    // has a single line, as there is no manifest to read.
    EXPECT_EQ(listed.out, a + "  " + created(a) + "  " + node +
                              "\n"
                              "  created   /tmp/conf/ccd.database\n"
                              "  replaced  /etc/pnmconfig\n"
                              "  replaced  /tmp/conf/upgrade.request\n" +
                              b + "  " + created(b) + "  " + node +
                              "\n"
                              "  replaced  /tmp/conf/ccd.database\n"
                              "  replaced  /etc/pnmconfig\n"
                              "  replaced  /tmp/conf/upgrade.request\n"
                              "29991231T235959.999999Z  (incomplete: its apply was interrupted "
                              "before it changed any file)\n");
}

// A file system of its own at `dir`: a small tmpfs, made read-only or filled up.
class OwnFileSystem {
  public:
    // The mount hides whatever dir held until the destructor takes it away, so a test lays its
    // files out again after making the object and before it limits the file system.
    explicit OwnFileSystem(const std::string &dir) : dir_(dir) {
        ::mkdir(dir.c_str(), 0755);
        EXPECT_EQ(::mount("apply-test", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
            << std::strerror(errno);
    }
    // Detaching works even while something in it is still in use. A test's local object goes
    // before TearDown runs, which can then remove the directory, no longer a mount point.
    ~OwnFileSystem() { ::umount2(dir_.c_str(), MNT_DETACH); }
    void make_read_only() {
        EXPECT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
            << std::strerror(errno);
    }
    void fill() {
        int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        // Whole blocks first, until a write fails; what is left may be less than a block, so
        // single bytes then take the rest. When both loops have ended, a further byte finds no
        // room.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }

  private:
    std::string dir_;
};

TEST_F(ApplyTest, AReadOnlyTargetDirectoryLeavesTheNodeAsItWas) {
    OwnFileSystem conf("/tmp/conf");
    lay_out(node_);
    conf.make_read_only();
    Outcome run = apply();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create a new file in /tmp/conf: Read-only file system"),
              std::string::npos)
        << run.err;
    expect_unchanged();
}

TEST_F(ApplyTest, AFullFileSystemAfterTheFirstTargetPutsTheFirstBack) {
    // The CCD file (installed first) and the request file share the full file system; the
    // PNM configuration, second, lies elsewhere.
    OwnFileSystem conf("/tmp/conf");
    lay_out(node_);
    // 8,192 bytes find no room on the full file system, while the empty CCD file needs no data
    // block and can still be installed. The failure thus falls on the third target, with files
    // already in place to put back.
    node_.planned[kRequestFile] = std::string(8192, 'r');
    node_.planned[kCcdFile] = "";
    write_plan(node_);
    conf.fill();
    // Taken after the filling: the filler appears in the listing of /tmp/conf, and a snapshot made
    // from node_ would not have it.
    Snapshot before = snapshot();
    Outcome run = apply();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("korvimoctl apply: cannot write the new /tmp/conf/upgrade.request: No "
                            "space left on device\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("the files already installed were put back"), std::string::npos);
    EXPECT_EQ(describe(snapshot()), describe(before));
}

TEST_F(ApplyTest, ABackupThatCannotBeSavedChangesNothing) {
    OwnFileSystem state("/tmp/state");
    ::mkdir(kStateDir, 0700);
    // 100,000 bytes exceed the 64 KiB, 65,536 bytes, of the state file system, so copying this
    // target into the backup fails. The backup comes before the first change of a target, so there
    // is nothing to undo.
    node_.before[kPnmConfig].content = std::string(100000, 'p');
    lay_out(node_);
    write_plan(node_);
    Outcome run = apply();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot save the backup: write files/etc/pnmconfig: No space left on "
                           "device; nothing was changed"),
              std::string::npos)
        << run.err;
    expect_unchanged();
    EXPECT_EQ(list_directory(backups_dir()), "");
}

// The second user of the tests: a uid and gid that nothing else in the namespace uses.
constexpr uid_t kOtherUid = 4711;
constexpr gid_t kOtherGid = 4711;

// Whether this namespace has a second uid to give files to (the tests' user namespace of a
// caller who is not root maps only one).
bool have_other_user() {
    const char *probe = "/tmp/.other-user-probe";
    write_file(probe, "");
    bool can = ::chown(probe, kOtherUid, kOtherGid) == 0;
    ::unlink(probe);
    return can;
}

// Runs `work` in a child process that is the second user; its exit status (0: work returned
// true).
int as_other_user(const std::function<bool()> &work) {
    // The switch of user cannot be taken back, so it happens in a child; _exit ends that without
    // running the test program's own exit handlers.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: once setuid has given up the superuser's rights, the groups could no
        // longer be changed. A step that fails ends the chain, so work never runs with rights left
        // over.
        bool done = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherGid) == 0 &&
                    ::setuid(kOtherUid) == 0 && work();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string untrusted_plan(const std::string &dir, const std::string &why) {
    // dir is the path as apply was given it and why names the directory or file at fault, which
    // can be another one: for /tmp/link it may be /tmp/users.
    return "korvimoctl apply: the plan in \"" + dir + "\" is not trusted: " + why +
           "; apply installs only a plan that no user but the superuser can change or swap\n";
}

TEST_F(ApplyTest, APlanThatAnotherUserCouldChangeOrSwapIsRefused) {
    if (!have_other_user())
        GTEST_SKIP() << "no second uid in this namespace";
    auto give = [](const char *path) { ASSERT_EQ(::lchown(path, kOtherUid, kOtherGid), 0); };
    auto mode = [](const char *path, mode_t m) { ASSERT_EQ(::chmod(path, m), 0); };
    struct Case {
        const char *what;
        std::string dir; // the plan apply is given
        std::function<void()> spoil;
        std::string why; // empty: the plan is trusted and installed
    };
    const std::string by_other = "is owned by uid 4711, not by the superuser";
    // Write permission counts when it is for others, as in 0757 and 0646, or for a group other
    // than root's, as in 0775 with group 4711; 0664 with group 0 passes. On a parent directory the
    // sticky bit makes up for it, because it keeps users from renaming what they do not own. On
    // the plan directory itself it does not: with mode 1777 others could still add files.
    const std::vector<Case> cases = {
        {"the plan directory is another user's", kPlanDir, [&] { give(kPlanDir); },
         "\"/tmp/plan\" " + by_other},
        {"others can write the plan directory", kPlanDir, [&] { mode(kPlanDir, 0757); },
         "\"/tmp/plan\" can be written by other users (mode 0757) without the sticky bit"},
        {"a sticky plan directory others can write", kPlanDir, [&] { mode(kPlanDir, 01777); },
         "\"/tmp/plan\" can be written by other users (mode 1777)"},
        {"plan.json is another user's", kPlanDir, [&] { give("/tmp/plan/plan.json"); },
         "\"/tmp/plan/plan.json\" " + by_other},
        {"a planned file others can write", kPlanDir,
         [&] { mode("/tmp/plan/files/etc/pnmconfig", 0646); },
         "\"/tmp/plan/files/etc/pnmconfig\" can be written by other users (mode 0646)"},
        {"a directory of the plan that another group can write", kPlanDir,
         [&] {
             ASSERT_EQ(::chown("/tmp/plan/files/tmp", 0, kOtherGid), 0);
             mode("/tmp/plan/files/tmp", 0775);
         },
         "\"/tmp/plan/files/tmp\" can be written by other users (mode 0775)"},
        {"the root group may write a planned file (korvimo's mask 002)", kPlanDir,
         [&] { mode("/tmp/plan/files/etc/pnmconfig", 0664); }, ""},
        {"a parent directory of another user's", "/tmp/users/plan",
         [&] {
             ASSERT_EQ(::mkdir("/tmp/users", 0755), 0);
             write_plan(node_, "/tmp/users/plan");
             give("/tmp/users");
         },
         "\"/tmp/users\" " + by_other},
        {"a parent directory anyone can write, without the sticky bit", "/tmp/users/plan",
         [&] {
             ASSERT_EQ(::mkdir("/tmp/users", 0755), 0);
             write_plan(node_, "/tmp/users/plan");
             mode("/tmp/users", 0777);
         },
         "\"/tmp/users\" can be written by other users (mode 0777) without the sticky bit"},
        {"a link to the plan that another user owns in /tmp", "/tmp/link",
         [&] {
             ASSERT_EQ(::symlink("/tmp/plan", "/tmp/link"), 0);
             give("/tmp/link");
         },
         "\"/tmp/link\" " + by_other},
        {"a link of the superuser's to a plan below another user's directory", "/tmp/link",
         [&] {
             ASSERT_EQ(::mkdir("/tmp/users", 0755), 0);
             write_plan(node_, "/tmp/users/plan");
             give("/tmp/users");
             // A relative link, read from /tmp, where it lies: the check follows it to
             // /tmp/users/plan and meets the other user's directory on that path, although the
             // link itself is the superuser's.
             ASSERT_EQ(::symlink("users/plan", "/tmp/link"), 0);
         },
         "\"/tmp/users\" " + by_other},
        {"a link of the superuser's in /tmp to the plan", "/tmp/link",
         [&] { ASSERT_EQ(::symlink("/tmp/plan", "/tmp/link"), 0); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // SetUp does not clear these two, and a leftover would make the next case's mkdir or
        // symlink fail.
        remove_tree("/tmp/users");
        ::unlink("/tmp/link");
        c.spoil();
        Outcome run = apply_from(c.dir);
        if (c.why.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, untrusted_plan(c.dir, c.why));
        expect_unchanged();
        EXPECT_EQ(list_directory(backups_dir()), "");
    }
    remove_tree("/tmp/users");
    ::unlink("/tmp/link");
}

// What the issue found: root plans into an empty directory that a user owns; the user, who
// cannot read the plan, moves it away and puts a consistent plan of their own in its place.
TEST_F(ApplyTest, AUserWhoSwapsThePlanInTheirDirectoryGetsNothingInstalled) {
    if (!have_other_user())
        GTEST_SKIP() << "no second uid in this namespace";
    const std::string dir = "/tmp/users-plan";
    remove_tree(dir);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherGid), 0);
    std::optional<std::string> why = korvimoctl::PlanDir(dir).unusable();
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, "\"" + dir + "\" " +
                        "is owned by uid 4711, not by the superuser; a plan must " +
                        "lie where no other user can change it");
    // Had plan written there all the same:
    write_plan(node_, dir);
    // The forged plan agrees with itself, since write_plan records the digests of the forged
    // contents. Comparing digests would pass it; the owner of the directory is what stops it.
    Node forged = node_;
    forged.planned[kRequestFile] = "root::0:0::/:/bin/sh\n";
    // Renaming needs write permission on the directory and not on the files, so its owner can move
    // the superuser's plan aside.
    int swapped = as_other_user([&] {
        return ::rename((dir + "/plan.json").c_str(), (dir + "/old.json").c_str()) == 0 &&
               ::rename((dir + "/files").c_str(), (dir + "/old-files").c_str()) == 0;
    });
    ASSERT_EQ(swapped, 0);
    // The forged files are written as root here only because the fixture writes them; their
    // owner is then given to the user, as if the user had written them.
    write_plan(forged, dir);
    ASSERT_EQ(std::system(("chown -R 4711:4711 '" + dir + "'").c_str()), 0);
    Outcome run = apply_from(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, untrusted_plan(dir, "\"" + dir +
                                               "\" is owned by uid 4711, not by the "
                                               "superuser"));
    expect_unchanged();
    remove_tree(dir);
}

TEST_F(ApplyTest, PlanRefusesADirectoryOrParentAnotherUserCouldSwap) {
    if (!have_other_user())
        GTEST_SKIP() << "no second uid in this namespace";
    remove_tree("/tmp/users");
    ASSERT_EQ(::mkdir("/tmp/users", 0755), 0);
    // Belongs to the superuser itself; it is refused for its parent, whose owner could rename it
    // and put another in its place.
    ASSERT_EQ(::mkdir("/tmp/users/empty", 0755), 0);
    ASSERT_EQ(::chown("/tmp/users", kOtherUid, kOtherGid), 0);
    ASSERT_EQ(::mkdir("/tmp/open", 0755), 0);
    // Set with chmod, because mkdir takes the umask's bits away: with a umask of 022, 0757 would
    // become 0755.
    ASSERT_EQ(::chmod("/tmp/open", 0757), 0);
    ASSERT_EQ(::mkdir("/tmp/root-empty", 0700), 0);
    const std::string swap = "; a plan must lie where no other user can swap it";
    struct Case {
        std::string dir;
        std::optional<std::string> why;
    };
    const std::vector<Case> cases = {
        {"/tmp/new-plan", std::nullopt},
        {"/tmp/root-empty", std::nullopt},
        {"/tmp/users/new", "\"/tmp/users\" is owned by uid 4711, not by the superuser" + swap},
        {"/tmp/users/empty", "\"/tmp/users\" is owned by uid 4711, not by the superuser" + swap},
        {"/tmp/open/new",
         "\"/tmp/open\" can be written by other users (mode 0757) without the sticky bit" + swap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(korvimoctl::PlanDir(c.dir).unusable(), c.why);
    }
    remove_tree("/tmp/users");
    remove_tree("/tmp/open");
    ::rmdir("/tmp/root-empty");
}

TEST_F(ApplyTest, RestoreRefusesABackupAnotherUserCouldChange) {
    if (!have_other_user())
        GTEST_SKIP() << "no second uid in this namespace";
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string name = backup_of(run.out);
    Snapshot applied = snapshot();
    std::string saved = backups_dir() + "/" + name + "/files/etc/pnmconfig";
    // The content stays the same and would still match its digest; the new owner alone makes the
    // backup unusable.
    ASSERT_EQ(::chown(saved.c_str(), kOtherUid, kOtherGid), 0);
    Outcome refused = restore(name);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "korvimoctl restore: backup " + name + " cannot be used: \"" + name +
                               "/files/etc/pnmconfig\" is owned by uid 4711, not by the "
                               "superuser; restore reads only a backup that no user but the "
                               "superuser can change\n");
    EXPECT_EQ(describe(snapshot()), describe(applied));
    ASSERT_EQ(::chown(saved.c_str(), 0, 0), 0);
    // The state directory below a directory another user owns.
    ASSERT_EQ(::chown("/tmp/state", kOtherUid, kOtherGid), 0);
    Outcome swapped = restore(name);
    EXPECT_EQ(swapped.status, 1);
    const std::string why = "\"/tmp/state\" is owned by uid 4711, not by the superuser; korvimoctl "
                            "keeps its backups only where no other user can swap them\n";
    EXPECT_EQ(swapped.err, "korvimoctl restore: " + why);
    // The targets hold the planned files already, so this plan would be refused as out of date
    // too. That the state directory is named instead shows that it is checked first.
    EXPECT_EQ(apply().err, "korvimoctl apply: " + why);
    EXPECT_EQ(describe(snapshot()), describe(applied));
}

// "<PRI>TIMESTAMP korvimoctl[PID]: TEXT" with PRI 13 (user.notice): TEXT, or "" when the
// line has another form.
std::string logged_text(const std::string &line) {
    // korvimoctl's functions run in this process, so its own pid belongs in the tag. A line with
    // another pid or priority gives "", which matches no text the test expects.
    std::string tag = "korvimoctl[" + std::to_string(::getpid()) + "]: ";
    size_t at = line.find(tag);
    if (line.rfind("<13>", 0) != 0 || at == std::string::npos)
        return "";
    return line.substr(at + tag.size());
}

// The system log is the log tests' receiver at /dev/log, inside this program's private /dev.
TEST_F(ApplyTest, ApplyAndRestoreLogOneLineEachAndAFailedLogFailsNothing) {
    korvimo_test::SyslogSink &log = korvimo_test::SyslogSink::instance();
    log.clear();
    const std::string files =
        " files /tmp/conf/ccd.database /etc/pnmconfig /tmp/conf/upgrade.request";
    Outcome run = apply();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string name = backup_of(run.out);
    std::string line = log.next();
    EXPECT_EQ(logged_text(line),
              "applied plan /tmp/plan, backup " + name + ", node " + this_node() + "," + files)
        << line;
    Outcome back = restore();
    ASSERT_EQ(back.status, 0) << back.err;
    line = log.next();
    EXPECT_EQ(logged_text(line), "restored backup " + name + ", node " + this_node() + "," + files)
        << line;
    // A refusal changes nothing and logs nothing.
    write_file(kPnmConfig, "edited\n", 0640);
    EXPECT_EQ(apply().status, 1);
    EXPECT_EQ(log.next(100), "");
    // Without a system log the apply goes through all the same.
    SetUp();
    // Without this name there is nothing to send the line to. SetUp came first, because the edited
    // /etc/pnmconfig would have made the apply fail for another reason.
    ASSERT_EQ(::unlink("/dev/log"), 0);
    Outcome unlogged = apply();
    EXPECT_EQ(unlogged.status, 0) << unlogged.err;
    EXPECT_EQ(unlogged.err, "");
    EXPECT_EQ(describe(snapshot()), describe(snapshot_after(node_)));
}

TEST_F(ApplyTest, ApplyRestoreAndBackupsSayWhatTheyDidAsJson) {
    std::ostringstream out, err;
    ASSERT_EQ(korvimoctl::apply_plan(kPlanDir, kStateDir, out, err, korvimoctl::OutputForm::json),
              0)
        << err.str();
    nlohmann::json applied = nlohmann::json::parse(out.str());
    std::string name = applied["backup"];
    // The name comes from the object under test, so this comparison is about the rest: the two
    // other values and that there is no further member.
    EXPECT_EQ(applied, nlohmann::json({{"applied", kPlanDir}, {"files", 3}, {"backup", name}}));
    std::ostringstream listing, listing_err;
    ASSERT_EQ(
        korvimoctl::print_backups(kStateDir, listing, listing_err, korvimoctl::OutputForm::json),
        0);
    nlohmann::json backups = nlohmann::json::parse(listing.str());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0]["name"], name);
    EXPECT_EQ(backups[0]["complete"], true);
    EXPECT_EQ(backups[0]["node"], this_node());
    EXPECT_EQ(backups[0]["damaged"], nullptr);
    // The targets come in the manifest's order. was tells of the time before the apply, so the CCD
    // file is absent here although it is installed by now.
    EXPECT_EQ(backups[0]["targets"],
              nlohmann::json::parse(
                  R"([{"role": "ccd_file", "path": "/tmp/conf/ccd.database", "was": "absent"},
                      {"role": "pnm_config", "path": "/etc/pnmconfig", "was": "present"},
                      {"role": "request_file", "path": "/tmp/conf/upgrade.request",
                       "was": "present"}])"));
    std::ostringstream back, back_err;
    ASSERT_EQ(korvimoctl::restore_backup(std::nullopt, false, kStateDir, back, back_err,
                                         korvimoctl::OutputForm::json),
              0)
        << back_err.str();
    EXPECT_EQ(nlohmann::json::parse(back.str()),
              nlohmann::json({{"restored", name}, {"files", 3}}));
    // No backups at all: an empty array.
    remove_tree("/tmp/state/korvimo");
    std::ostringstream none, none_err;
    EXPECT_EQ(korvimoctl::print_backups(kStateDir, none, none_err, korvimoctl::OutputForm::json),
              0);
    // JSON output stays one valid value even with nothing to list, where the text form prints
    // nothing.
    EXPECT_EQ(none.str(), "[]\n");
}

} // namespace
} // namespace apply_test
