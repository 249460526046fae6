// ctl_install.h: installing files over the targets all or nothing: each target is at every
// moment its old file or the whole new one, and a failure puts back what was installed.
#ifndef CTL_INSTALL_H
#define CTL_INSTALL_H

#include "ctl_files.h"

#include <string>
#include <vector>

namespace korvimoctl {

// The temporary name a new file of `path` has in the target's directory until it is renamed
// over the target: "." + base name + ".korvimoctl-" + six random letters or digits.
std::string temporary_prefix_of(const std::string &path);

// Removes what a killed install left in the directory of `path`: regular files named with
// temporary_prefix_of(path) and six more characters. Best effort; nothing else is touched.
void remove_leftover_temporaries(const std::string &path);

// One target of an all-or-nothing install: what it holds now and what it is to hold.
struct Change {
    std::string path;
    FileImage before;
    FileImage after;
};

// What install_all did.
struct InstallOutcome {
    bool installed = false;     // every change's `after` is in place
    std::string error;          // when not installed: the failure that stopped it
    bool put_back = true;       // when not installed: every target touched holds `before` again
    std::string put_back_error; // when !put_back: the target that could not be put back, why
};

// Installs each change's `after` in order (leftover temporaries of the targets removed
// first). Before any target changes, every new file and a copy of every old one are created
// exclusively (never through a link) in their target's directory under temporary names,
// written, given their owner and mode and synced; a failure then changes nothing (and memory
// running out throws std::bad_alloc, changing nothing). Each target is then renamed over (or
// removed, for an absent `after`) and its directory synced, which needs no memory; when one
// fails, the targets already touched get their `before` back, in reverse order, by a rename of
// its copy (or a removal). Unused temporary files are removed on every path.
InstallOutcome install_all(const std::vector<Change> &changes);

} // namespace korvimoctl

#endif // CTL_INSTALL_H
