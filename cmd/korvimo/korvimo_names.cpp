// korvimo_names.cpp: the names a target file cannot carry; see korvimo_names.h.
#include "korvimo_names.h"

#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_process_values.h"
#include "korvimo_writers.h"

#include <algorithm>
#include <string_view>

namespace korvimo {

namespace {

// The separators of one file: each field separator by itself, and the list separator (none
// when the file has no lists).
struct Separators {
    std::string_view fields;
    // A name of this file may hold no `list` character, since a reader would split it into two
    // items.
    char list; // '\0': none
};

constexpr Separators kCcdSeparators{":", ','};
constexpr Separators kPnmSeparators{" \t\v\f\r", '\0'};
// With no separators set, only the line-end test in look_at can refuse a name, so blanks and "="
// pass.
constexpr Separators kRequestSeparators{"", '\0'};

// The name as a message shows it: control characters written as escapes.
std::string shown(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Plain char may be signed: without the conversion a byte such as 0xc3 would compare below
        // 0x20 and be escaped. As it is, bytes from 0x80 up pass unchanged, while 0x1b becomes
        // \033.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f)
            out += hads::strprintf("\\%03o", byte);
        else
            out += c;
    }
    return out;
}

// Gathers the problems of one file, each name once.
class NameCheck {
  public:
    // A std::string cannot be built from a null pointer, so a NULL path is shown as an empty name.
    NameCheck(const char *path, Separators separators)
        : path_(path != nullptr ? path : ""), separators_(separators) {}

    // Reports at most one problem per name, testing line ends, then field separators, then the
    // list separator. Under the CCD rules "a:b,c" is reported for ":" alone. An empty name passes
    // every test.
    void look_at(std::string_view name) {
        if (std::find(seen_.begin(), seen_.end(), name) != seen_.end())
            return;
        // Remembered before the tests, so a good name is not tested twice either. The copy keeps
        // the record independent of how long the caller's string lives.
        seen_.emplace_back(name);
        if (name.find_first_of("\n\r") != std::string_view::npos) {
            add(hads::strprintf(_("refusing to write \"%s\": the name \"%s\" holds a line end\n"),
                                path_.c_str(), shown(name).c_str()));
            return;
        }
        size_t field = name.find_first_of(separators_.fields);
        if (!separators_.fields.empty() && field != std::string_view::npos) {
            // The separator goes through shown() as well, so that a tab appears as \t instead of
            // as a blank gap in the message.
            add(hads::strprintf(
                _("refusing to write \"%s\": the name \"%s\" holds the field separator \"%s\"\n"),
                path_.c_str(), shown(name).c_str(), shown(name.substr(field, 1)).c_str()));
            return;
        }
        // The test for '\0' keeps a NUL inside a name from matching the "no list" mark.
        if (separators_.list != '\0' && name.find(separators_.list) != std::string_view::npos)
            add(hads::strprintf(
                _("refusing to write \"%s\": the name \"%s\" holds the list separator \"%c\"\n"),
                path_.c_str(), shown(name).c_str(), separators_.list));
    }
    // NULL means that there is no name to check; a string_view must not be built from it.
    void look_at(const char *name) {
        if (name != nullptr)
            look_at(std::string_view(name));
    }
    // Without this overload a std::string would convert equally well to a string_view and to an
    // optional, and the call would be ambiguous.
    void look_at(const std::string &name) { look_at(std::string_view(name)); }
    void look_at(const std::optional<std::string> &name) {
        if (name)
            look_at(std::string_view(*name));
    }

    // Moves the messages out, so call it once, after the last look_at.
    std::vector<std::string> problems() { return std::move(problems_); }

  private:
    void add(std::string message) { problems_.push_back(std::move(message)); }

    std::string path_;
    Separators separators_;
    std::vector<std::string> seen_;
    std::vector<std::string> problems_;
};

} // namespace

// One NameCheck serves the whole file: a link name shared by a physical and a logical host is
// reported once, where it first occurs.
std::vector<std::string> ccd_name_problems(const UpgradeConfig &config,
                                           HadsService *const *services, const char *path) {
    NameCheck check(path, kCcdSeparators);
    if (config.phosts) {
        for (const auto &host : *config.phosts) {
            check.look_at(host->name);
            for (const auto &link : host->publiclinks) {
                check.look_at(link->name);
                check.look_at(link->netif);
            }
        }
    }
    if (config.lhosts) {
        for (const auto &lhost : *config.lhosts) {
            check.look_at(lhost->name);
            for (const auto &link : lhost->publiclinks)
                check.look_at(link->name);
            if (lhost->diskset != nullptr)
                check.look_at(lhost->diskset->name);
        }
    }
    // Both the list and each dependency array end at a NULL entry, and a NULL array counts as
    // empty.
    for (HadsService *const *s = services; s != nullptr && *s != nullptr; ++s) {
        check.look_at((*s)->name);
        for (char **dependency = (*s)->dependson; dependency != nullptr && *dependency != nullptr;
             ++dependency)
            check.look_at(*dependency);
        for (const std::string &value : ccd_service_values(*s))
            check.look_at(value);
    }
    return check.problems();
}

std::vector<std::string> pnm_name_problems(const UpgradeConfig &config, const char *path) {
    NameCheck check(path, kPnmSeparators);
    // Without a local node name no host can match, and comparing a std::string with NULL would be
    // undefined, so the result is empty.
    if (config.phosts && localnodename != nullptr) {
        for (const auto &host : *config.phosts) {
            if (host->name != localnodename)
                continue;
            for (const auto &link : host->publiclinks)
                check.look_at(link->netif);
        }
    }
    return check.problems();
}

std::vector<std::string> request_name_problems(const UpgradeConfig &config, const char *path) {
    NameCheck check(path, kRequestSeparators);
    // A cluster name that is not set is skipped by the optional overload.
    check.look_at(config.clustername);
    if (config.phosts) {
        for (const auto &host : *config.phosts) {
            check.look_at(host->name);
            for (const auto &link : host->privlinks)
                check.look_at(link->netif);
        }
    }
    return check.problems();
}

} // namespace korvimo
