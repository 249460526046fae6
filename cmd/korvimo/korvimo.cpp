// korvimo.cpp: the driver: command line, input preparation and the run sequence.
#include "korvimo.h"

#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_common.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr int kExitFailure = 1;
// Program name, the four options of the usage line with their arguments, and the operand.
constexpr int kMinimumWords = 10;
constexpr const char *kCopyTemplate = "/tmp/korvimo.XXXXXX";

struct Options {
    const char *ccd_output = nullptr;
    const char *cdb_template = nullptr;
    const char *ccd_template = nullptr;
    const char *request_output = nullptr;
    const char *hadfconfig = nullptr;
};

int fatal(const std::string &text) {
    hads_log(HADS_LOG_FATAL, "%s", text.c_str());
    return kExitFailure;
}

int usage() {
    hads_log(HADS_LOG_FATAL,
             "USAGE:  %s -c <dynamic CCD output file> -d <CDB template> -h <dynamic CCD "
             "template> -r <keyword,value output file> <hadfconfig file>\n",
             progname);
    return kExitFailure;
}

const char *base_name(const char *word) {
    const char *slash = std::strrchr(word, '/');
    return slash != nullptr ? slash + 1 : word;
}

// Leaves the options in *options; false on a usage error.
bool parse_command_line(int argc, char **argv, Options *options) {
    if (argc < kMinimumWords)
        return false;
    pkg_basedir = nullptr;
    opterr = 0;
    optind = 0; // a full restart of the parser; '+' stops at the first operand
    int option;
    while ((option = getopt(argc, argv, "+c:d:h:p:r:")) != -1) {
        switch (option) {
        case 'c':
            options->ccd_output = optarg;
            break;
        case 'd':
            options->cdb_template = optarg;
            break;
        case 'h':
            options->ccd_template = optarg;
            break;
        case 'p':
            pkg_basedir = optarg;
            break;
        case 'r':
            options->request_output = optarg;
            break;
        default:
            return false;
        }
    }
    if (argc - optind != 1)
        return false;
    options->hadfconfig = argv[optind];
    return options->ccd_output != nullptr && options->cdb_template != nullptr &&
           options->ccd_template != nullptr && options->request_output != nullptr;
}

bool templates_readable(const Options &options) {
    for (const char *path : {options.cdb_template, options.ccd_template}) {
        if (access(path, R_OK) != 0) {
            fatal(hads::strprintf(_("cannot read template file:  \"%s\"\n"), path));
            return false;
        }
    }
    return true;
}

// The 1.3 file ends no entry at its line ends; the copy has ";" before every newline so that
// each line is one entry of the keyword grammar. nullopt after a logged failure.
std::optional<korvimo::TempFile> copy_with_terminators(const char *hadfconfig) {
    int error = 0;
    std::optional<korvimo::TempFile> temp = korvimo::TempFile::create(kCopyTemplate, &error);
    if (!temp) {
        fatal(hads::strprintf(_("cannot open tmp file:  %s\n"), std::strerror(error)));
        return std::nullopt;
    }
    hads::FilePtr out(temp->take_stream("w+"));
    if (!out) {
        fatal(_("cannot open tmp file\n"));
        return std::nullopt;
    }
    hads::FilePtr in(std::fopen(hadfconfig, "r"));
    if (!in) {
        fatal(hads::strprintf(_("cannot open \"%s\"\n"), hadfconfig));
        return std::nullopt;
    }
    int c;
    while ((c = std::getc(in.get())) != EOF) {
        if (c == '\n')
            std::putc(';', out.get());
        std::putc(c, out.get());
        if (std::ferror(out.get()) != 0) {
            fatal(_("cannot create tmp file\n"));
            return std::nullopt;
        }
    }
    // getc ends at a read error as at the end of the file: a copy cut short there would be
    // converted as if it were the whole configuration.
    bool failed = std::ferror(in.get()) != 0;
    failed = std::fclose(in.release()) != 0 || failed;
    failed = std::fclose(out.release()) != 0 || failed;
    if (failed) {
        fatal(_("cannot create tmp file\n"));
        return std::nullopt;
    }
    return temp;
}

struct HandleCloser {
    void operator()(ConfigHandle *handle) const { hads_closeconfig(handle); }
};
using HandlePtr = std::unique_ptr<ConfigHandle, HandleCloser>;

bool base_directory_exists() {
    if (pkg_basedir == nullptr) {
        fatal(_("no package base directory given (option -p)\n"));
        return false;
    }
    hads::DirPtr dir(opendir(pkg_basedir));
    if (!dir) {
        fatal(hads::strprintf(_("the directory, \"%s\", does not exist!\n"), pkg_basedir));
        return false;
    }
    return true;
}

int write_outputs(UpgradeConfig *config, const Options &options) {
    if (write_ccdfile(config, options.ccd_template, options.ccd_output) != HADS_OK)
        return fatal(_("unable to create the CCD database\n"));
    if (write_pnmconfig(config) != HADS_OK)
        return fatal(_("unable to create the PNM configuration\n"));
    if (write_requestfile(config, options.request_output) != HADS_OK)
        return fatal(hads::strprintf(_("unable to create \"%s\"\n"), options.request_output));
    return 0;
}

int run_sequence(korvimo::TempFile &copy, const Options &options) {
    ConfigHandle *opened = nullptr;
    int rc = hads_openconfig(copy.path().c_str(), &opened, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
    HandlePtr handle(opened);
    if (rc != HADS_OK)
        return fatal(hads::strprintf(_("cannot open \"%s\"\n"), options.hadfconfig));
    hads_log(HADS_LOG_DEBUG, _("main():\n    \"%s\" opened as a HA1.3 configuration file\n\n"),
             options.hadfconfig);
    copy.remove();
    if (!base_directory_exists())
        return kExitFailure;
    auto config = std::make_unique<UpgradeConfig>();
    if (convrt_1_x_to_2_2(handle.get(), config.get(), options.cdb_template) != HADS_OK)
        return fatal(hads::strprintf(_("an unrecoverable error occured while parsing \"%s\"\n"),
                                     options.hadfconfig));
    handle.reset();
    return write_outputs(config.get(), options);
}

int run(int argc, char **argv) {
    progname = base_name(argc > 0 && argv[0] != nullptr ? argv[0] : "korvimo");
    hads_setlog(progname, HADS_LOG_STDERR, 0);
    if (getuid() != 0) {
        hads_log(HADS_LOG_ERROR, "%s", _("not root\n"));
        return kExitFailure;
    }
    static struct utsname host;
    if (uname(&host) != 0) {
        hads_log(HADS_LOG_ERROR, _("Unable to get nodename:  %s.\n"), std::strerror(errno));
        return kExitFailure;
    }
    localnodename = host.nodename;
    umask(002);
    Options options;
    if (!parse_command_line(argc, argv, &options))
        return usage();
    if (!templates_readable(options))
        return kExitFailure;
    std::optional<korvimo::TempFile> copy = copy_with_terminators(options.hadfconfig);
    if (!copy)
        return kExitFailure;
    return run_sequence(*copy, options);
}

} // namespace

int korvimo_main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        korvimo::log_out_of_memory();
        return kExitFailure;
    }
}
