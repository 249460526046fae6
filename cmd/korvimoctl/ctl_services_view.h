// ctl_services_view.h: how `korvimoctl services list` and `services show` print the registered
// services: as text for the administrator, or as JSON for programs.
//
// list, text: one line per service in file order, five columns separated by blanks and padded
// to line up: name, "on" or "off", "monitored" or "unmonitored", the version, the installed
// product the service belongs to; "-" stands for a missing version or product.
// list, JSON: an array of {"name", "state": "on"|"off", "monitored": bool,
// "version": string|null, "product": string|null}.
// show, text: one "field: value" line per field of the record, then one line per method given,
// in the fixed slot order, with its full path (a relative path joined to the base directory)
// and its timeout.
// show, JSON: {"name", "state", "monitored", "apiversion", "version", "dependson": [...],
// "pkgs": [...], "basedir": string|null, "product": string|null, "methods": [{"type",
// "path", "full_path", "timeout": number|null}...]}.
// A text in JSON output is a string, or {"hex": ...} of its bytes when it is not UTF-8 (the
// rule of ctl_json.h).
#ifndef CTL_SERVICES_VIEW_H
#define CTL_SERVICES_VIEW_H

#include "hads_config.h"
#include "hads_config_open_services.h"

#include <string>

namespace korvimoctl {

// The name of the installed product whose service this is (hads_getproduct), "" when it is
// none, "(unnamed product)" for a product without a name.
std::string product_of_service(const char *service);

// rows: the services as hads::open_config_with_rows gives them, in file order.
std::string services_list_text(const hads::ServiceRows &rows);
std::string services_list_json(const hads::ServiceRows &rows);

std::string service_show_text(const HadsService &service);
std::string service_show_json(const HadsService &service);

} // namespace korvimoctl

#endif // CTL_SERVICES_VIEW_H
