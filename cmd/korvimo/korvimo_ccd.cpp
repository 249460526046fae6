// korvimo_ccd.cpp: the dynamic CCD file: the template copied line by line, with the entries of
// the logical hosts and of the registered data services written after each marker block, and
// the data-service mask of the request file.
#include "hads_config.h"
#include "hads_config_owners.h"
#include "hads_config_records.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_errors.h"
#include "korvimo_line_reading.h"
#include "korvimo_names.h"
#include "korvimo_output_places.h"
#include "korvimo_paths.h"
#include "korvimo_process_values.h"
#include "korvimo_writers.h"

#include <array>
#include <cstring>

namespace {

constexpr size_t kTemplateLineBuffer = 1024;
// Joined values were built in a 1024-byte buffer; the 2.2 tools read no longer ones.
constexpr size_t kJoinedValueMax = 1023;

// ---- Registered data services ----------------------------------------------------------------

// The registered services of a decoded array, in its order.
std::vector<HadsService *> services_of(const hads::ServicesPtr &list) {
    std::vector<HadsService *> all;
    for (HadsService **s = list.get(); s != nullptr && *s != nullptr; ++s)
        all.push_back(*s);
    return all;
}

int obtain_services(hads::ServicesPtr *services) {
    // The library would wait for ever on a FIFO and read a device without end.
    if (korvimo::exists_but_not_a_file(HADS_SERVICES_FILE)) {
        korvimo::log_failure(HADS_EINTERNAL, korvimo::not_a_regular_file(HADS_SERVICES_FILE));
        return korvimo::log_failure(HADS_EINTERNAL, _("can't get at data services\n"),
                                    HADS_LOG_WARNING);
    }
    ConfigHandle *opened = nullptr;
    int rc = hads_openconfig(HADS_SERVICES_FILE, &opened, HADS_MODE_READONLY);
    hads::HandlePtr handle(opened);
    if (rc != HADS_OK)
        return korvimo::log_failure(rc, _("can't get at data services\n"), HADS_LOG_WARNING);
    HadsService **list = nullptr;
    rc = hads_get_services(handle.get(), &list);
    services->reset(list);
    if (rc != HADS_OK)
        return korvimo::log_failure(rc, _("can't get data services\n"), HADS_LOG_WARNING);
    return HADS_OK;
}

// ---- Known data services -----------------------------------------------------------------

struct KnownService {
    const char *name;
    const char *package_word; // NULL: the service's name
    bool suffix_from_package;
    uint32_t pdbapps_bit;
};

constexpr KnownService kKnownServices[] = {
    {"nfs", "hadf", false, 0},           {"dns", "kalvora", true, 0x2000},
    {"informix", nullptr, true, 0x800},  {"nscommty", nullptr, true, 0},
    {"nsldap", nullptr, true, 0},        {"nsnews", "kalvora", true, 0x2000},
    {"nsmail", "kalvora", true, 0x2000}, {"nshttp", "kalvora", true, 0x2000},
    {"oracle", nullptr, true, 0x400},    {"sap", nullptr, true, 0},
    {"ziv", nullptr, true, 0},           {"sybase", nullptr, true, 0x1000},
    {"tivoli", nullptr, true, 0},
};

constexpr uint32_t kPdbappsBase = 0xa0;
constexpr size_t kPackagePrefixLength = 6;

const KnownService *known_service(const char *name) {
    for (const KnownService &known : kKnownServices) {
        if (name != nullptr && std::strcmp(known.name, name) == 0)
            return &known;
    }
    return nullptr;
}

// The method slots are the library's, in its order; the 2.2 files give each a default timeout.
using hads::records::method_slots;
constexpr std::array<int, method_slots.size()> kDefaultTimeouts = {60, 60, 15, 60, 60,
                                                                   15, 60, 60, 60, 60};

const HadsMethod &method_of(const HadsService *service, size_t slot) {
    return service->methods.*(method_slots[slot].member);
}

int timeout_or_default(const HadsMethod &method, size_t slot) {
    return method.timeout != 0 ? method.timeout : kDefaultTimeouts[slot];
}

std::string package_directory(const HadsService *service) {
    return hads::strprintf("%sopt/QELWcluster/ha/%s", pkg_basedir != nullptr ? pkg_basedir : "",
                           service->name);
}

// The second non-empty component of a slash-separated path.
std::optional<std::string> method_file_name(std::string_view path) {
    int found = 0;
    for (std::string &component : korvimo::path_components(path)) {
        if (!component.empty() && ++found == 2)
            return std::move(component);
    }
    return std::nullopt;
}

int too_long(const char *owner) {
    return korvimo::log_failure(
        HADS_EINTERNAL,
        hads::strprintf(_("the entry for \"%s\" is longer than 1023 characters\n"), owner));
}

// ---- The writer ---------------------------------------------------------------------------

struct MethodGroup {
    const char *prefix;
    size_t first;
    size_t last;
};

class CcdWriter {
  public:
    CcdWriter(UpgradeConfig *config, std::vector<HadsService *> services, FILE *tmpl, FILE *out)
        : config_(config), services_(std::move(services)), tmpl_(tmpl), out_(out) {}

