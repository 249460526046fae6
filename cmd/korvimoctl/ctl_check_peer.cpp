// ctl_check_peer.cpp: the peer comparison of `korvimoctl check --peer`; see ctl_check_peer.h.
#include "ctl_check_peer.h"
#include "ctl_diagnostics.h"
#include "ctl_files.h"

#include "ctl_plan_dir.h"
#include "hads_config.h"
#include "hads_config_line_places.h"
#include "hads_config_owners.h"
#include "hads_i18n.h"
#include "hads_support.h"
#include "korvimo_child.h"
#include "korvimo_errors.h"
#include "korvimo_output_places.h"
#include "korvimo_quoting.h"
#include "korvimo_remote_operation.h"
#include "korvimo_temp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace korvimoctl {

namespace {

// Reports, as findings, where this node's 1.3 file and service registry differ from the peer's.
// The local file is read first, because its PRIVATELINK entries name the peer; then the peer's
// copy comes through the remote shell, and the registries follow only when that copy was read. The
// 1.3 files are split into word lists and aligned as sequences, while the registries are decoded
// by the library into flat records that are matched by service name. A step that cannot go on
// leaves a finding of its own and ends the comparison there.
constexpr const char *kPeerCheck = "peer";
constexpr const char *kPrivateTemplate = "/tmp/korvimoctl.XXXXXX";
// The peer controls what it sends: a file linked to /dev/zero is not read for ever.
constexpr size_t kPeerFileCap = 16 * 1024 * 1024;
// Printed after the file by the peer's shell, so that a file the peer's cat could not read
// (whose output is empty, and rsh's status is not the remote command's) is told from an empty
// one.
constexpr std::string_view kEndWord = "korvimoctl-peer-file-end";
// Above this many pairs of entries the comparison gives up the alignment and compares entry by
// entry from the first that differs.
constexpr size_t kAlignLimit = 4 * 1024 * 1024;

// The words of an entry as a message shows them; the findings escape their bytes when printed.
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + std::string(word);
    return text;
}

// ---- Reading both nodes' files ---------------------------------------------------------------

std::optional<std::string> read_stream(FILE *fp, size_t cap) {
    std::string text;
    // A failed read and a text beyond the cap end alike, so that a file cut short is never
    // compared as if it were whole.
    if (read_whole(fp, cap, &text) != WholeRead::read)
        return std::nullopt;
    return text;
}

