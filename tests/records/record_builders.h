// record_builders.h: what the record tests share: service records built by hand with the C
// allocator (as the library's users build them), trees parsed from text, and text renderings of
// records that compare as strings (trees: tree_text.h).
#ifndef KORVIMO_RECORD_BUILDERS_H
#define KORVIMO_RECORD_BUILDERS_H

#include "hads_config.h"
#include "hads_config_private.h"
#include "test_support.h"
#include "tree_text.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace records_test {

// The ten method slots in their order: METHOD_TYPE word and member.
struct Slot {
    const char *word;
    HadsMethod HadsMethodSet::*member;
};
extern const Slot kSlots[10];

struct MethodFields {
    int slot; // index into kSlots
    std::string path;
    int timeout = 0;
};

// A service record described in C++; nullopt stands for a NULL member.
struct ServiceFields {
    std::optional<std::string> name = "svc";
    int state = 1;
    int monitored = 0;
    int apiversion = 1;
    std::optional<std::string> version;
    std::optional<std::vector<std::string>> dependson;
    std::optional<std::vector<std::string>> pkgs;
    std::optional<std::string> basedir;
    std::vector<MethodFields> methods = {{0, "/opt/svc/start"}, {1, "/opt/svc/stop"}};
};

// A record allocated with calloc/strdup, to be released by hads_freeservice.
HadsService *make_service(const ServiceFields &fields);
// A configuration of such records (services NULL for an empty list).
HadsConfig *make_config(const std::vector<ServiceFields> &fields_list);

// The tree of a text (hads_parseconfig on a memory stream, then hads_setcount); fails the test
// when the text does not parse to the end.
KvNode *parse(const std::string &text);

// "name=svc state=1 ..." with every member; NULL-terminated lists up to their first NULL.
std::string describe(const HadsService &service);
std::string describe(HadsService *const *services);
using korvimo_test::tree_statements_text;

using korvimo_test::log_debug_to_stderr;

} // namespace records_test

#endif // KORVIMO_RECORD_BUILDERS_H