    // Every public link that the entries reach by network number exists, and every logical
    // host has a master.
    bool model_complete() const;
    void number_links();
    int copy_template();
    static std::optional<CcdTemplateStop> template_stop(FILE *tmpl);
    void set_pdbapps();

  private:
    using Entries = int (CcdWriter::*)();
    struct Marker {
        const char *word;
        Entries entries; // NULL: a DS_QEL entry line of the template
    };
    static const Marker kMarkers[];

    size_t public_networks() const;
    std::vector<LogHost *> lhosts() const;
    int copy_marker_block(const std::string &marker, Entries entries);
    void copy_ds_qel_line(const std::string &line, size_t token_end);
    // Writes template text or an entry. The line before an entry is ended first: a template
    // whose last line (or a piece of a long line) has no line end would have the entry glued to
    // it; a template only copied stays as it is.
    void put(std::string_view text) {
        if (text.empty())
            return;
        if (writing_entries_ && line_open_)
            std::fputc('\n', out_);
        std::fwrite(text.data(), 1, text.size(), out_);
        line_open_ = text.back() != '\n';
    }

    int logip_entries();
    int loghost_entries();
    int loghost_ds_entries();
    int loghost_cm_entries();
    int loghost_mstate_entries();
    int ds_qel_entries();
    int ds_state_entries();
    int ds_info_entries();
    int ds_method_path_entries() { return method_path_entries({"DS_METHOD_PATH", 0, 2}); }
    int ds_nm_path_entries() { return method_path_entries({"DS_NM_PATH", 3, 5}); }
    int ds_fm_path_entries() { return method_path_entries({"DS_FM_PATH", 6, 9}); }
    int ds_depsvc_list_entries();
    int ds_pkg_list_entries();
    int method_path_entries(const MethodGroup &group);
    int method_field(const HadsService *service, const KnownService *known, size_t slot,
                     std::string *field);

