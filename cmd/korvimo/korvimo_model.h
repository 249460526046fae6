// korvimo_model.h: the 2.2 upgrade model the conversion builds and the writers read: the
// cluster's physical and logical hosts, their links, controllers, subnets and disksets.
#ifndef KORVIMO_MODEL_H
#define KORVIMO_MODEL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Every string is the model's own copy; references (raw pointers) point into the model, which
// owns its records through the arrays. An array member that is nullopt has not been made yet.

template <class T> using RefArray = std::vector<std::unique_ptr<T>>;

struct Subnet {
    uint32_t id = 0;
    std::string protocol;
};

struct NetCtlr {
    uint32_t id = 0;
    Subnet *subnet = nullptr;
};

struct HaDiskset {
    std::string name;
    std::string type;
    std::string setname;
};

struct PrivLink {
    std::string name;
    NetCtlr *netctlr = nullptr;
    std::string netif;
    std::optional<std::string> addr;
};

struct PublicLink {
    std::string name;
    NetCtlr *netctlr = nullptr;
    std::optional<std::string> netif;
    uint32_t lognum = 0;
};

struct PhysHost {
    std::string name; // empty until a PRIVATELINK entry names the node
    RefArray<PrivLink> privlinks;
    RefArray<PublicLink> publiclinks;
    std::optional<std::string> hahostaddr;
};

struct LogHost {
    std::string name;
    uint32_t ordinal = 0;
    RefArray<PublicLink> publiclinks;
    RefArray<PhysHost> *phosts = nullptr; // UpgradeConfig::phosts itself
    PhysHost *master = nullptr;
    HaDiskset *diskset = nullptr;
};

struct UpgradeConfig {
    std::optional<RefArray<PhysHost>> phosts;
    std::optional<RefArray<LogHost>> lhosts;
    std::optional<RefArray<NetCtlr>> netctlrs;
    std::optional<RefArray<Subnet>> subnets;
    std::optional<RefArray<HaDiskset>> hadisksets;
    std::optional<std::string> clustername;
    uint32_t pdbapps = 0;
};

#endif // KORVIMO_MODEL_H
