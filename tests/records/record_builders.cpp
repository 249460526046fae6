// record_builders.cpp: hand-built records, parsed trees and renderings for the record tests.
#include "record_builders.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace records_test {

// Turns C++ descriptions of services into C records, and records back into text that tests can
// compare as strings. The builders allocate with calloc and strdup and rely on zeroed memory for
// NULL members and list terminators; the describe functions walk the same structures up to those
// terminators. Both directions share this table: MethodFields::slot indexes it, so 0 is START and
// 1 is STOP, and rendered methods follow its order.
const Slot kSlots[10] = {
    {"START", &HadsMethodSet::start},       {"STOP", &HadsMethodSet::stop},
    {"ABORT", &HadsMethodSet::abort},       {"START_NET", &HadsMethodSet::start_net},
    {"STOP_NET", &HadsMethodSet::stop_net}, {"ABORT_NET", &HadsMethodSet::abort_net},
    {"FM_INIT", &HadsMethodSet::fm_init},   {"FM_START", &HadsMethodSet::fm_start},
    {"FM_STOP", &HadsMethodSet::fm_stop},   {"FM_CHECK", &HadsMethodSet::fm_check},
};

namespace {

// Keeps nullopt and "" apart: the first becomes NULL, the second an allocated empty string.
char *copy(const std::optional<std::string> &text) {
    return text ? strdup(text->c_str()) : nullptr;
}

char **copy_names(const std::optional<std::vector<std::string>> &names) {
    if (!names)
        return nullptr;
    // The extra zeroed element is the terminator: two names take three pointers, and an empty list
    // becomes an array holding just NULL, which is distinct from the NULL returned for nullopt.
    auto array = static_cast<char **>(std::calloc(names->size() + 1, sizeof(char *)));
    for (size_t i = 0; i < names->size(); ++i)
        array[i] = strdup((*names)[i].c_str());
    return array;
}

std::string text_or_dash(const char *text) {
    return text ? std::string(text) : "-";
}

// NULL gives "-", an empty array "[]", and the names a and b "[a,b]".
std::string names_text(char *const *names) {
    if (names == nullptr)
        return "-";
    std::string text = "[";
    for (char *const *name = names; *name != nullptr; ++name)
        text += (name == names ? "" : ",") + std::string(*name);
    return text + "]";
}

} // namespace

HadsService *make_service(const ServiceFields &fields) {
    // Zeroed memory matters here: method slots not named in the fields keep a NULL path and
    // timeout 0, which describe leaves out.
    auto service = static_cast<HadsService *>(std::calloc(1, sizeof(HadsService)));
    service->name = copy(fields.name);
    service->state = fields.state;
    service->monitored = fields.monitored;
    service->apiversion = fields.apiversion;
    service->version = copy(fields.version);
    service->dependson = copy_names(fields.dependson);
    service->pkgs = copy_names(fields.pkgs);
    service->methods.basedir = copy(fields.basedir);
    for (const MethodFields &method : fields.methods) {
        // The index is used unchecked, so it must lie between 0 and 9.
        HadsMethod &slot = service->methods.*kSlots[method.slot].member;
        slot.path = strdup(method.path.c_str());
        slot.timeout = method.timeout;
    }
    return service;
}

HadsConfig *make_config(const std::vector<ServiceFields> &fields_list) {
    auto config = static_cast<HadsConfig *>(std::calloc(1, sizeof(HadsConfig)));
    // Without services the array pointer stays NULL, instead of pointing to an array with just a
    // terminator.
    if (fields_list.empty())
        return config;
    config->services =
        static_cast<HadsService **>(std::calloc(fields_list.size() + 1, sizeof(HadsService *)));
    for (size_t i = 0; i < fields_list.size(); ++i)
        config->services[i] = make_service(fields_list[i]);
    return config;
}

KvNode *parse(const std::string &text) {
    korvimo_test::ReadTree read = korvimo_test::read_tree(text);
    // The check does not stop the function: after a failed parse, whatever tree was read is still
    // passed on.
    EXPECT_EQ(read.status, 1) << text;
    // Ownership leaves the smart pointer here, so the caller has to take charge of the returned
    // tree.
    return hads_setcount(read.tree.release());
}

std::string describe(const HadsService &service) {
    std::string text =
        "name=" + text_or_dash(service.name) + " state=" + std::to_string(service.state) +
        " monitored=" + std::to_string(service.monitored) +
        " api=" + std::to_string(service.apiversion) + " version=" + text_or_dash(service.version) +
        " deps=" + names_text(service.dependson) + " pkgs=" + names_text(service.pkgs) +
        " basedir=" + text_or_dash(service.methods.basedir);
    for (const Slot &slot : kSlots) {
        const HadsMethod &method = service.methods.*slot.member;
        // A timeout without a path is still shown: START with a NULL path and timeout 30 renders
        // as "START=-:30".
        if (method.path != nullptr || method.timeout != 0)
            text += " " + std::string(slot.word) + "=" + text_or_dash(method.path) + ":" +
                    std::to_string(method.timeout);
    }
    return text;
}

std::string describe(HadsService *const *services) {
    // A missing array reads "(none)", while an array with no entries gives an empty string, so the
    // two do not compare equal.
    if (services == nullptr)
        return "(none)";
    std::string text;
    for (HadsService *const *service = services; *service != nullptr; ++service)
        text += describe(**service) + "\n";
    return text;
}

} // namespace records_test