    UpgradeConfig *config_;
    std::vector<HadsService *> services_;
    FILE *tmpl_;
    FILE *out_;
    bool writing_entries_ = false;
    bool line_open_ = false; // what was written last does not end with a newline
};

const CcdWriter::Marker CcdWriter::kMarkers[] = {
    {"LOGIP_fmt", &CcdWriter::logip_entries},
    {"LOGHOST_fmt", &CcdWriter::loghost_entries},
    {"LOGHOST_DS_fmt", &CcdWriter::loghost_ds_entries},
    {"LOGHOST_CM_fmt", &CcdWriter::loghost_cm_entries},
    {"LOGHOST_MSTATE_fmt", &CcdWriter::loghost_mstate_entries},
    {"DS_QEL_fmt", &CcdWriter::ds_qel_entries},
    {"DS_QEL", nullptr},
    {"DS_STATE_fmt", &CcdWriter::ds_state_entries},
    {"DS_INFO_fmt", &CcdWriter::ds_info_entries},
    {"DS_METHOD_PATH_fmt", &CcdWriter::ds_method_path_entries},
    {"DS_NM_PATH_fmt", &CcdWriter::ds_nm_path_entries},
    {"DS_FM_PATH_fmt", &CcdWriter::ds_fm_path_entries},
    {"DS_DEPSVC_LIST_fmt", &CcdWriter::ds_depsvc_list_entries},
    {"DS_PKG_LIST_fmt", &CcdWriter::ds_pkg_list_entries},
};

// The hosts that can master a logical host, other than its default master.
std::vector<PhysHost *> other_hosts(const LogHost *lhost) {
    std::vector<PhysHost *> others;
    if (lhost->phosts == nullptr)
        return others;
    for (auto &host : *lhost->phosts) {
        if (lhost->master == nullptr || host->name != lhost->master->name)
            others.push_back(host.get());
    }
    return others;
}

size_t CcdWriter::public_networks() const {
    if (!config_->phosts || config_->phosts->empty())
        return 0;
    return config_->phosts->front()->publiclinks.size();
}

std::vector<LogHost *> CcdWriter::lhosts() const {
    std::vector<LogHost *> all;
    if (config_->lhosts) {
        for (auto &lhost : *config_->lhosts)
            all.push_back(lhost.get());
    }
    return all;
}

bool CcdWriter::model_complete() const {
    size_t networks = public_networks();
    for (const LogHost *lhost : lhosts()) {
        if (lhost->master == nullptr || lhost->publiclinks.size() < networks ||
            lhost->master->publiclinks.size() < networks)
            return false;
        for (const PhysHost *other : other_hosts(lhost)) {
            if (other->publiclinks.size() < networks)
                return false;
        }
    }
    return true;
}

void CcdWriter::number_links() {
    uint32_t counter = 0;
    for (size_t k = 0; k < public_networks(); ++k) {
        for (LogHost *lhost : lhosts()) {
            counter += static_cast<uint32_t>(other_hosts(lhost).size());
            if (lhost->master->publiclinks[k]->name == lhost->name)
                counter = lhost->ordinal;
            lhost->publiclinks[k]->lognum = counter;
        }
    }
}

void CcdWriter::set_pdbapps() {
    uint32_t mask = kPdbappsBase;
    for (const HadsService *service : services_) {
        if (const KnownService *known = known_service(service->name))
            mask |= known->pdbapps_bit;
    }
    config_->pdbapps = mask;
}

// The end of the first token: the text up to the first ":" after any leading ":", or the end
// of the line as a C string. {begin, end}; begin == end when the line has no token.
std::pair<size_t, size_t> first_token(std::string_view line) {
    line = korvimo::up_to_nul(line);
    size_t begin = line.find_first_not_of(':');
    if (begin == std::string_view::npos)
        return {line.size(), line.size()};
    size_t end = line.find(':', begin);
    return {begin, end == std::string_view::npos ? line.size() : end};
}

int CcdWriter::copy_template() {
    while (std::optional<std::string> line = korvimo::read_line(tmpl_, kTemplateLineBuffer)) {
        auto [begin, end] = first_token(*line);
        if (begin == end)
            return HADS_EINTERNAL;
        std::string_view token = std::string_view(*line).substr(begin, end - begin);
        const Marker *marker = nullptr;
        for (const Marker &m : kMarkers) {
            if (token == m.word) {
                marker = &m;
                break;
            }
        }
        int rc = HADS_OK;
        if (marker == nullptr)
            put(*line);
        else if (marker->entries == nullptr)
            copy_ds_qel_line(*line, end);
        else
            rc = copy_marker_block(*line, marker->entries);
        if (rc != HADS_OK)
            return rc;
    }
    return HADS_OK;
}

std::optional<CcdTemplateStop> CcdWriter::template_stop(FILE *tmpl) {
    unsigned next_line = 1;
    unsigned line_number = 0;
    // Pieces of a long line belong to the line they come from.
    auto read = [&]() {
        std::optional<std::string> piece = korvimo::read_line(tmpl, kTemplateLineBuffer);
        if (piece) {
            line_number = next_line;
            if (!piece->empty() && piece->back() == '\n')
                ++next_line;
        }
        return piece;
    };
    while (std::optional<std::string> line = read()) {
        auto [begin, end] = first_token(*line);
        if (begin == end)
            return CcdTemplateStop{line_number, ""};
        std::string_view token = std::string_view(*line).substr(begin, end - begin);
        for (const Marker &m : kMarkers) {
            if (token != m.word)
                continue;
            unsigned marker_line = line_number;
            for (int i = 0; m.entries != nullptr && i < 2; ++i) {
                if (!read())
                    return CcdTemplateStop{marker_line, m.word};
            }
            break;
        }
    }
    return std::nullopt;
}

int CcdWriter::copy_marker_block(const std::string &marker, Entries entries) {
    put(marker);
    for (int i = 0; i < 2; ++i) {
        std::optional<std::string> line = korvimo::read_line(tmpl_, kTemplateLineBuffer);
        if (!line)
            return HADS_EINTERNAL;
        put(*line);
    }
    writing_entries_ = true;
    int rc = (this->*entries)();
    writing_entries_ = false;
    return rc;
}

// The template's own DS_QEL line for nfs gives way to the generated one; any other stays. A
// line without a second token names no service and is copied.
void CcdWriter::copy_ds_qel_line(const std::string &line, size_t token_end) {
    std::string_view rest = korvimo::up_to_nul(line).substr(token_end);
    auto [begin, end] = first_token(rest);
    if (begin != end && rest.substr(begin, end - begin) == "nfs")
        return;
    put(line);
}

// ---- Logical-host entries --------------------------------------------------------------------

int missing_interface(const PhysHost *host, const PublicLink *link) {
    return korvimo::log_failure(
        HADS_EINTERNAL, hads::strprintf(_("physical host \"%s\" has no interface for \"%s\"\n"),
                                        host->name.c_str(), link->name.c_str()));
}

int CcdWriter::logip_entries() {
    for (size_t k = 0; k < public_networks(); ++k) {
        for (LogHost *lhost : lhosts()) {
            std::vector<PhysHost *> others = other_hosts(lhost);
            std::string line = "LOGIP:" + lhost->master->name + ",";
            for (PhysHost *other : others)
                line += other->name + ":";
            std::string interfaces;
            std::vector<PhysHost *> hosts = others;
            hosts.insert(hosts.begin(), lhost->master);
            for (PhysHost *host : hosts) {
                const PublicLink *link = host->publiclinks[k].get();
                if (!link->netif)
                    return missing_interface(host, link);
                if (host != lhost->master)
                    interfaces += ",";
                interfaces += *link->netif;
            }
            if (interfaces.size() > kJoinedValueMax)
                return too_long(lhost->name.c_str());
            const PublicLink *own = lhost->publiclinks[k].get();
            line += interfaces + ":" + own->name + ":" + std::to_string(own->lognum) + "\n";
            put(line);
        }
    }
    return HADS_OK;
}

int CcdWriter::loghost_entries() {
    for (LogHost *lhost : lhosts()) {
        if (lhost->diskset == nullptr)
            return korvimo::log_failure(
                HADS_EINTERNAL,
                hads::strprintf(_("logical host \"%s\" has no diskset\n"), lhost->name.c_str()));
        std::string line = "LOGHOST:" + lhost->name + ":" + lhost->master->name + ",";
        for (PhysHost *other : other_hosts(lhost))
            line += other->name + ":";
        line += lhost->diskset->name + ":";
        for (size_t k = 0; k < public_networks(); ++k) {
            if (k > 0)
                line += ",";
            line += std::to_string(lhost->publiclinks[k]->lognum);
        }
        line += ":1\n";
        put(line);
    }
    return HADS_OK;
}

int CcdWriter::loghost_ds_entries() {
    for (LogHost *lhost : lhosts()) {
        for (const HadsService *service : services_)
            put("LOGHOST_DS:" + lhost->name + ":" + service->name + "\n");
    }
    return HADS_OK;
}

int CcdWriter::loghost_cm_entries() {
    for (LogHost *lhost : lhosts())
        put("LOGHOST_CM:" + lhost->name + ":" + lhost->master->name + "\n");
    return HADS_OK;
}

int CcdWriter::loghost_mstate_entries() {
    for (LogHost *lhost : lhosts())
        put("LOGHOST_MSTATE:" + lhost->name + ":1\n");
    return HADS_OK;
}

// ---- Data-service entries ------------------------------------------------------------------

int CcdWriter::ds_qel_entries() {
    for (const HadsService *service : services_) {
        const KnownService *known = known_service(service->name);
        if (known == nullptr)
            continue;
        std::string suffix;
        if (known->suffix_from_package) {
            const char *package = service->pkgs != nullptr ? service->pkgs[0] : nullptr;
            if (package == nullptr || std::strlen(package) < kPackagePrefixLength)
                return korvimo::log_failure(
                    HADS_EINTERNAL,
                    hads::strprintf(
                        _("data service \"%s\" has no package name of six characters or more\n"),
                        service->name));
            suffix = package + kPackagePrefixLength;
        }
        std::string word = known->package_word != nullptr ? known->package_word : service->name;
        std::string line =
            hads::strprintf("DS_QEL:%s:tavellar_ha.%s:1.2:QELWtv%s:/ha/%s/", service->name,
                            word.c_str(), suffix.c_str(), service->name);
        for (size_t slot = 0; slot < method_slots.size(); ++slot)
            line += ":" + std::to_string(timeout_or_default(method_of(service, slot), slot));
        put(line + "\n");
    }
    return HADS_OK;
}

int CcdWriter::ds_state_entries() {
    for (const HadsService *service : services_)
        put(hads::strprintf("DS_STATE:%s:%d\n", service->name, service->state));
    return HADS_OK;
}

int CcdWriter::ds_info_entries() {
    for (const HadsService *service : services_) {
        std::string directory;
        if (known_service(service->name) != nullptr)
            directory = package_directory(service);
        else if (service->methods.basedir != nullptr)
            directory = service->methods.basedir;
        if (directory.size() > kJoinedValueMax)
            return too_long(service->name);
        put(hads::strprintf("DS_INFO:%s:%d:1::%s\n", service->name, service->monitored,
                            directory.c_str()));
    }
    return HADS_OK;
}

// The path and timeout fields of one method: the package directory and the method's file
// name for a known service, the base directory and the path for any other. A method a known
// service does not have gets an empty path, as it does for other services.
int CcdWriter::method_field(const HadsService *service, const KnownService *known, size_t slot,
                            std::string *field) {
    const HadsMethod &method = method_of(service, slot);
    std::string path;
    int timeout = method.timeout;
    if (known != nullptr) {
        timeout = timeout_or_default(method, slot);
        if (method.path != nullptr) {
            std::optional<std::string> file = method_file_name(method.path);
            if (!file)
                return korvimo::log_failure(
                    HADS_EINTERNAL,
                    hads::strprintf(_("data service \"%s\": method path \"%s\" has no file name\n"),
                                    service->name, method.path));
            path = package_directory(service) + "/" + *file;
        }
    } else if (method.path != nullptr) {
        path = std::string(service->methods.basedir != nullptr ? service->methods.basedir : "") +
               method.path;
    }
    if (path.size() > kJoinedValueMax)
        return too_long(service->name);
    *field = path + ":" + std::to_string(timeout);
    return HADS_OK;
}

int CcdWriter::method_path_entries(const MethodGroup &group) {
    for (const HadsService *service : services_) {
        const KnownService *known = known_service(service->name);
        std::string line = std::string(group.prefix) + ":" + service->name + ":";
        for (size_t slot = group.first; slot <= group.last; ++slot) {
            std::string field;
            int rc = method_field(service, known, slot, &field);
            if (rc != HADS_OK)
                return rc;
            line += field + (slot == group.last ? "\n" : ":");
        }
        put(line);
    }
    return HADS_OK;
}

int CcdWriter::ds_depsvc_list_entries() {
    for (const HadsService *service : services_) {
        std::string joined;
        for (char **name = service->dependson; name != nullptr && *name != nullptr; ++name) {
            if (name != service->dependson)
                joined += ",";
            joined += *name;
        }
        if (joined.size() > kJoinedValueMax)
            return too_long(service->name);
        put(std::string("DS_DEPSVC_LIST:") + service->name + ":" + joined + "\n");
    }
    return HADS_OK;
}

int CcdWriter::ds_pkg_list_entries() {
    for (const HadsService *service : services_)
        put(std::string("DS_PKG_LIST:") + service->name + ":\n");
    return HADS_OK;
}

// ---- The operation ---------------------------------------------------------------------------

int write_ccd(UpgradeConfig *config, const char *template_path, const char *output_path) {
    hads::ServicesPtr services;
    int rc = obtain_services(&services);
    if (rc != HADS_OK)
        return rc;
    std::vector<std::string> problems =
        korvimo::ccd_name_problems(*config, services.get(), output_path);
    for (const std::string &problem : problems)
        korvimo::log_failure(HADS_EINTERNAL, problem);
    if (!problems.empty())
        return HADS_EINTERNAL;
    bool not_regular = false;
    hads::FilePtr tmpl(korvimo::open_local_input(template_path, &not_regular));
    if (!tmpl) {
        if (not_regular)
            return korvimo::log_failure(HADS_EINTERNAL, korvimo::not_a_regular_file(template_path));
        hads_log(HADS_LOG_FATAL, _("cannot open \"%s\"\n"), template_path);
        return HADS_EINTERNAL;
    }
    hads::FilePtr out(korvimo::open_output(output_path, "wb"));
    if (!out) {
        rc = korvimo::log_failure(HADS_EINTERNAL,
                                  hads::strprintf(_("cannot open \"%s\"\n"), output_path));
    } else {
        CcdWriter writer(config, services_of(services), tmpl.get(), out.get());
        if (!writer.model_complete()) {
            rc = korvimo::log_failure(HADS_EINTERNAL, _("the cluster model is incomplete\n"));
        } else {
            writer.number_links();
            rc = writer.copy_template();
        }
        if (rc == HADS_OK)
            writer.set_pdbapps();
    }
    if (korvimo::close_checked(
            &out, hads::strprintf(_("cannot close \"%s\" file\n"), output_path)) != HADS_OK)
        rc = HADS_EINTERNAL;
    if (korvimo::close_checked(
            &tmpl, hads::strprintf(_("cannot close \"%s\" file\n"), template_path)) != HADS_OK)
        rc = HADS_EINTERNAL;
    return rc;
}

} // namespace

