// hads_config_tables.cpp: the keyword schema of the hadfconfig file family, a static tree of
// rules rooted at root_checklist. Row order is lookup order and the order of the messages.
#include "hads_config.h"

namespace {

// Row types: value keywords carry KV_VALUE or KV_LIST entries, block keywords KV_BLOCK ones.
constexpr int value = 1;
// In this table, block rows end with a child list and value rows end with nullptr. The
// initializers are positional, so two swapped numbers still compile.
constexpr int block = 3;
// Stands only as the second number of a row's first pair, where the other rows hold a real upper
// bound. As -1 is below every count, a plain "count > maximum" test would reject even zero
// entries, so it has to be told apart first.
constexpr int unlimited = -1;

KeywordRule service_service_name{"SERVICE_NAME", value, 1, 1, 1, 1, nullptr};
KeywordRule service_service_state{"SERVICE_STATE", value, 1, 1, 1, 1, nullptr};
KeywordRule service_service_monitored{"SERVICE_MONITORED", value, 0, 1, 1, 1, nullptr};
KeywordRule service_service_apiversion{"SERVICE_APIVERSION", value, 1, 1, 1, 1, nullptr};
KeywordRule service_service_version{"SERVICE_VERSION", value, 0, 1, 1, 1, nullptr};

// A separate row from the SERVICE_NAME directly under SERVICE: that one has 1, 1 as its first
// pair, this one 0, unlimited. The two never share a list, so the keyword's meaning depends on the
// enclosing block.
KeywordRule service_service_dependson_service_name{"SERVICE_NAME", value, 0, unlimited, 1, 1,
                                                   nullptr};
// The row keeps only a pointer to this array and no length, so the closing nullptr is the only end
// mark. New rows go before it.
KeywordRule *list_service_service_dependson[] = {&service_service_dependson_service_name, nullptr};
KeywordRule service_service_dependson{"SERVICE_DEPENDSON",           block, 0, 1, 0, 0,
                                      list_service_service_dependson};

KeywordRule service_service_pkgs_pkg_name{"PKG_NAME", value, 0, unlimited, 1, 1, nullptr};
KeywordRule *list_service_service_pkgs[] = {&service_service_pkgs_pkg_name, nullptr};
KeywordRule service_service_pkgs{"SERVICE_PKGS", block, 0, 1, 0, 0, list_service_service_pkgs};

KeywordRule service_service_methods_service_method_method_type{"METHOD_TYPE", value, 1, 1, 1, 1,
                                                               nullptr};
KeywordRule service_service_methods_service_method_method_path{"METHOD_PATH", value, 1, 1, 1, 1,
                                                               nullptr};
// The only row of SERVICE_METHOD whose first number is 0; type and path both have 1.
KeywordRule service_service_methods_service_method_method_to{"METHOD_TIMEOUT", value, 0, 1, 1, 1,
                                                             nullptr};
KeywordRule *list_service_service_methods_service_method[] = {
    &service_service_methods_service_method_method_type,
    &service_service_methods_service_method_method_path,
    &service_service_methods_service_method_method_to, nullptr};

// Listed beside SERVICE_METHOD, not inside it, so one base directory stands next to up to ten
// methods.
KeywordRule service_service_methods_service_basedir{"SERVICE_BASEDIR", value, 0, 1, 1, 1, nullptr};
KeywordRule service_service_methods_service_method{
    "SERVICE_METHOD", block, 1, 10, 0, 0, list_service_service_methods_service_method};
KeywordRule *list_service_service_methods[] = {&service_service_methods_service_basedir,
                                               &service_service_methods_service_method, nullptr};
KeywordRule service_service_methods{"SERVICE_METHODS",           block, 1, 1, 0, 0,
                                    list_service_service_methods};

// A rule takes effect only through a list: one defined above but not added here is unreachable
// from the root.
KeywordRule *list_service[] = {
    &service_service_name,       &service_service_state,   &service_service_monitored,
    &service_service_apiversion, &service_service_version, &service_service_dependson,
    &service_service_pkgs,       &service_service_methods, nullptr};

KeywordRule begin{"BEGIN", value, 0, 1, 0, 0, nullptr};
KeywordRule cksum{"CKSUM", value, 0, 1, 1, 1, nullptr};
KeywordRule service{"SERVICE", block, 0, unlimited, 0, 0, list_service};
KeywordRule disksetname{"DISKSETNAME", value, 0, 2, 2, 2, nullptr};
KeywordRule hostname{"HOSTNAME", value, 0, 4, 4, 4, nullptr};
// The two pairs are independent: here the first goes up to 4 while the second is 3, 3, whereas
// HOSTNAME has 4 in both.
KeywordRule privatelink{"PRIVATELINK", value, 0, 4, 3, 3, nullptr};
KeywordRule pathprefix{"PATHPREFIX", value, 0, 2, 2, 2, nullptr};
// This row and MONITORED_SERVICES are the only ones whose second pair is a real range, 1 to 2.
KeywordRule services{"SERVICES", value, 0, 1, 1, 2, nullptr};
KeywordRule monitored_services{"MONITORED_SERVICES", value, 0, 1, 1, 2, nullptr};
KeywordRule disk_probe_interval{"DISK_PROBE_INTERVAL", value, 0, 1, 1, 1, nullptr};
KeywordRule syslog{"SYSLOG", value, 0, 1, 1, 1, nullptr};
KeywordRule clustername{"CLUSTERNAME", value, 0, 1, 1, 1, nullptr};
KeywordRule end{"END", value, 0, 1, 0, 0, nullptr};

} // namespace

KeywordRule *list_root_checklist[] = {&begin,
                                      &cksum,
                                      &service,
                                      &disksetname,
                                      &hostname,
                                      &privatelink,
                                      &pathprefix,
                                      &services,
                                      &monitored_services,
                                      &disk_probe_interval,
                                      &syslog,
                                      &clustername,
                                      &end,
                                      nullptr};

// Defined outside the unnamed namespace, so other sources can link to it and reach the private
// rows through its pointers, for example SERVICE, SERVICE_METHODS, SERVICE_METHOD, METHOD_TYPE.
KeywordRule root_checklist{"", block, 0, 0, 0, 0, list_root_checklist};