std::optional<std::string> read_local_file(const std::string &path, std::string *why) {
    bool not_regular = false;
    hads::FilePtr fp(korvimo::open_local_input(path.c_str(), &not_regular));
    if (!fp) {
        *why = not_regular ? "it is not a regular file" : std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> text = read_stream(fp.get(), kPeerFileCap);
    if (!text)
        *why = "it cannot be read whole";
    return text;
}

// The peer's file through the remote shell; nullopt when the shell or the peer's cat failed.
std::optional<std::string> read_peer_file(const std::string &peer, const std::string &path) {
    // The && lets printf run only after cat has ended with status 0, so the mark tells of cat's
    // success. The format goes over quoted, with its backslashes intact, for the peer's printf to
    // turn into newlines.
    std::string remote = "/bin/cat " + korvimo::shell_quote(path) + " 2>/dev/null && printf " +
                         korvimo::shell_quote("\\n%s\\n") + " " + std::string(kEndWord);
    const std::string end_mark = "\n" + std::string(kEndWord) + "\n";
    korvimo::CommandPipe pipe(korvimo::peer_command(peer, remote, "2>/dev/null"));
    if (!pipe)
        return std::nullopt;
    // The cap is raised by the mark's 26 bytes, so that a peer file of exactly 16 MiB is still
    // accepted.
    std::optional<std::string> text = read_stream(pipe.get(), kPeerFileCap + end_mark.size());
    pipe.close();
    // The size is tested first, since the subtraction would wrap on a shorter text. Only the last
    // 26 bytes count, so the same word further up in the file does no harm. A file "A\n" arrives
    // with the mark behind it and is cut back to its own two bytes; an empty file arrives as the
    // mark alone and gives an empty text, not nullopt.
    if (!text || text->size() < end_mark.size() ||
        text->compare(text->size() - end_mark.size(), end_mark.size(), end_mark) != 0)
        return std::nullopt;
    text->resize(text->size() - end_mark.size());
    return text;
}

// ---- The registered data services --------------------------------------------------------------

std::string method_text(const HadsMethod &method) {
    return hads::strprintf("%s %d", method.path ? method.path : "-", method.timeout);
}

// A null list and a list that ends at once both give an empty text and so compare as equal.
std::string list_text(char **names) {
    std::vector<std::string> words;
    for (char **name = names; name != nullptr && *name != nullptr; ++name)
        words.emplace_back(*name);
    return joined(words);
}

// Copies everything into strings, so the record outlives the decoded service. Both nodes' records
// are built here, with the same 17 keywords in the same order; compare_fields relies on that when
// it pairs the fields by index.
ServiceFields fields_of(const HadsService &service) {
    ServiceFields record;
    record.name = service.name ? service.name : "";
    const HadsMethodSet &m = service.methods;
    record.fields = {
        {"SERVICE_STATE", std::to_string(service.state)},
        {"SERVICE_MONITORED", std::to_string(service.monitored)},
        {"SERVICE_APIVERSION", std::to_string(service.apiversion)},
        {"SERVICE_VERSION", service.version ? std::string(service.version) : "-"},
        {"SERVICE_DEPENDSON", list_text(service.dependson)},
        {"SERVICE_PKGS", list_text(service.pkgs)},
        {"SERVICE_BASEDIR", m.basedir ? std::string(m.basedir) : "-"},
    };
    const std::pair<const char *, const HadsMethod *> methods[] = {
        {"START", &m.start},         {"STOP", &m.stop},         {"ABORT", &m.abort},
        {"START_NET", &m.start_net}, {"STOP_NET", &m.stop_net}, {"ABORT_NET", &m.abort_net},
        {"FM_INIT", &m.fm_init},     {"FM_START", &m.fm_start}, {"FM_STOP", &m.fm_stop},
        {"FM_CHECK", &m.fm_check},
    };
    for (const auto &[type, method] : methods)
        record.fields.emplace_back(std::string("METHOD ") + type, method_text(*method));
    return record;
}

// The line of each SERVICE block by the service's name.
std::map<std::string, unsigned> service_lines(KvNode *tree, const hads::LinePlaces &places) {
    std::map<std::string, unsigned> lines;
    // The search goes on from block->next, past the block just handled; from block itself it could
    // find the same one for ever.
    for (KvNode *block = hads_findnextkv("SERVICE", tree); block != nullptr;
         block = hads_findnextkv("SERVICE", block->next)) {
        if (block->type != KV_BLOCK)
            continue;
        KvNode *name = hads_findnextkv("SERVICE_NAME", static_cast<KvNode *>(block->value));
        auto line = places.entry_line.find(block);
        // emplace keeps what is there: of two blocks with one name, the first one's line stays.
        if (name != nullptr && name->type == KV_VALUE && line != places.entry_line.end())
            lines.emplace(static_cast<const char *>(name->value), line->second);
    }
    return lines;
}

// The services of a registry file as the CCD writer decodes them; nullopt with *why.
std::optional<std::vector<ServiceFields>> services_of(const std::string &path, std::string *why) {
    ConfigHandle *opened = nullptr;
    hads::LinePlaces places;
    int rc = hads::open_config_with_places(path.c_str(), &opened,
                                           HADS_MODE_READONLY | HADS_MODE_NOWAIT, &places);
    hads::HandlePtr handle(opened);
    if (rc != HADS_OK) {
        *why = hads::strprintf("the library refuses it (code %d)", rc);
        return std::nullopt;
    }
    HadsService **decoded = nullptr;
    rc = hads_get_services(handle.get(), &decoded);
    // Owns the array that the loop below still walks through decoded. It is declared after the
    // handle and is therefore released before it.
    hads::ServicesPtr services(decoded);
    if (rc != HADS_OK) {
        *why = hads::strprintf("its services do not decode (code %d)", rc);
        return std::nullopt;
    }
    std::map<std::string, unsigned> lines = service_lines(handle->kvtree, places);
    std::vector<ServiceFields> records;
    for (HadsService **service = decoded; service != nullptr && *service != nullptr; ++service) {
        records.push_back(fields_of(**service));
        // A name without a line in the map gets 0, the value that operator[] inserts.
        records.back().line = lines[records.back().name];
    }
    return records;
}

// The peer's registry, copied into a private file that the library can open.
std::optional<std::vector<ServiceFields>> peer_services_of(const std::string &text,
                                                           std::string *why) {
    int error = 0;
    std::optional<korvimo::TempFile> copy = korvimo::TempFile::create(kPrivateTemplate, &error);
    if (!copy) {
        *why = system_error("cannot make a private file in /tmp", error);
        return std::nullopt;
    }
    hads::FilePtr out(copy->take_stream("w"));
    // The stream is closed, and its buffer so flushed, before services_of opens the file by its
    // path; a failed close counts like a failed write.
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() ||
        !korvimo::close_stream(&out)) {
        *why = "cannot write its private copy in /tmp";
        return std::nullopt;
    }
    return services_of(copy->path(), why);
}

