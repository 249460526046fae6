// ctl_output_places.cpp: the places of the upgrade's outputs; see ctl_output_places.h.
#include "ctl_output_places.h"

#include "hads_i18n.h"
#include "hads_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvimoctl {

std::optional<std::string> output_place_problem(const std::string &path) {
    auto cannot_open = [&](const std::string &why) {
        std::string text = hads::strprintf(_("cannot open \"%s\"\n"), path.c_str());
        text.pop_back();
        return text + ": " + why;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A link is the run's own refusal (korvimo::check_places), reported beside this.
        if (S_ISLNK(st.st_mode))
            return std::nullopt;
        if (S_ISDIR(st.st_mode))
            return cannot_open("it is a directory");
        if (access(path.c_str(), W_OK) != 0)
            return cannot_open("it is not writable");
    }
    std::string directory = directory_of(path);
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0)
        return cannot_open(
            hads::strprintf("the directory \"%s\" does not exist", directory.c_str()));
    if (!S_ISDIR(dir.st_mode))
        return cannot_open(hads::strprintf("\"%s\" is not a directory", directory.c_str()));
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        return cannot_open(
            hads::strprintf("the directory \"%s\" is not writable", directory.c_str()));
    return std::nullopt;
}

} // namespace korvimoctl
