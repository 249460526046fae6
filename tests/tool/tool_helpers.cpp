// tool_helpers.cpp: see tool_helpers.h.
#include "tool_helpers.h"

#include "hads_log.h"
#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool_test {

namespace {

// Takes only "rsh -n host words". The host is recorded before the refusal check, so refused hosts
// count as asked. eval splits the joined words again, as a login shell would, and must yield
// /sbin/sh -c and a script. /etc/ in the script becomes /tmp/peer/etc/, and output lines that
// start with that path get /etc/ back: a listed /tmp/peer/etc/hostname.hme0 reads
// /etc/hostname.hme0. The exit status is that of the last sed, not of the script. The text starts
// right after the parenthesis because #! must be the first two bytes.
constexpr const char *kRshStandIn = R"(#!/bin/sh
[ "$1" = "-n" ] || exit 2
host=$2
shift 2
printf '%s\n' "$host" >>/tmp/peer/hosts
if grep -qxF -e "$host" /tmp/peer/refuse 2>/dev/null; then
    echo "permission denied" >&2
    exit 1
fi
eval "set -- $*"
[ "$1" = /sbin/sh ] && [ "$2" = -c ] || exit 2
remote=$(printf '%s' "$3" | sed 's#/etc/#/tmp/peer/etc/#g')
/bin/sh -c "$remote" | sed 's#^/tmp/peer/etc/#/etc/#'
)";

// ping HOST answers only for the names listed in /tmp/peer/reachable.
constexpr const char *kPingStandIn = R"(#!/bin/sh
[ $# -eq 1 ] || exit 2
if grep -qxF -e "$1" /tmp/peer/reachable 2>/dev/null; then
    echo "$1 is alive"
    exit 0
fi
echo "no answer from $1"
exit 1
)";

// arp -a prints /tmp/peer/arp.
constexpr const char *kArpStandIn = R"(#!/bin/sh
[ "$*" = "-a" ] || exit 2
cat /tmp/peer/arp 2>/dev/null
exit 0
)";

// Besides the commands this makes the directories under /tmp/peer, which the setters below write
// into without creating them. The mkdir results are ignored, so directories that already exist do
// no harm.
void install_stand_ins() {
    korvimo_test::lay_stand_ins({{"/usr/bin/rsh", kRshStandIn},
                                 {"/usr/sbin/ping", kPingStandIn},
                                 {"/usr/sbin/arp", kArpStandIn}});
    ::mkdir("/tmp/peer", 0755);
    ::mkdir("/tmp/peer/etc", 0755);
}

// Returns the complete list before a caller removes anything, so no file is deleted while the
// directory is being read. A directory that cannot be opened gives an empty list. The order is the
// one readdir happens to use.
std::vector<std::string> names_in(const char *directory) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory)) {
        while (dirent *entry = readdir(dir)) {
            // Copied, because the next readdir may overwrite the entry.
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

class PeerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { install_stand_ins(); }
};

// The initializer runs before main, which registers the environment without any call from a test.
// Googletest then owns the object, so it must not be deleted here. The variable itself is never
// read.
[[maybe_unused]] ::testing::Environment *const peer_environment =
    ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

} // namespace

// Starts a new peer: old files, the record of hosts asked and the refusals all go. Call it before
// refuse_peer, whose entries it would drop. The names are bare, such as "hostname.hme0", and an
// empty list leaves the peer without files.
void set_peer_hostname_files(const std::vector<std::pair<std::string, std::string>> &files) {
    for (const std::string &name : names_in("/tmp/peer/etc"))
        korvimo_test::remove_file("/tmp/peer/etc/" + name);
    korvimo_test::remove_file("/tmp/peer/hosts");
    korvimo_test::remove_file("/tmp/peer/refuse");
    for (const auto &[name, content] : files)
        korvimo_test::write_file("/tmp/peer/etc/" + name, content);
}

void set_network(const std::vector<std::string> &reachable, const std::string &arp_table) {
    std::string names;
    for (const std::string &name : reachable)
        names += name + "\n";
    korvimo_test::write_file("/tmp/peer/reachable", names);
    korvimo_test::write_file("/tmp/peer/arp", arp_table);
}

// The names already there are read back and written again with the new one, so calls add up: after
// two calls both hosts are refused.
void refuse_peer(const std::string &host) {
    std::string refused = korvimo_test::file_exists("/tmp/peer/refuse")
                              ? korvimo_test::read_file("/tmp/peer/refuse")
                              : std::string();
    korvimo_test::write_file("/tmp/peer/refuse", refused + host + "\n");
}

