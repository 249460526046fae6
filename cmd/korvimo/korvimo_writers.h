// korvimo_writers.h: the three files of the upgrade, each written from the model to the target
// its caller names, and the Ethernet address lookup the request file needs.
#ifndef KORVIMO_WRITERS_H
#define KORVIMO_WRITERS_H

#include "korvimo_model.h"

#include "hads_config.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Results: 0 written, 3 out of memory, 19 (or the library's code) on failure; all logged.
// A writer that fails leaves its target as far as it got (the PNM writer's target is left as
// it was unless the copy over it failed part-way); no temporary file stays.

// The dynamic CCD file at output_path, from the template at template_path and the registered
// data services; sets config->pdbapps for the request file.
int write_ccdfile(UpgradeConfig *config, const char *template_path, const char *output_path);
// Where the CCD writer's copy of a template would stop with a failure (result 19, without a
// message): at a line without a token (marker empty), or at a marker line whose block the end
// of the template cuts short (marker: its word). line: the 1-based line of the template, read
// from the stream's position, where the writer reads it. nullopt when the copy would reach
// the end of the template. Reads the stream only.
struct CcdTemplateStop {
    unsigned line;
    std::string marker;
};
std::optional<CcdTemplateStop> find_ccd_template_stop(FILE *tmpl);
// What the CCD entries of a registered data service carry besides its name and its
// dependencies: for a known service its package directory, its package suffix and its
// methods' file names; for any other its base directory and method paths.
std::vector<std::string> ccd_service_values(const HadsService *service);

// The PNM configuration at `path` (korvimo: "/etc/pnmconfig"), built in a private temporary
// file first.
int write_pnmconfig(UpgradeConfig *config, const char *path);
// The keyword=value request file at `path`.
int write_requestfile(UpgradeConfig *config, const char *path);

// The Ethernet address of `host` from the ARP table after pinging it, as "%x:%x:%x:%x:%x:%x";
// 0, or 19 with `address` empty.
int findetheraddr(const char *host, std::string *address);

#endif // KORVIMO_WRITERS_H
