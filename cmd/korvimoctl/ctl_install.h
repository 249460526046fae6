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

// Makes the absolute `path` hold `image`.
// - A present image: a new file is created exclusively (never through a link) in the path's
//   directory under a temporary name, written, given the image's owner and mode, synced,
//   renamed over `path` and the directory synced. Until the rename `path` is untouched; the
//   temporary file is removed on every failure.
// - An absent image: `path` is removed (a missing one is fine) and the directory synced.
// false with *error (what failed, on which file, and the host's reason) on failure.
// *replaced is set to true once `path` itself may have changed (the rename or the removal was
// attempted), so that a caller knows what to put back.
bool install_image(const std::string &path, const FileImage &image, bool *replaced,
                   std::string *error);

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
// first). When one fails, the targets already touched get their `before` back, in reverse
// order, the same way.
InstallOutcome install_all(const std::vector<Change> &changes);

} // namespace korvimoctl

#endif // CTL_INSTALL_H