// ---- Comparing ----------------------------------------------------------------------------------

void add_only_in(const EntryLine &entry, const FileSide &here, const FileSide &other,
                 Findings *findings) {
    findings->add_problem(kPeerCheck,
                          "\"" + joined(entry.words) + "\" is not in the file of " + other.label,
                          here.place, entry.line);
}

// The lengths of the longest common subsequences of every pair of suffixes.
std::vector<std::vector<unsigned>> common_lengths(const std::vector<EntryLine> &a,
                                                  const std::vector<EntryLine> &b) {
    // One row and one column more than there are entries: they stand for the empty suffixes and
    // stay 0, so the loops need no test at the edge.
    std::vector<std::vector<unsigned>> length(a.size() + 1, std::vector<unsigned>(b.size() + 1));
    // Runs from the ends towards the start, as each cell is worked out from the cells after it in
    // either list.
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            length[i][j] = a[i].words == b[j].words ? length[i + 1][j + 1] + 1
                                                    : std::max(length[i + 1][j], length[i][j + 1]);
    return length;
}

// Needs no table, but finds no common ground again after the first difference: A B C against A C
// keeps only A as common and reports B and C on one side and C on the other, where the alignment
// would report B alone.
void compare_by_position(const std::vector<EntryLine> &a, const FileSide &a_side,
                         const std::vector<EntryLine> &b, const FileSide &b_side,
                         Findings *findings) {
    size_t same = 0;
    while (same < a.size() && same < b.size() && a[same].words == b[same].words)
        ++same;
    for (size_t i = same; i < a.size(); ++i)
        add_only_in(a[i], a_side, b_side, findings);
    for (size_t j = same; j < b.size(); ++j)
        add_only_in(b[j], b_side, a_side, findings);
}

std::string field_place(const ServiceFields &service) {
    return "service " + std::string(service.name);
}

void compare_fields(const ServiceFields &a, const FileSide &a_side, const ServiceFields &b,
                    const FileSide &b_side, Findings *findings) {
    for (size_t i = 0; i < a.fields.size() && i < b.fields.size(); ++i) {
        if (a.fields[i].second == b.fields[i].second)
            continue;
        findings->add_problem(kPeerCheck,
                              field_place(a) + ": " + a.fields[i].first + " is \"" +
                                  a.fields[i].second + "\" on " + a_side.label + ", \"" +
                                  b.fields[i].second + "\" on " + b_side.label,
                              a_side.place, a.line);
    }
}

std::string names_text(const std::vector<ServiceFields> &services) {
    std::string text;
    for (const ServiceFields &service : services)
        text += (text.empty() ? "" : ", ") + std::string(service.name);
    return text;
}

// Whether check found that the remote shell to the peer fails: the peer is not asked again, as
// each try can cost the remote shell's own time-out.
bool shell_to_peer_failed(const Findings &findings, const std::string &peer) {
    // The reason is unknown here, so the message is formatted with a control byte in its place and
    // cut at that byte. For a peer b and the untranslated text, what stays is everything up to
    // "failed: ", and a finding that starts with it counts. Both texts go through _() so that they
    // follow the language in use.
    std::string with_reason =
        hads::strprintf(_("the remote shell to \"%s\" failed: %s\n"), peer.c_str(), "\x01");
    with_reason.resize(with_reason.find('\x01'));
    std::string without =
        hads::strprintf(_("the remote shell to \"%s\" failed and gave no reason\n"), peer.c_str());
    if (!without.empty() && without.back() == '\n')
        without.pop_back();
    for (const Finding &finding : findings.all())
        if (finding.message.compare(0, with_reason.size(), with_reason) == 0 ||
            finding.message == without)
            return true;
    return false;
}

