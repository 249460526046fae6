// korvimo_command.cpp: the korvimo command: root check, node name, umask, command line and
// usage, then the run with korvimo's own targets.
#include "korvimo_command.h"

#include "hads_i18n.h"
#include "hads_log.h"
#include "korvimo_errors.h"
#include "korvimo_paths.h"
#include "korvimo_process_values.h"
#include "korvimo_run.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Turns the command's words into inputs and output targets and hands them to the upgrade run,
// whose status becomes the exit status. The entry point sets the locale and catches memory running
// out. The inner run then checks the caller, fills in the node name and lets the parser add the
// rest. The parser reports a usage error through its result alone, and its caller logs the usage
// line.
constexpr int kExitFailure = 1;
// Program name, the four options of the usage line with their arguments, and the operand.
constexpr int kMinimumWords = 10;
constexpr const char *kPnmConfig = "/etc/pnmconfig";

int usage() {
    korvimo::log_usage();
    return kExitFailure;
}

// The base name of the first word, kept in the word itself (progname outlives any copy).
const char *program_name(const char *word) {
    return word + std::strlen(word) - korvimo::base_name(word).size();
}

int run(int argc, char **argv) {
    korvimo::set_progname(program_name(argc > 0 && argv[0] != nullptr ? argv[0] : "korvimo"));
    hads_setlog(progname, HADS_LOG_STDERR, 0);
    if (getuid() != 0) {
        hads_log(HADS_LOG_ERROR, "%s", _("not root\n"));
        return kExitFailure;
    }
    struct utsname host;
    if (uname(&host) != 0) {
        hads_log(HADS_LOG_ERROR, _("Unable to get nodename:  %s.\n"), std::strerror(errno));
        return kExitFailure;
    }
    umask(002);
    korvimo::CommandLine line;
    line.inputs.localnodename = host.nodename;
    if (!korvimo::parse_command_line(argc, argv, &line))
        return usage();
    return korvimo::run_upgrade(line.inputs, line.targets).status;
}

} // namespace

int run_korvimo_command(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    return korvimo::guard_memory([&] { return run(argc, argv); }, kExitFailure);
}

namespace korvimo {

bool parse_command_line(int argc, char **argv, CommandLine *line) {
    // One program name, four options with an argument each and one operand make 1 + 8 + 1 = 10. An
    // argument joined to its option, as in "-cout", counts as one word and falls short.
    if (argc < kMinimumWords)
        return false;
    const char *ccd_output = nullptr;
    const char *cdb_template = nullptr;
    const char *ccd_template = nullptr;
    const char *request_output = nullptr;
    opterr = 0;
    optind = 0; // a full restart of the parser; '+' stops at the first operand
    int option;
    while ((option = getopt(argc, argv, "+c:d:h:p:r:")) != -1) {
        switch (option) {
        case 'c':
            ccd_output = optarg;
            break;
        case 'd':
            cdb_template = optarg;
            break;
        case 'h':
            ccd_template = optarg;
            break;
        case 'p':
            // The one optional setting. It is stored at once, so *line may already be changed when
            // a later check returns false.
            line->inputs.pkg_basedir = optarg;
            break;
        case 'r':
            request_output = optarg;
            break;
        default:
            return false;
        }
    }
    if (argc - optind != 1)
        return false;
    if (ccd_output == nullptr || cdb_template == nullptr || ccd_template == nullptr ||
        request_output == nullptr)
        return false;
    line->inputs.hadfconfig = argv[optind];
    line->inputs.cdb_template = cdb_template;
    line->inputs.ccd_template = ccd_template;
    line->targets = {ccd_output, kPnmConfig, request_output};
    return true;
}

void log_usage() {
    hads_log(HADS_LOG_FATAL,
             "USAGE:  %s -c <dynamic CCD output file> -d <CDB template> -h <dynamic CCD "
             "template> -r <keyword,value output file> <hadfconfig file>\n",
             progname);
}

} // namespace korvimo
