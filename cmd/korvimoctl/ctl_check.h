// ctl_check.h: `korvimoctl check`: every check the upgrade run would make, each one run even
// after another failed, with korvimo's own code and words, writing nothing.
#ifndef CTL_CHECK_H
#define CTL_CHECK_H

#include "ctl_findings.h"
#include "korvimo_command.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvimoctl {

// Where plan wants the three files. Called at most once, when the writers are about to run
// and nothing found so far stands in the way of the upgrade; returns the targets, or nullopt
// after adding the problem to *findings (the writers then write to private files, as for
// check).
using PlannedTargets = std::function<std::optional<korvimo::RunTargets>(
    const korvimo::CommandLine &line, Findings *findings)>;

struct CheckResult {
    Findings findings;
    std::optional<korvimo::CommandLine> line; // korvimo's command line, when it was good
    std::string node;                         // the local node's name
    bool planned = false;                     // the writers wrote to the planned targets
    bool memory_ran_out = false;              // a message said so, at any level
};

// Runs the checks on korvimo's options and operand (`words`, without a program name), as the
// superuser: the caller, the command line, both templates, the 1.3 file (syntax and schema,
// with the line of the problem), the base directory, the local node's commands
// (ctl_node_commands.h), the conversion (the peer's files
// included), the registered data services file (syntax, schema, records; a stored checksum
// that does not match is a warning), the places of the three outputs, the three writers (the
// CCD template's marker lines, the PNM configuration, the request file) and each node's
// Ethernet address. The writers write to `planned` targets when given and called, else to
// private temporary files in /tmp; every temporary file is gone when this returns. Every
// message logged meanwhile becomes a finding (level 4 and 5 problems, level 3 warnings but for
// the run's warning that the remote shell to the peer failed, in the shell's own words, which
// is a problem; the library's debug reasons of a refused file problems with their lines) and
// none reaches standard error. When memory ran out meanwhile (a message of any level carried the
// host's text for it), what else was found may be only its echo: std::bad_alloc is thrown.
CheckResult run_checks(const std::vector<std::string> &words, const PlannedTargets &planned);

// Runs a subcommand's body: memory running out, or any other failure thrown, is reported on
// standard error with the subcommand's name and gives status 1 instead of ending the process.
int run_guarded(const std::string &subcommand, const std::function<int()> &body);

// A subcommand that takes korvimo's options and operand (-h is one of them, so only --help
// asks for help); they are left in the subcommand's remaining words.
CLI::App *add_upgrade_subcommand(CLI::App &app, const std::string &name,
                                 const std::string &description);

// Throws UnknownWord (ctl_usage.h) when a word left to korvimo by such a subcommand is an option
// that neither the subcommand nor korvimo knows: a usage error of korvimoctl, not a finding.
void refuse_unknown_korvimo_option(const CLI::App &sub);

} // namespace korvimoctl

#endif // CTL_CHECK_H
