// korvimo_names.h: names and values of the model (and of the registered data services) that a
// target file cannot carry because they hold one of its separators or a line end.
#ifndef KORVIMO_NAMES_H
#define KORVIMO_NAMES_H

#include "hads_config.h"
#include "korvimo_model.h"

#include <string>
#include <vector>

namespace korvimo {

// Each function returns one message per distinct name that the file at `path` would carry
// and that holds a line end or a separator of that file, looked up in the catalogue and ending
// with a newline, in the order the model and the list give them; empty when every name can be
// written. The message names the file and the name (control characters shown as \n, \t or
// \ooo). Nothing is written; each writer calls its check before it opens its target, and
// `korvimoctl check` can call them on the model it built.

// The dynamic CCD file: fields are separated by ":", list items by ",", entries by line ends.
// Looks at the names of the physical and logical hosts, their public links' names and
// interfaces, the disksets, and of each service of `services` (NULL-terminated, may be NULL)
// what its entries carry: its name, its dependencies and the values of ccd_service_values.
std::vector<std::string> ccd_name_problems(const UpgradeConfig &config,
                                           HadsService *const *services, const char *path);

// The PNM configuration: fields are separated by white space. Looks at the interfaces of the
// local node's public links (localnodename).
std::vector<std::string> pnm_name_problems(const UpgradeConfig &config, const char *path);

// The request file: one keyword=value a line. Looks at the cluster name, the node names and
// their private links' interfaces for line ends.
std::vector<std::string> request_name_problems(const UpgradeConfig &config, const char *path);

} // namespace korvimo

#endif // KORVIMO_NAMES_H