// ---- The subcommand ----------------------------------------------------------------------------

// The other node that the 1.3 file's PRIVATELINK entries name (word 2), the first one found.
std::optional<std::string> peer_named_in(const std::vector<EntryLine> &entries,
                                         const std::string &node) {
    // The size is tested before word 2 is read. With node a, PRIVATELINK x a is passed over and
    // PRIVATELINK x b gives b.
    for (const EntryLine &entry : entries)
        if (entry.words.size() >= 3 && entry.words[0] == "PRIVATELINK" && entry.words[2] != node)
            return entry.words[2];
    return std::nullopt;
}

// Holds what the two comparisons share. peer_ is empty until compare_files has found the name, so
// compare_registries and peer_side may be used only after that. The result is held by reference
// and the findings by pointer: both must outlive the object.
class PeerComparison {
  public:
    PeerComparison(const CheckResult &result, Findings *findings)
        : result_(result), findings_(findings) {}
    void run();

  private:
    // True when the peer's file was read: its registry is then read too.
    bool compare_files(const std::string &hadfconfig);
    bool compare_registries();
    FileSide local_side(const std::string &path) const { return {"this node", path}; }
    FileSide peer_side(const std::string &path) const { return {peer_, peer_ + ":" + path}; }
    // The result is false so that a step can report and stop in one return statement.
    bool cannot(const std::string &text) {
        findings_->add_problem(kPeerCheck, text);
        return false;
    }

    const CheckResult &result_;
    Findings *findings_;
    std::string peer_;
};

// Settles what both steps rest on. The path must be absolute because it is used on the peer too,
// where this process's working directory means nothing.
void PeerComparison::run() {
    if (!result_.line) {
        cannot("the nodes cannot be compared: korvimo's command line is wrong");
        return;
    }
    std::optional<std::string> hadfconfig = absolute_path(result_.line->inputs.hadfconfig);
    if (!hadfconfig) {
        cannot("the nodes cannot be compared: the working directory cannot be told");
        return;
    }
    if (compare_files(*hadfconfig))
        compare_registries();
}

// The remote shell is started last: only when the local file is read, names a peer, that name does
// not look like an option and no earlier finding says that the shell to it fails.
bool PeerComparison::compare_files(const std::string &hadfconfig) {
    std::string why;
    std::optional<std::string> local = read_local_file(hadfconfig, &why);
    if (!local)
        return cannot("the nodes cannot be compared: \"" + std::string(hadfconfig) +
                      "\" cannot be read: " + why);
    std::vector<EntryLine> local_entries = entries_of(*local);
    std::optional<std::string> peer = peer_named_in(local_entries, result_.node);
    if (!peer)
        return cannot("the nodes cannot be compared: the 1.3 file names no other node than " +
                      std::string(result_.node) + " in its PRIVATELINK entries");
    // The name comes from a file and goes on to the remote shell's command, where a leading "-"
    // could be read as an option.
    if (korvimo::looks_like_option(*peer))
        return cannot("the nodes cannot be compared: the peer's name \"" + std::string(*peer) +
                      "\" begins with \"-\"");
    if (shell_to_peer_failed(*findings_, *peer))
        return cannot("the nodes are not compared: the remote shell to " + std::string(*peer) +
                      " fails");
    peer_ = *peer;
    std::optional<std::string> peer_text = read_peer_file(peer_, hadfconfig);
    if (!peer_text)
        return cannot("\"" + std::string(hadfconfig) + "\" of " + std::string(peer_) +
                      " cannot be read through the remote shell");
    compare_entries(local_entries, local_side(hadfconfig), entries_of(*peer_text),
                    peer_side(hadfconfig), findings_);
    return true;
}

// Decodes the local registry first, so that a failure on this side costs no further run of the
// remote shell.
bool PeerComparison::compare_registries() {
    const std::string path = HADS_SERVICES_FILE;
    std::string why;
    std::optional<std::vector<ServiceFields>> local = services_of(path, &why);
    if (!local)
        return cannot("the registered services cannot be compared: \"" + path + "\": " + why);
    std::optional<std::string> text = read_peer_file(peer_, path);
    if (!text)
        return cannot("\"" + path + "\" of " + std::string(peer_) +
                      " cannot be read through the remote shell");
    std::optional<std::vector<ServiceFields>> peer = peer_services_of(*text, &why);
    if (!peer)
        return cannot("the registered services cannot be compared: \"" + path + "\" of " +
                      std::string(peer_) + ": " + why);
    compare_services(*local, local_side(path), *peer, peer_side(path), findings_);
    return true;
}

} // namespace

