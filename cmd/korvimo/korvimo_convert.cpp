// korvimo_convert.cpp: the conversion of the parsed 1.3 hadfconfig file into the 2.2 model,
// section by section: disksets, subnets, controllers, physical hosts, logical hosts, cluster.
#include "korvimo_convert.h"
#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_netif_discovery.h"
#include "korvimo_output_places.h"
#include "korvimo_process_values.h"
#include "korvimo_remote_operation.h"
#include "korvimo_scan.h"

#include <algorithm>
#include <cstring>

namespace {

using korvimo::log_failure;

// Value i of an entry: word i of a list, or the single value of a value entry; empty when the
// entry has no such value (the schema rules that out for the 1.3 file's keywords).
std::string_view value_at(const KvNode *entry, size_t i) {
    if (entry->type == KV_LIST && entry->value != nullptr) {
        char **words = static_cast<char **>(entry->value);
        // The list ends at a NULL word, so each word before i is tested first: for a list of two
        // words and i = 3 the walk returns at k = 2 and words[3] is never read.
        for (size_t k = 0; k < i; ++k) {
            if (words[k] == nullptr)
                return {};
        }
        // The view points into the entry's own text; a caller that keeps the value copies it into
        // a std::string.
        return words[i] != nullptr ? std::string_view(words[i]) : std::string_view();
    }
    if (entry->type == KV_VALUE && i == 0 && entry->value != nullptr)
        return static_cast<const char *>(entry->value);
    return {};
}

// The top-level entries of one keyword, in file order.
std::vector<KvNode *> entries_of(ConfigHandle *handle, const char *key) {
    std::vector<KvNode *> found;
    // findnextkv tests the entry it is given as well, so the search goes on from e->next; from e
    // it would find the same entry for ever.
    for (KvNode *e = findnextkv(key, handle->kvtree); e != nullptr; e = findnextkv(key, e->next))
        found.push_back(e);
    return found;
}

// The host returned stays owned by config->phosts. An empty name matches no host once both have
// been named, so an entry without the wanted value is passed over.
PhysHost *phost_named(UpgradeConfig *config, std::string_view name) {
    if (!config->phosts)
        return nullptr;
    for (auto &host : *config->phosts) {
        if (host->name == name)
            return host.get();
    }
    return nullptr;
}

// The first HOSTNAME entry whose value `position` names a physical host.
KvNode *hostname_entry_naming_phost(ConfigHandle *handle, UpgradeConfig *config, size_t position) {
    for (KvNode *entry : entries_of(handle, "HOSTNAME")) {
        if (phost_named(config, value_at(entry, position)) != nullptr)
            return entry;
    }
    return nullptr;
}

// ---- Physical hosts -------------------------------------------------------------------------

constexpr int kBadFile = HADS_ECONFIG;

// kBadFile is for contents of the 1.3 file that do not fit together; phosts_internal_error is for
// a section called out of order or entries that should have been there.
int bad_phosts_file() {
    return log_failure(kBadFile, _("add_phosts:  bad HA1.3 hadfconfig file\n"));
}
int phosts_internal_error() {
    return log_failure(HADS_EINTERNAL, _("add_phosts:  internal error\n"));
}

// Gives the node its name and private links from the PRIVATELINK entries; node 1 skips the
// entries of node 0.
int add_privlinks(const std::vector<KvNode *> &privatelinks, const PhysHost *node0,
                  PhysHost *node) {
    // Value 0 is the interface, value 1 the node and value 2 the link's host name. With entries
    // for A, B, A, B, node 0 becomes A and takes the first and third; node 1 skips those and
    // becomes B with the other two.
    for (KvNode *entry : privatelinks) {
        std::string_view node_name = value_at(entry, 1);
        if (node0 != nullptr && node_name == node0->name)
            continue;
        // The first entry that gets this far names the node; from then on only entries with that
        // name add links to it.
        if (node->name.empty())
            node->name = std::string(node_name);
        else if (node_name != node->name)
            continue;
        if (node->privlinks.size() >= 2)
            return bad_phosts_file();
        auto link = std::make_unique<PrivLink>();
        link->name = std::string(value_at(entry, 2));
        link->netif = std::string(value_at(entry, 0));
        node->privlinks.push_back(std::move(link));
    }
    // Still empty when no entry was left for this node, as when every entry names node 0.
    if (node->name.empty())
        return bad_phosts_file();
    return HADS_OK;
}

// The node's position among the HOSTNAME values: 0 or 2; -1 when no entry names it.
int hostname_position(const std::vector<KvNode *> &hostnames, const std::string &name) {
    // A HOSTNAME entry holds two pairs, each a physical host name and the logical host name that
    // goes with it, so a node can stand only at 0 or 2. The first entry that names it decides.
    for (KvNode *entry : hostnames) {
        if (value_at(entry, 0) == name)
            return 0;
        if (value_at(entry, 2) == name)
            return 2;
    }
    return -1;
}

int add_node_links(ConfigHandle *handle, UpgradeConfig *config, PhysHost *node, int position) {
    ValuesRowList rows;
    // The node is handed over only when it is not the local one; while localnodename is NULL,
    // neither node counts as local. The name must be set by now, which add_privlinks has done.
    bool local = localnodename != nullptr && node->name == localnodename;
    int rc = ha_getnetifsfromfiles(rows.address(), local ? nullptr : node);
    if (rc != HADS_OK)
        return rc;
    // The rows let add_publiclinks find the interface of each link; the list lives until this
    // function returns, so they are valid throughout the call.
    return add_publiclinks(handle, config, position, rows.get(), &node->publiclinks);
}

int build_node(ConfigHandle *handle, UpgradeConfig *config, PhysHost *node0, PhysHost *node) {
    KvNode *first = findnextkv("PRIVATELINK", handle->kvtree);
    if (first == nullptr || first->count != 4)
        return phosts_internal_error();
    // This comes before the HOSTNAME lookup because it gives the node the name that
    // hostname_position searches for.
    int rc = add_privlinks(entries_of(handle, "PRIVATELINK"), node0, node);
    if (rc != HADS_OK)
        return rc;
    std::vector<KvNode *> hostnames = entries_of(handle, "HOSTNAME");
    if (hostnames.empty())
        return phosts_internal_error();
    // The position serves twice: it shows that the node is known to the HOSTNAME entries, and it
    // is the column from which its public link names are read.
    int position = hostname_position(hostnames, node->name);
    if (position < 0)
        return bad_phosts_file();
    return add_node_links(handle, config, node, position);
}

// Both links of a pair (one per node, same interface) share a private controller.
int pair_privlinks(UpgradeConfig *config) {
    RefArray<PhysHost> &hosts = *config->phosts;
    if (!config->netctlrs)
        return phosts_internal_error();
    RefArray<NetCtlr> &ctlrs = *config->netctlrs;
    size_t paired = 0;
    for (auto &link0 : hosts[0]->privlinks) {
        PrivLink *partner = nullptr;
        // A link that already has a controller belongs to an earlier pair and is passed over. If
        // node 0 has interfaces a, b and node 1 has b, a, the a links share controller 0 and the b
        // links controller 1.
        for (auto &link1 : hosts[1]->privlinks) {
            if (link1->netif == link0->netif && link1->netctlr == nullptr) {
                partner = link1.get();
                break;
            }
        }
        if (partner == nullptr)
            return bad_phosts_file();
        // Private links use the controllers from index 0, public links those from index 2. Both
        // nodes have passed add_publiclinks by now, which requires three controllers, and a node
        // has at most two private links, so the NULL case does not arise in add_phosts.
        NetCtlr *ctlr = paired < ctlrs.size() ? ctlrs[paired].get() : nullptr;
        link0->netctlr = ctlr;
        partner->netctlr = ctlr;
        ++paired;
    }
    return HADS_OK;
}

// A CDB template line "KEY WORD a.b.c.d" (hexadecimal numbers): the key and the address as
// "%x.%x.%x.%x".
std::optional<std::pair<std::string, std::string>> cdb_address_line(const std::string &line) {
    korvimo::LineScanner scan(line);
    std::optional<std::string_view> key = scan.word();
    // The second word has to be there but its text is not used. "K W cc.1.2.3" gives the key K and
    // the address "cc.1.2.3"; what follows the fourth number is not looked at.
    if (!key || !scan.word())
        return std::nullopt;
    uint32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !scan.literal('.'))
            return std::nullopt;
        std::optional<uint32_t> number = scan.hex();
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    // Printing with %x normalises the numbers: lower case and no leading zeros, so the value 10 is
    // written "a".
    return std::make_pair(std::string(*key), hads::strprintf("%x.%x.%x.%x", numbers[0], numbers[1],
                                                             numbers[2], numbers[3]));
}

