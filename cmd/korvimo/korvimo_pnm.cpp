// korvimo_pnm.cpp: the PNM configuration (korvimo's is /etc/pnmconfig), one adapter group per
// public network of the local node, written to a private temporary file first and copied over
// the old file once complete.
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_common.h"
#include "korvimo_names.h"
#include "korvimo_places.h"
#include "korvimo_writers.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr const char *kTempTemplate = "/tmp/korvimo.pvtXXXXXX";

int fatal_to_log(const std::string &text) {
    hads_log(HADS_LOG_FATAL, "%s", text.c_str());
    return HADS_EINTERNAL;
}

int fatal_to_stderr(const std::string &text) {
    std::fputs(text.c_str(), stderr);
    return HADS_EINTERNAL;
}

// The new content: "nafo<i>\t<interface>" for each public link of the local host.
int write_groups(const UpgradeConfig *config, FILE *fp) {
    if (!config->phosts)
        return HADS_OK;
    for (const auto &host : *config->phosts) {
        if (localnodename == nullptr || host->name != localnodename)
            continue;
        for (size_t i = 0; i < host->publiclinks.size(); ++i) {
            const PublicLink &link = *host->publiclinks[i];
            if (!link.netif)
                return fatal_to_log(
                    hads::strprintf(_("physical host \"%s\" has no interface for \"%s\"\n"),
                                    host->name.c_str(), link.name.c_str()));
            std::fprintf(fp, "nafo%zu\t%s\n", i, link.netif->c_str());
        }
    }
    return HADS_OK;
}

// Copies the temporary file over the configuration at `path`; both streams are closed when it
// returns.
int copy_over(hads::FilePtr *from, hads::FilePtr *to, const char *path) {
    int c;
    while ((c = std::getc(from->get())) != EOF) {
        std::putc(c, to->get());
        if (std::ferror(to->get()) != 0)
            return fatal_to_log(hads::strprintf(_("cannot create new \"%s\"\n"), path));
    }
    bool failed = std::fclose(from->release()) != 0;
    if (!failed) {
        bool write_error = std::ferror(to->get()) != 0;
        failed = std::fclose(to->release()) != 0 || write_error;
    }
    if (failed)
        return fatal_to_stderr(_("cannot create tmp file\n"));
    return HADS_OK;
}

int write_pnm(UpgradeConfig *config, const char *path) {
    std::vector<std::string> problems = korvimo::pnm_name_problems(*config, path);
    for (const std::string &problem : problems)
        fatal_to_log(problem);
    if (!problems.empty())
        return HADS_EINTERNAL;
    int error = 0;
    std::optional<korvimo::TempFile> temp = korvimo::TempFile::create(kTempTemplate, &error);
    if (!temp)
        return fatal_to_log(
            hads::strprintf(_("cannot open tmp file:  %s\n"), std::strerror(error)));
    temp->drop_name();
    hads::FilePtr out(temp->take_stream("w+"));
    if (!out)
        return fatal_to_log(_("cannot open tmp file\n"));
    int rc = write_groups(config, out.get());
    if (rc != HADS_OK)
        return rc;
    bool write_error = std::ferror(out.get()) != 0;
    if (std::fclose(out.release()) != 0 || write_error)
        return fatal_to_stderr(_("cannot create tmp file\n"));

    hads::FilePtr from(std::fopen(temp->path().c_str(), "r"));
    if (!from)
        return fatal_to_log(_("cannot open tmp file\n"));
    hads::FilePtr to(korvimo::open_output(path, "w"));
    if (!to)
        rc = fatal_to_log(hads::strprintf(_("cannot open \"%s\"\n"), path));
    else
        rc = copy_over(&from, &to, path);

    if (from && std::fclose(from.release()) != 0)
        rc = fatal_to_stderr(_("cannot close tmp file\n"));
    if (to && std::fclose(to.release()) != 0)
        rc = fatal_to_stderr(hads::strprintf(_("cannot close \"%s\"\n"), path));
    return rc;
}

} // namespace

int write_pnmconfig(UpgradeConfig *config, const char *path) {
    if (config == nullptr || path == nullptr)
        return HADS_EINTERNAL;
    try {
        return write_pnm(config, path);
    } catch (const std::bad_alloc &) {
        korvimo::log_out_of_memory();
        return HADS_ENOMEM;
    }
}
