// hads_config_free.cpp: release routines of decoded service records. They accept NULL, and
// records built by hand with the C allocator, since every member is released with free.
#include "hads_config.h"
#include "hads_config_private.h"
#include "hads_config_records.h"

#include <cstdlib>

extern "C" void hads_freemethods(HadsMethodSet *methods) {
    if (methods == nullptr)
        return;
    std::free(methods->basedir);
    methods->basedir = nullptr;
    for (const auto &slot : hads::records::method_slots) {
        HadsMethod &method = methods->*slot.member;
        std::free(method.path);
        method.path = nullptr;
    }
}

extern "C" void hads_freeservice(HadsService *service) {
    if (service == nullptr)
        return;
    std::free(service->name);
    std::free(service->version);
    hads::free_words(service->dependson);
    hads::free_words(service->pkgs);
    hads_freemethods(&service->methods);
    std::free(service);
}

extern "C" void hads_freeservices(HadsService **services) {
    if (services == nullptr)
        return;
    for (HadsService **service = services; *service != nullptr; ++service)
        hads_freeservice(*service);
    std::free(services);
}

extern "C" void hads_freeconfig(HadsConfig *config) {
    if (config == nullptr)
        return;
    hads_freeservices(config->services);
    std::free(config);
}