std::vector<EntryLine> entries_of(const std::string &text) {
    std::vector<EntryLine> entries;
    std::istringstream in(text);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        EntryLine entry{{}, number};
        for (std::string word; words >> word;)
            entry.words.push_back(word);
        // The empty test must come first, since front() needs an element. Leading white space is
        // gone from the words, so an indented "#" starts a comment as well; one further along the
        // line is an ordinary word.
        if (!entry.words.empty() && entry.words.front().front() != '#')
            entries.push_back(std::move(entry));
    }
    return entries;
}

void compare_entries(const std::vector<EntryLine> &local, const FileSide &local_side,
                     const std::vector<EntryLine> &peer, const FileSide &peer_side,
                     Findings *findings) {
    // The product is the number of cells in the table: 2047 entries on each side make 4194304,
    // which is still allowed, and 2048 on each side are too many.
    if ((local.size() + 1) * (peer.size() + 1) > kAlignLimit)
        return compare_by_position(local, local_side, peer, peer_side, findings);
    std::vector<std::vector<unsigned>> length = common_lengths(local, peer);
    size_t i = 0;
    size_t j = 0;
    // Where the entries differ, the table tells which side to step without losing common entries;
    // on a tie the local side goes first. For A B here against B A there, length[1][0] and
    // length[0][1] are both 1, so the local A is reported; B matches B; then the peer's A is left
    // and is reported too.
    while (i < local.size() || j < peer.size()) {
        if (i < local.size() && j < peer.size() && local[i].words == peer[j].words) {
            ++i;
            ++j;
        } else if (j == peer.size() || (i < local.size() && length[i + 1][j] >= length[i][j + 1])) {
            add_only_in(local[i++], local_side, peer_side, findings);
        } else {
            add_only_in(peer[j++], peer_side, local_side, findings);
        }
    }
}

// Matches by name and not by position, so a service that moved is still compared with its own
// record, and the move is told by the order test at the end. Where a name occurs twice in a list,
// the first record is the one found.
void compare_services(const std::vector<ServiceFields> &local, const FileSide &local_side,
                      const std::vector<ServiceFields> &peer, const FileSide &peer_side,
                      Findings *findings) {
    auto named = [](const std::vector<ServiceFields> &services, const std::string &name) {
        return std::find_if(services.begin(), services.end(),
                            [&](const ServiceFields &s) { return s.name == name; });
    };
    // With no name twice in a list, equal sizes and every local name found at the peer mean the
    // same set, so the second loop has no need to clear the flag.
    bool same_names = local.size() == peer.size();
    for (const ServiceFields &service : local) {
        auto other = named(peer, service.name);
        if (other == peer.end()) {
            same_names = false;
            findings->add_problem(kPeerCheck,
                                  field_place(service) + " is not registered on " + peer_side.label,
                                  local_side.place, service.line);
        } else {
            compare_fields(service, local_side, *other, peer_side, findings);
        }
    }
    for (const ServiceFields &service : peer) {
        if (named(local, service.name) == local.end())
            findings->add_problem(
                kPeerCheck, field_place(service) + " is not registered on " + local_side.label,
                peer_side.place, service.line);
    }
    bool same_order =
        std::equal(local.begin(), local.end(), peer.begin(), peer.end(),
                   [](const ServiceFields &a, const ServiceFields &b) { return a.name == b.name; });
    // Told only when the names agree, as a service missing on one side has its own finding and
    // would shift the rest. The lists a, b and b, a give one finding, with no line since it
    // concerns the whole file.
    if (same_names && !same_order)
        findings->add_problem(kPeerCheck,
                              "the services are registered in another order: " + names_text(local) +
                                  " on " + local_side.label + ", " + names_text(peer) + " on " +
                                  peer_side.label,
                              local_side.place);
}

void compare_with_peer(const CheckResult &result, Findings *findings) {
    PeerComparison(result, findings).run();
}

} // namespace korvimoctl
