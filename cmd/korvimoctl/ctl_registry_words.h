// ctl_registry_words.h: what a result code of the registry means for one services subcommand,
// in the words of the line that korvimoctl prints when the subcommand fails.
//
// The line is "korvimoctl: services ACTION NAME: TEXT (code N)"; these functions give TEXT.
// Where a rule points at other services (the dependencies of an add or a switch, the services
// that depend on one being removed), TEXT names them, found with the registry's own queries on
// the handle the operation was refused on; no rule is made here.
#ifndef CTL_REGISTRY_WORDS_H
#define CTL_REGISTRY_WORDS_H

#include "hads_config.h"

#include <string>

namespace korvimoctl {

enum class ServicesAction { list, show, add, on, off, monitor, unmonitor, remove };

// The subcommand's word: "list", "show", "add", "on", "off", "monitor", "unmonitor", "remove".
const char *action_word(ServicesAction action);

// Whether the action changes the file.
bool action_changes(ServicesAction action);

// The open of the registered services file failed with code (2 lock held, 3, 4 with errno
// system_error, 5, 6, 7, 15 ...): TEXT naming the file, and for a refused content the line of
// its first fault (problem_line, when not 0).
std::string open_failure_text(ServicesAction action, const std::string &file, int code,
                              int system_error, unsigned problem_line = 0);

// What the operation's code means when the registry refused it.
struct Refusal {
    ServicesAction action;
    std::string service;
    std::string file;
    int code = 0;
    // The handle the operation was refused on (its tree as before the call); NULL when the file
    // did not exist and the operation was tried on an empty registry.
    ConfigHandle *handle = nullptr;
    // The add's record (NULL for other actions).
    const HadsService *record = nullptr;
};
std::string refusal_text(const Refusal &refusal);

// The change was made in the handle's tree, but writing the file back failed (code 17);
// system_error is errno after the close, 0 when unknown.
std::string write_failure_text(const std::string &file, int system_error);

} // namespace korvimoctl

#endif // CTL_REGISTRY_WORDS_H