// The field of the model that a CDB template key names, or NULL.
std::optional<std::string> *cdb_field_for(UpgradeConfig *config, const std::string &key) {
    RefArray<PhysHost> &hosts = *config->phosts;
    // The numbers in a key are positions in the model: "cluster.node.1.phost.0" is the first
    // private link of the second host. Node order is therefore the order in which the PRIVATELINK
    // entries first name the nodes, and a position the model does not have matches nothing.
    for (size_t k = 0; k < hosts.size(); ++k) {
        if (key == hads::strprintf("cluster.node.%zu.hahost", k))
            return &hosts[k]->hahostaddr;
        for (size_t l = 0; l < hosts[k]->privlinks.size(); ++l) {
            if (key == hads::strprintf("cluster.node.%zu.phost.%zu", k, l))
                return &hosts[k]->privlinks[l]->addr;
        }
    }
    return nullptr;
}

// One HA host address per node and one per private link: six for a complete cluster.
constexpr int kCdbAddresses = 6;

int read_cdb_addresses(UpgradeConfig *config, const char *cdb_template) {
    hads::FilePtr fp(cdb_template != nullptr ? korvimo::open_local_input(cdb_template, nullptr)
                                             : nullptr);
    if (!fp)
        return log_failure(HADS_EINTERNAL, _("cannot configure mediators\n"));
    int found = 0;
    // Only lines whose key names a field count towards the six. Reaching the end of the file
    // earlier is no failure: the fields that were not named keep the state they had.
    while (found < kCdbAddresses) {
        // A line of more than 1023 bytes arrives in pieces, and each piece is then tried as a line
        // of its own.
        std::optional<std::string> line = korvimo::read_line(fp.get(), 1024);
        if (!line)
            break;
        auto address = cdb_address_line(*line);
        if (!address)
            continue;
        if (std::optional<std::string> *field = cdb_field_for(config, address->first)) {
            *field = address->second;
            ++found;
        }
    }
    // The stream is released first so that the result of fclose can be checked here without the
    // owner closing it a second time.
    if (std::fclose(fp.release()) != 0)
        return korvimo::print_failure(HADS_EINTERNAL, _("cannot close \"TEMPLATE.cdb\" file\n"));
    return HADS_OK;
}

