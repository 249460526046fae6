// ctl_command_line.cpp: korvimoctl's command line: the subcommands, --version and the exit
// status of a usage error.
#include "ctl_commands.h"
#include "ctl_usage.h"

#include <clocale>
#include <iostream>

namespace korvimoctl {

namespace {

// Builds the CLI11 command line, lets the parse run the chosen subcommand through its callback,
// and returns the status that the callback left. The subcommands share one status variable, so it
// has to outlive the parse.
void add_version_flag(CLI::App &app) {
    app.set_version_flag("--version", std::string("korvimoctl ") + KORVIMO_VERSION);
}

} // namespace

int run_korvimoctl(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    CLI::App app{"Check, plan, apply and roll back the upgrade of a cluster node from release "
                 "1.3\nto release 2.2, and manage the registered data services.",
                 "korvimoctl"};
    // Before the subcommands, which take their formatter from their parent.
    app.formatter(usage_formatter());
    add_version_flag(app);
    app.require_subcommand(1);
    int status = kExitOk;
    add_check_command(app, &status);
    add_plan_command(app, &status);
    add_services_command(app, &status);
    add_apply_command(app, &status);
    add_restore_command(app, &status);
    add_backups_command(app, &status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // --help and --version end the parse with status 0.
        if (error.get_exit_code() == 0)
            return app.exit(error);
        return explain_usage_error(app, error, std::cerr);
    }
    return status;
}

} // namespace korvimoctl