std::string peer_hosts_asked() {
    return korvimo_test::file_exists("/tmp/peer/hosts") ? korvimo_test::read_file("/tmp/peer/hosts")
                                                        : std::string();
}

// The name given here is the prefix that fatal, error, warning and log_lines rely on; they have to
// change together.
void log_to_stderr() {
    hads_setlog("korvimo", HADS_LOG_STDERR, 0);
}

// Two spaces follow the colon. No newline is added, here or in the two functions below, so text
// brings its own and several lines can be joined with +.
std::string fatal(const std::string &text) {
    return "korvimo:  FATAL ERROR - " + text;
}
std::string error(const std::string &text) {
    return "korvimo:  ERROR - " + text;
}
std::string warning(const std::string &text) {
    return "korvimo:  WARNING - " + text;
}

// Goes through the text line by line and keeps the newlines. From "permission denied\nkorvimo:
// ERROR - x\n" only the second line remains.
std::string log_lines(const std::string &text) {
    std::string kept;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // end is moved past the newline, or to the end of the text when the last line has none.
        // For "ab\ncd" it is 3 and then 5, so pos grows on each pass and the loop ends.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        // Searching backwards from position 0 can match only at the start, so a line with the name
        // further in is left out.
        if (line.rfind("korvimo:", 0) == 0)
            kept += line;
        pos = end;
    }
    return kept;
}