// The node names and private-link host names of the PRIVATELINK entries reach rsh and ping
// as words of their own; one that begins with "-" would be taken for options there. Each is
// reported once, and before the first command runs. 0 or 6.
int refuse_option_like_names(ConfigHandle *handle) {
    std::vector<std::string_view> refused;
    for (KvNode *entry : entries_of(handle, "PRIVATELINK")) {
        // Position 0, the interface, is not tested.
        for (size_t position : {1, 2}) {
            std::string_view name = value_at(entry, position);
            // A node's name stands in the entry of each of its links, so without the search in
            // refused it would be reported once per link.
            if (!korvimo::looks_like_option(name) ||
                std::find(refused.begin(), refused.end(), name) != refused.end())
                continue;
            refused.push_back(name);
            // %s needs a terminated string, which a string_view does not promise.
            std::string text(name);
            hads_log(HADS_LOG_FATAL,
                     _("the host name \"%s\" begins with \"-\", which a command would take for "
                       "an option\n"),
                     text.c_str());
        }
    }
    return refused.empty() ? HADS_OK : kBadFile;
}

int add_phosts(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template) {
    if (handle == nullptr || config == nullptr || config->phosts)
        return phosts_internal_error();
    // Done before phosts is created, so a refused file leaves the model without that section.
    if (int rc = refuse_option_like_names(handle); rc != HADS_OK)
        return rc;
    config->phosts.emplace();
    RefArray<PhysHost> &hosts = *config->phosts;
    for (int i = 0; i < 2; ++i) {
        // The host joins the model before it is filled in, so a failure in build_node leaves a
        // partly built one behind. The caller must not use the section after an error.
        hosts.push_back(std::make_unique<PhysHost>());
        // Node 0 has to be complete first: its name is what tells node 1 which PRIVATELINK entries
        // to skip.
        int rc = build_node(handle, config, i == 0 ? nullptr : hosts[0].get(), hosts.back().get());
        if (rc != HADS_OK)
            return rc;
    }
    int rc = pair_privlinks(config);
    if (rc != HADS_OK)
        return rc;
    return read_cdb_addresses(config, cdb_template);
}

