// hads_config_records.h: what the decoder, the encoder and the release routines of service
// records and the tools' writers share: the table of the ten method slots and the
// required-methods rule.
#ifndef HADS_CONFIG_RECORDS_H
#define HADS_CONFIG_RECORDS_H

#include "hads_config.h"

#include <array>

namespace hads::records {

// One method slot: its METHOD_TYPE word as written by the encoder and its member of the set.
struct MethodSlot {
    const char *word;
    HadsMethod HadsMethodSet::*member;
};

// Every walk over the methods follows this order.
inline constexpr std::array<MethodSlot, 10> method_slots{{
    {"START", &HadsMethodSet::start},
    {"STOP", &HadsMethodSet::stop},
    {"ABORT", &HadsMethodSet::abort},
    {"START_NET", &HadsMethodSet::start_net},
    {"STOP_NET", &HadsMethodSet::stop_net},
    {"ABORT_NET", &HadsMethodSet::abort_net},
    {"FM_INIT", &HadsMethodSet::fm_init},
    {"FM_START", &HadsMethodSet::fm_start},
    {"FM_STOP", &HadsMethodSet::fm_stop},
    {"FM_CHECK", &HadsMethodSet::fm_check},
}};

// Every service needs a way to be started and a way to be stopped.
inline bool has_required_methods(const HadsMethodSet &methods) {
    return (methods.start.path != nullptr || methods.start_net.path != nullptr) &&
           (methods.stop.path != nullptr || methods.stop_net.path != nullptr);
}

} // namespace hads::records

#endif // HADS_CONFIG_RECORDS_H
