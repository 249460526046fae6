// korvimo_process_values.cpp: the process-wide values of a run; see korvimo_process_values.h.
#include "korvimo_process_values.h"

#include <string>

const char *progname = nullptr;
const char *localnodename = nullptr;
const char *pkg_basedir = nullptr;

namespace korvimo {

void set_progname(const char *name) {
    progname = name;
}

void set_run_values(std::string_view nodename, const std::optional<std::string> &basedir) {
    static std::string node_copy;
    static std::optional<std::string> basedir_copy;
    // Copied first, so that memory running out leaves the old values as they were.
    std::string node(nodename);
    std::optional<std::string> base = basedir;
    node_copy.swap(node);
    basedir_copy.swap(base);
    localnodename = node_copy.c_str();
    pkg_basedir = basedir_copy ? basedir_copy->c_str() : nullptr;
}

} // namespace korvimo