// ---- Logical hosts ---------------------------------------------------------------------------

int lhosts_internal_error() {
    return log_failure(HADS_EINTERNAL, _("add_lhosts:  internal error\n"));
}

// The first diskset that a DISKSETNAME entry ties to the logical host `name`.
HaDiskset *diskset_of(ConfigHandle *handle, UpgradeConfig *config, const std::string &name) {
    // Value 0 is the diskset and value 1 the logical host. An entry whose diskset is not in the
    // model does not end the search; config->hadisksets must exist, which add_lhosts checks.
    for (KvNode *entry : entries_of(handle, "DISKSETNAME")) {
        if (value_at(entry, 1) != name)
            continue;
        for (auto &set : *config->hadisksets) {
            if (set->setname == value_at(entry, 0))
                return set.get();
        }
    }
    return nullptr;
}

int add_lhost(ConfigHandle *handle, UpgradeConfig *config, uint32_t index) {
    // Index 0 reads values 0 and 1, index 1 values 2 and 3. For "A la B lb", index 1 gives
    // position 2: master B, name lb, ordinal 3 - 1 = 2.
    size_t position = 2 * index;
    config->lhosts->push_back(std::make_unique<LogHost>());
    LogHost *lhost = config->lhosts->back().get();
    KvNode *entry = hostname_entry_naming_phost(handle, config, position);
    if (entry == nullptr)
        return lhosts_internal_error();
    lhost->master = phost_named(config, value_at(entry, position));
    lhost->name = std::string(value_at(entry, position + 1));
    // Every logical host points at the one array in config, not at a copy, so that array must stay
    // in place as long as the logical hosts are used.
    lhost->phosts = &*config->phosts;
    lhost->ordinal = index + 1;
    if (findnextkv("DISKSETNAME", handle->kvtree) == nullptr)
        return lhosts_internal_error();
    // NULL, when no entry ties a diskset to this host, is accepted; only a file with no
    // DISKSETNAME entry at all is an error.
    lhost->diskset = diskset_of(handle, config, lhost->name);
    // Logical host names stand one place after their physical host. No rows are passed, so the
    // interfaces of these links are not looked up.
    return add_publiclinks(handle, config, static_cast<int>(position + 1), nullptr,
                           &lhost->publiclinks);
}

// The names matter as well as the number: a host with an empty name would match any HOSTNAME entry
// that lacks a value.
bool phosts_complete(const UpgradeConfig *config) {
    if (!config->phosts || config->phosts->size() != 2)
        return false;
    for (const auto &host : *config->phosts) {
        if (host == nullptr || host->name.empty())
            return false;
    }
    return true;
}

int add_lhosts(ConfigHandle *handle, UpgradeConfig *config) {
    if (handle == nullptr || config == nullptr || !phosts_complete(config) || !config->hadisksets ||
        config->lhosts)
        return lhosts_internal_error();
    std::vector<KvNode *> hostnames = entries_of(handle, "HOSTNAME");
    if (hostnames.empty())
        return lhosts_internal_error();
    // A "-" as value 3 means there is no second logical host. The entries must agree: all with "-"
    // give one logical host, none with it gives two, and a mixture is a bad file.
    bool single = value_at(hostnames.front(), 3) == "-";
    for (KvNode *entry : hostnames) {
        if ((value_at(entry, 3) == "-") != single)
            return log_failure(kBadFile, _("add_lhosts:  bad HA1.3 hadfconfig file\n"));
    }
    uint32_t count = single ? 1 : 2;
    config->lhosts.emplace();
    for (uint32_t i = 0; i < count; ++i) {
        int rc = add_lhost(handle, config, i);
        if (rc != HADS_OK)
            return rc;
    }
    return HADS_OK;
}