std::optional<CcdTemplateStop> find_ccd_template_stop(FILE *tmpl) {
    if (tmpl == nullptr)
        return std::nullopt;
    return CcdWriter::template_stop(tmpl);
}

std::vector<std::string> ccd_service_values(const HadsService *service) {
    std::vector<std::string> values;
    if (service == nullptr)
        return values;
    const KnownService *known = known_service(service->name);
    if (known != nullptr) {
        values.push_back(package_directory(service));
        const char *package = service->pkgs != nullptr ? service->pkgs[0] : nullptr;
        if (known->suffix_from_package && package != nullptr &&
            std::strlen(package) >= kPackagePrefixLength)
            values.emplace_back(package + kPackagePrefixLength);
    } else if (service->methods.basedir != nullptr) {
        values.emplace_back(service->methods.basedir);
    }
    for (size_t slot = 0; slot < method_slots.size(); ++slot) {
        const char *path = method_of(service, slot).path;
        if (path == nullptr)
            continue;
        if (known == nullptr)
            values.emplace_back(path);
        else if (std::optional<std::string> file = method_file_name(path))
            values.push_back(*file);
    }
    return values;
}

int write_ccdfile(UpgradeConfig *config, const char *template_path, const char *output_path) {
    if (config == nullptr || template_path == nullptr || output_path == nullptr)
        return HADS_EINTERNAL;
    return korvimo::guard_memory([&] { return write_ccd(config, template_path, output_path); });
}
