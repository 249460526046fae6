// korvimo_pnm.cpp: the PNM configuration (korvimo's is /etc/pnmconfig), one adapter group per
// public network of the local node, written to a private temporary file first and copied over
// the old file once complete.
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_errors.h"
#include "korvimo_names.h"
#include "korvimo_output_places.h"
#include "korvimo_process_values.h"
#include "korvimo_temp_file.h"
#include "korvimo_writers.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char *kTempTemplate = "/tmp/korvimo.pvtXXXXXX";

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
                return korvimo::log_failure(
                    HADS_EINTERNAL,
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
            return korvimo::log_failure(HADS_EINTERNAL,
                                        hads::strprintf(_("cannot create new \"%s\"\n"), path));
    }
    // The temporary file's stream is only read: its close alone counts.
    bool failed = std::fclose(from->release()) != 0;
    if (!failed)
        failed = !korvimo::close_stream(to);
    if (failed)
        return korvimo::print_failure(HADS_EINTERNAL, _("cannot create tmp file\n"));
    return HADS_OK;
}

int write_pnm(UpgradeConfig *config, const char *path) {
    std::vector<std::string> problems = korvimo::pnm_name_problems(*config, path);
    for (const std::string &problem : problems)
        korvimo::log_failure(HADS_EINTERNAL, problem);
    if (!problems.empty())
        return HADS_EINTERNAL;
    int error = 0;
    std::optional<korvimo::TempFile> temp = korvimo::TempFile::create(kTempTemplate, &error);
    if (!temp)
        return korvimo::log_failure(
            HADS_EINTERNAL,
            hads::strprintf(_("cannot open tmp file:  %s\n"), std::strerror(error)));
    temp->drop_name();
    hads::FilePtr out(temp->take_stream("w+"));
    if (!out)
        return korvimo::log_failure(HADS_EINTERNAL, _("cannot open tmp file\n"));
    int rc = write_groups(config, out.get());
    if (rc != HADS_OK)
        return rc;
    if (!korvimo::close_stream(&out))
        return korvimo::print_failure(HADS_EINTERNAL, _("cannot create tmp file\n"));

    hads::FilePtr from(std::fopen(temp->path().c_str(), "r"));
    if (!from)
        return korvimo::log_failure(HADS_EINTERNAL, _("cannot open tmp file\n"));
    hads::FilePtr to(korvimo::open_output(path, "w"));
    if (!to)
        rc = korvimo::log_failure(HADS_EINTERNAL, hads::strprintf(_("cannot open \"%s\"\n"), path));
    else
        rc = copy_over(&from, &to, path);

    if (from && std::fclose(from.release()) != 0)
        rc = korvimo::print_failure(HADS_EINTERNAL, _("cannot close tmp file\n"));
    if (to && std::fclose(to.release()) != 0)
        rc = korvimo::print_failure(HADS_EINTERNAL,
                                    hads::strprintf(_("cannot close \"%s\"\n"), path));
    return rc;
}

} // namespace

int write_pnmconfig(UpgradeConfig *config, const char *path) {
    if (config == nullptr || path == nullptr)
        return HADS_EINTERNAL;
    return korvimo::guard_memory([&] { return write_pnm(config, path); });
}