// ---- Public links ----------------------------------------------------------------------------

int publiclinks_internal_error() {
    return log_failure(HADS_EINTERNAL, _("add_publiclinks:  internal error\n"));
}

int add_publiclinks_to(ConfigHandle *handle, UpgradeConfig *config, int position, ValuesRow *rows,
                       RefArray<PublicLink> *links) {
    if (handle == nullptr || config == nullptr || links == nullptr || position < 0 ||
        position > 3 || !config->netctlrs)
        return publiclinks_internal_error();
    RefArray<NetCtlr> &ctlrs = *config->netctlrs;
    // The first two controllers are for the private links, so a third is the least that leaves one
    // for a public link.
    if (ctlrs.size() < 3)
        return publiclinks_internal_error();
    size_t publics = ctlrs.size() - 2;
    links->clear();
    size_t cursor = 2;
    for (KvNode *entry : entries_of(handle, "HOSTNAME")) {
        // Together with the size test at the end this demands exactly one public controller per
        // HOSTNAME entry. With 5 controllers, publics is 3: three entries take controllers 2, 3
        // and 4, a fourth fails here and two would fail below.
        if (cursor >= ctlrs.size())
            return publiclinks_internal_error();
        auto link = std::make_unique<PublicLink>();
        link->name = std::string(value_at(entry, static_cast<size_t>(position)));
        link->netctlr = ctlrs[cursor++].get();
        links->push_back(std::move(link));
    }
    // Rows are given for physical hosts only; without them netif is left untouched.
    if (rows != nullptr) {
        for (auto &link : *links)
            link->netif = ha_hostname_to_netif(link->name.c_str(), rows);
    }
    if (links->size() != publics)
        return publiclinks_internal_error();
    return HADS_OK;
}

// ---- Simple sections ------------------------------------------------------------------------

int add_hadisksets(ConfigHandle *handle, UpgradeConfig *config) {
    if (handle == nullptr || config == nullptr || config->hadisksets ||
        findnextkv("DISKSETNAME", handle->kvtree) == nullptr)
        return log_failure(HADS_EINTERNAL, _("add_hadisksets:  internal error\n"));
    config->hadisksets.emplace();
    // One set is made per entry, in file order, even when a name is repeated; diskset_of then
    // returns the first.
    for (KvNode *entry : entries_of(handle, "DISKSETNAME")) {
        auto set = std::make_unique<HaDiskset>();
        set->name = std::string(value_at(entry, 0));
        set->type = "DISKSET_TYPE_QMV";
        set->setname = set->name;
        config->hadisksets->push_back(std::move(set));
    }
    return HADS_OK;
}

int add_subnets(ConfigHandle *handle, UpgradeConfig *config) {
    KvNode *first = handle != nullptr ? findnextkv("HOSTNAME", handle->kvtree) : nullptr;
    if (config == nullptr || config->subnets || first == nullptr)
        return log_failure(HADS_EINTERNAL, _("add_subnets:  internal error\n"));
    config->subnets.emplace();
    // Two subnets for the private links and one for each public link: a count of 3 gives ids 1 to
    // 5. add_publiclinks later requires count to equal the number of HOSTNAME entries.
    for (uint32_t id = 1; id <= first->count + 2; ++id) {
        auto subnet = std::make_unique<Subnet>();
        subnet->id = id;
        subnet->protocol = "PROTOCOL_TYPE_INET_V4";
        config->subnets->push_back(std::move(subnet));
    }
    return HADS_OK;
}

int add_netctlrs(UpgradeConfig *config) {
    if (config == nullptr || !config->subnets || config->netctlrs)
        return log_failure(HADS_EINTERNAL, _("add_netctlrs:  internal error\n"));
    config->netctlrs.emplace();
    // One controller per subnet, in the same order and with the same id, so the split holds for
    // controllers too: indexes 0 and 1 private, the rest public. The subnets stay owned by config.
    for (auto &subnet : *config->subnets) {
        auto ctlr = std::make_unique<NetCtlr>();
        ctlr->id = subnet->id;
        ctlr->subnet = subnet.get();
        config->netctlrs->push_back(std::move(ctlr));
    }
    return HADS_OK;
}