// The file is removed as soon as the open returns, also on success; only the handle stays. The
// result is empty when the open failed, so a caller has to check it before use.
hads::HandlePtr open_keyword_file(const std::string &content) {
    const std::string path = "/tmp/tool_test.cf";
    korvimo_test::write_file(path, content);
    ConfigHandle *handle = nullptr;
    int rc = hads_openconfig(path.c_str(), &handle, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The content is
    // printed with the failure.
    EXPECT_EQ(rc, 0) << content;
    korvimo_test::remove_file(path);
    // A failed open can still hand back a handle. It is closed here, so the caller never gets one
    // that is not usable.
    if (rc != 0 && handle != nullptr) {
        hads_closeconfig(handle);
        handle = nullptr;
    }
    return hads::HandlePtr(handle);
}

// Here each statement ends in a semicolon, since this text goes straight to the library and no run
// terminates it first. The second HOSTNAME line is the second public network, with its own names
// for the same four hosts.
std::string two_node_hadfconfig() {
    return "PRIVATELINK = if1 phys-a phys-a-priv1;\n"
           "PRIVATELINK = if2 phys-a phys-a-priv2;\n"
           "PRIVATELINK = if1 phys-b phys-b-priv1;\n"
           "PRIVATELINK = if2 phys-b phys-b-priv2;\n"
           "HOSTNAME = phys-a lh-a phys-b lh-b;\n"
           "HOSTNAME = phys-a-net2 lh-a-net2 phys-b-net2 lh-b-net2;\n"
           "DISKSETNAME = set-a lh-a;\n"
           "DISKSETNAME = set-b lh-b;\n";
}

void remove_local_hostname_files() {
    for (const std::string &name : names_in("/etc")) {
        // The dot is part of the prefix, so /etc/hostname itself stays.
        if (name.rfind("hostname.", 0) == 0)
            korvimo_test::remove_file("/etc/" + name);
    }
}

void set_local_hostname_files(const std::vector<std::pair<std::string, std::string>> &files) {
    remove_local_hostname_files();
    for (const auto &[name, content] : files)
        korvimo_test::write_file("/etc/" + name, content);
}

// Builds one SERVICE block per entry and replaces the whole file. An empty list writes an empty
// file, which means no registered services rather than a missing file.
void write_services_file(const std::vector<Service> &services) {
    std::string text;
    for (const Service &s : services) {
        text += "SERVICE {\n\tSERVICE_NAME = " + s.name + ";\n\tSERVICE_STATE = " + s.state +
                ";\n\tSERVICE_MONITORED = " + s.monitored + ";\n\tSERVICE_APIVERSION = 1;\n";
        // A block without entries is left out, here and for the packages below, instead of being
        // written empty.
        if (!s.dependson.empty()) {
            text += "\tSERVICE_DEPENDSON {\n";
            for (const std::string &d : s.dependson)
                text += "\t\tSERVICE_NAME = " + d + ";\n";
            text += "\t}\n";
        }
        if (!s.pkgs.empty()) {
            text += "\tSERVICE_PKGS {\n";
            for (const std::string &p : s.pkgs)
                text += "\t\tPKG_NAME = " + p + ";\n";
            text += "\t}\n";
        }
        text += "\tSERVICE_METHODS {\n";
        if (!s.basedir.empty())
            text += "\t\tSERVICE_BASEDIR = " + s.basedir + ";\n";
        for (const auto &[type, path, timeout] : s.methods) {
            text += "\t\tSERVICE_METHOD {\n\t\t\tMETHOD_TYPE = " + type +
                    ";\n\t\t\tMETHOD_PATH = " + path + ";\n";
            // With 0 the statement is missing from the file, which is not the same as a timeout of
            // 0.
            if (timeout != 0)
                text += "\t\t\tMETHOD_TIMEOUT = " + std::to_string(timeout) + ";\n";
            text += "\t\t}\n";
        }
        text += "\t}\n}\n";
    }
    korvimo_test::write_file(HADS_SERVICES_FILE, text);
}

// lhosts may be 0 to 2, because the names, physical hosts and disksets it indexes have two entries
// each. The lists are present even when empty. The config owns all objects through unique_ptr, and
// the plain pointers between them stay good only as long as it lives.
std::unique_ptr<UpgradeConfig> make_model(int networks, int lhosts) {
    auto config = std::make_unique<UpgradeConfig>();
    config->subnets.emplace();
    config->netctlrs.emplace();
    // One subnet and controller per network: the first two for the private links, the rest public.
    // With networks = 2 the ids are 1 to 4, and public network k has index k + 2 and id k + 3.
    for (int id = 1; id <= networks + 2; ++id) {
        auto subnet = std::make_unique<Subnet>();
        subnet->id = static_cast<uint32_t>(id);
        subnet->protocol = "PROTOCOL_TYPE_INET_V4";
        auto ctlr = std::make_unique<NetCtlr>();
        ctlr->id = subnet->id;
        // Taken before the move below; moving a unique_ptr does not move the object, so the
        // pointer stays right.
        ctlr->subnet = subnet.get();
        config->subnets->push_back(std::move(subnet));
        config->netctlrs->push_back(std::move(ctlr));
    }
    config->hadisksets.emplace();
    // Both sets are made whatever lhosts is, so with one logical host set-b belongs to none.
    for (const char *name : {"set-a", "set-b"}) {
        auto set = std::make_unique<HaDiskset>();
        set->name = set->setname = name;
        set->type = "DISKSET_TYPE_QMV";
        config->hadisksets->push_back(std::move(set));
    }
    config->phosts.emplace();
    const char *names[] = {"phys-a", "phys-b"};
    const char *interfaces[] = {"qe", "hme"};
    for (int i = 0; i < 2; ++i) {
        auto host = std::make_unique<PhysHost>();
        host->name = names[i];
        for (int l = 0; l < 2; ++l) {
            auto link = std::make_unique<PrivLink>();
            link->name = host->name + "-priv" + std::to_string(l + 1);
            link->netif = "if" + std::to_string(l + 1);
            // Private link l of both hosts uses the same controller, so if1 on phys-a and on
            // phys-b share a subnet.
            link->netctlr = (*config->netctlrs)[static_cast<size_t>(l)].get();
            host->privlinks.push_back(std::move(link));
        }
        for (int k = 0; k < networks; ++k) {
            auto link = std::make_unique<PublicLink>();
            link->name = host->name + "-net" + std::to_string(k);
            link->netif = interfaces[i] + std::to_string(k);
            link->netctlr = (*config->netctlrs)[static_cast<size_t>(k + 2)].get();
            host->publiclinks.push_back(std::move(link));
        }
        config->phosts->push_back(std::move(host));
    }
    config->lhosts.emplace();
    const char *lnames[] = {"lh-a", "lh-b"};
    for (int i = 0; i < lhosts; ++i) {
        auto lhost = std::make_unique<LogHost>();
        lhost->name = lnames[i];
        lhost->ordinal = static_cast<uint32_t>(i + 1);
        // Points at the config's own list, not at a copy. A test that resets config->phosts leaves
        // this pointer dangling.
        lhost->phosts = &*config->phosts;
        lhost->master = (*config->phosts)[static_cast<size_t>(i)].get();
        lhost->diskset = (*config->hadisksets)[static_cast<size_t>(i)].get();
        for (int k = 0; k < networks; ++k) {
            auto link = std::make_unique<PublicLink>();
            link->name = lhost->name + "-net" + std::to_string(k);
            // The controller the physical hosts use for network k, which puts the logical address
            // on their subnet. netif is left unset, unlike on the physical hosts' links.
            link->netctlr = (*config->netctlrs)[static_cast<size_t>(k + 2)].get();
            lhost->publiclinks.push_back(std::move(link));
        }
        config->lhosts->push_back(std::move(lhost));
    }
    // Fixed text, not built from lhosts; it equals what the conversion makes for lh-a and lh-b.
    config->clustername = "lh-a_lh-b";
    return config;
}

} // namespace tool_test