int add_cluster(ConfigHandle *handle, UpgradeConfig *config) {
    if (handle == nullptr || config == nullptr || config->clustername)
        return log_failure(HADS_EINTERNAL, _("add_cluster:  internal error\n"));
    config->clustername.emplace();
    // The entry is required even when CLUSTERNAME gives the name, so the physical hosts must have
    // been added before.
    KvNode *entry = hostname_entry_naming_phost(handle, config, 0);
    if (entry == nullptr)
        return log_failure(HADS_EINTERNAL, _("add_cluster:  internal error\n"));
    // Without CLUSTERNAME the name is made from the logical hosts: "A la B lb" gives "la_lb", and
    // "A la B -" gives "la".
    if (KvNode *name = findnextkv("CLUSTERNAME", handle->kvtree))
        *config->clustername = std::string(value_at(name, 0));
    else if (value_at(entry, 3) == "-")
        *config->clustername = std::string(value_at(entry, 1));
    else
        *config->clustername =
            std::string(value_at(entry, 1)) + "_" + std::string(value_at(entry, 3));
    return HADS_OK;
}

} // namespace

// The search includes start itself and skips entries without a key; a NULL start or key gives
// NULL.
KvNode *findnextkv(const char *key, KvNode *start) {
    if (key == nullptr)
        return nullptr;
    for (KvNode *e = start; e != nullptr; e = e->next) {
        if (e->key != nullptr && std::strcmp(e->key, key) == 0)
            return e;
    }
    return nullptr;
}

// This and the wrappers below turn memory running out into a logged HADS_ENOMEM, so that callers
// have only result codes to deal with. What a section had built by then stays in config.
int add_hadisksets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config) {
    return korvimo::guard_memory([&] { return add_hadisksets(handle, config); });
}

int add_subnets_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config) {
    return korvimo::guard_memory([&] { return add_subnets(handle, config); });
}

int add_netctlrs_1_x_to_2_2(UpgradeConfig *config) {
    return korvimo::guard_memory([&] { return add_netctlrs(config); });
}

int add_phosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template) {
    return korvimo::guard_memory([&] { return add_phosts(handle, config, cdb_template); });
}

int add_lhosts_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config) {
    return korvimo::guard_memory([&] { return add_lhosts(handle, config); });
}

int add_2_2_cluster(ConfigHandle *handle, UpgradeConfig *config) {
    return korvimo::guard_memory([&] { return add_cluster(handle, config); });
}

// The physical and logical host sections call this from inside their own guard; memory running out
// here reaches them as an ordinary result code, which they pass on.
int add_publiclinks(ConfigHandle *handle, UpgradeConfig *config, int position, ValuesRow *rows,
                    RefArray<PublicLink> *links) {
    return korvimo::guard_memory(
        [&] { return add_publiclinks_to(handle, config, position, rows, links); });
}

// The order is fixed by what each section reads: controllers need the subnets, physical hosts the
// controllers, logical hosts the disksets and physical hosts, and the cluster name the physical
// hosts. The first failure skips the rest and is returned. Each section refuses to run when its
// part of config already exists, so another attempt needs a fresh config.
int convrt_1_x_to_2_2(ConfigHandle *handle, UpgradeConfig *config, const char *cdb_template) {
    int rc = add_hadisksets_1_x_to_2_2(handle, config);
    if (rc == HADS_OK)
        rc = add_subnets_1_x_to_2_2(handle, config);
    if (rc == HADS_OK)
        rc = add_netctlrs_1_x_to_2_2(config);
    if (rc == HADS_OK)
        rc = add_phosts_1_x_to_2_2(handle, config, cdb_template);
    if (rc == HADS_OK)
        rc = add_lhosts_1_x_to_2_2(handle, config);
    if (rc == HADS_OK)
        rc = add_2_2_cluster(handle, config);
    return rc;
}
