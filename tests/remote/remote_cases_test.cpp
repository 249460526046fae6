// remote_cases_test.cpp: the /.rhosts and interface control operations run through
// remote_probe on the local node of the two-node sandbox, against the stand-in rsh, rcp and
// ifconfig; each case pins the result code, the words every stand-in received, the bytes of the
// files on both nodes, and that /tmp is left empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Calls = std::vector<Words>;

// Expected words that stand for any word, and for a temporary file of the /.rhosts operations.
const std::string kAnyWord = "\x01*";
// The byte 1 at the front sets both markers apart from literal expected words, since no case
// expects a word that starts with it. The t is not a hex digit, so the escape ends after 01.
const std::string kTempWord = "\x01tmp";

// ---- World files --------------------------------------------------------------------------

std::string encode(const std::string &word) {
    // Bytes outside letters, digits and ./-_+: become %XX, so a word with blanks or newlines stays
    // one field of a blank-separated world line. "phys-b root\n" becomes phys-b%20root%0A, and a
    // percent sign itself becomes %25, which keeps the encoding unambiguous.
    std::string out;
    // The unsigned type matters twice: isalnum is undefined for negative values other than EOF,
    // and %02X would print a sign-extended negative char with more than two digits.
    for (unsigned char c : word) {
        if (std::isalnum(c) ||
            std::string_view("./-_+:").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string file(const std::string &node, const std::string &path, const std::string &content) {
    // Empty content drops the third field together with its blank, so the line ends at the path
    // and describes an empty file.
    return "file " + node + " " + encode(path) + (content.empty() ? "" : " " + encode(content));
}
std::string local_rhosts(const std::string &content) {
    return file("phys-a", "/.rhosts", content);
}
std::string peer_rhosts(const std::string &content) {
    return file("phys-b", "/.rhosts", content);
}
std::string host(const std::string &name) {
    // Any name, however odd, can be made to lead to phys-b. The hostile and option-like peer names
    // use this, so that a refusal cannot come from the name being unknown.
    return "host " + encode(name) + " phys-b";
}

// These lines open the world file of each case and the case's own lines follow. phys-a is the node
// the probe runs on. phys-x has no host line, which is what update_peer_unknown relies on.
const char *const kBaseWorld = "node phys-a local\n"
                               "node phys-b\n"
                               "host phys-a phys-a\n"
                               "host phys-b phys-b\n"
                               "file phys-a /etc/opt/QELWhadf/hadf/DEBUG\n";

// The world's file lines cannot make a path holding a newline: such files are made by a
// preparation on the local node, in the peer's root.
std::string sh_quote(const std::string &word) {
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // written as a closing quote, an escaped quote and a new opening quote: it's becomes
    // 'it'\''s'. A newline needs no treatment.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// ---- Expected stand-in calls --------------------------------------------------------------

Words read_peer_rhosts(const std::string &peer = "phys-b") {
    // The remote command is one word of the rsh call, its inner quotes included, because the local
    // shell has already taken off its own layer of quoting. The error output of cat is dropped on
    // the peer.
    return {"rsh", "-n", peer, "/sbin/sh -c '/bin/cat /.rhosts 2>/dev/null'"};
}
Words copy_to_peer(const std::string &peer = "phys-b") {
    // The source is a temporary file whose last characters differ from run to run, so it is
    // matched by pattern. The peer name must be joined to the path in the same word.
    return {"rcp", kTempWord, peer + ":/.rhosts"};
}
Words rsh_to(const std::string &peer = "phys-b") {
    // Leaves the remote command open. Cases using this pin its effect through peer_calls, where
    // the words have passed all the shells on the way.
    return {"rsh", "-n", peer, kAnyWord};
}
Words ifconfig(Words words) {
    // The parameter is a copy, so putting the command name in front does not touch the caller's
    // list.
    words.insert(words.begin(), "ifconfig");
    return words;
}
Words up_words(const std::string &ifname, const std::string &name) {
    return ifconfig({ifname, name, "netmask", "+", "broadcast", "+", "-trailers", "up"});
}

// Preparations run on the local node before the operation.
const char *const kReadOnlyTmp = "mount -t tmpfs -o ro none /tmp";
// Binding the file onto itself makes it a mount of its own, which the second mount can then turn
// read-only while the rest of the root stays writable. Writing to it then fails although it can
// still be read.
const char *const kReadOnlyLocalRhosts =
    "mount --bind /.rhosts /.rhosts && mount -o remount,ro,bind /.rhosts";
// The peer's root is visible from the local node under /.sandbox/nodes, so this local preparation
// can make the peer's file refuse the copy that rcp brings.
const char *const kReadOnlyPeerRhosts =
    "p=/.sandbox/nodes/phys-b/.rhosts; mount --bind $p $p && mount -o remount,ro,bind $p";

// ---- Cases --------------------------------------------------------------------------------

struct FileAfter {
    std::string node;
    std::string path;
    std::optional<std::string> content; // nullopt: the file must not exist
};

// A field left out has a meaning of its own. Empty call lists demand that the node saw no call at
// all, while empty files and an unset stderr_text check nothing. Designated initializers must
// follow the member order here, so moving a member breaks the case tables.
struct Case {
    // Serves as the test's name and as its directory below WORK_ROOT, so it must be unique and
    // made of letters, digits and underscores.
    std::string name{};
    std::vector<std::string> world{}; // lines after the base world
    Words args{};                     // the operation and its arguments, NULL for a null one
    // Compared with the first line the probe prints, not with an exit status. The cases expect 0
    // for success and 19 for every kind of failure or refusal.
    int code = 0;
    std::vector<FileAfter> files{};
    Calls local_calls{}; // every stand-in call on phys-a, in order
    Calls peer_calls{};  // every stand-in call on phys-b, in order
    // An empty string is not the same as nothing here: it demands a silent run, while nullopt
    // leaves the error output unchecked.
    std::optional<std::string> stderr_text{};
    // Shell text that the script passes to eval before it records the state of /.rhosts, so
    // changes made here count as the starting state.
    std::string prep{};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it,
// messages would show the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// The text brings its own newline, because the expected error output is compared byte for byte and
// several such lines are joined.
std::string debug(const std::string &text) {
    return "remote_probe:  DEBUG - " + text;
}

// Exactly fills one piece of a long line. In check_piece_of_long_line the 1023 x's make up the
// first piece, so the next one begins with phys-b and counts as an entry.
const std::string kLong(1023, 'x');

std::vector<Case> rhosts_check_cases() {
    // check_peer_option_name maps -lroot to a peer whose file does list phys-a, yet expects 19 and
    // no call: a peer name starting with a dash must be refused before rsh could take it for an
    // option.
    return {
        {.name = "check_entry_with_user",
         .world = {local_rhosts("phys-b root\n")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"}},
        {.name = "check_other_host",
         .world = {local_rhosts("phys-b root\n")},
         .args = {"ha_dotrhosts_check", "phys-c", "NULL"},
         .code = 19},
        {.name = "check_name_alone",
         .world = {local_rhosts("other root\nphys-b")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"}},
        {.name = "check_other_user_leading_blanks",
         .world = {local_rhosts(" \tphys-b guest\n")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"}},
        {.name = "check_plus_before_name",
         .world = {local_rhosts("+phys-b root\n")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"}},
        {.name = "check_plus_alone_is_no_entry",
         .world = {local_rhosts("+\n+ root\n\n")},
         .args = {"ha_dotrhosts_check", "+", "NULL"},
         .code = 19},
        {.name = "check_exact_and_case_sensitive",
         .world = {local_rhosts("phys-bb root\nPHYS-B root\nxphys-b\n")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"},
         .code = 19},
        // A line longer than 1023 characters is matched in pieces.
        {.name = "check_piece_of_long_line",
         .world = {local_rhosts(kLong + "phys-b root\n")},
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"}},
        {.name = "check_missing_file",
         .args = {"ha_dotrhosts_check", "phys-b", "NULL"},
         .code = 19},
        {.name = "check_host_with_blank",
         .world = {local_rhosts("phys b root\nphys\n")},
         .args = {"ha_dotrhosts_check", "phys b", "NULL"},
         .code = 19},
        {.name = "check_null_host",
         .world = {local_rhosts("phys-b root\n")},
         .args = {"ha_dotrhosts_check", "NULL", "NULL"},
         .code = 19},
        {.name = "check_peer_plus_before_name",
         .world = {peer_rhosts("other root\n+phys-a root\n")},
         .args = {"ha_dotrhosts_check", "phys-a", "phys-b"},
         .local_calls = {read_peer_rhosts()}},
        {.name = "check_peer_without_file",
         .args = {"ha_dotrhosts_check", "phys-a", "phys-b"},
         .code = 19,
         .local_calls = {read_peer_rhosts()}},
        {.name = "check_peer_refusing",
         .world = {peer_rhosts("phys-a root\n"), "refuse phys-b"},
         .args = {"ha_dotrhosts_check", "phys-a", "phys-b"},
         .code = 19,
         .local_calls = {read_peer_rhosts()},
         .stderr_text = "permission denied\n"},
        {.name = "check_peer_option_name",
         .world = {peer_rhosts("phys-a root\n"), host("-lroot")},
         .args = {"ha_dotrhosts_check", "phys-a", "-lroot"},
         .code = 19},
    };
}

// On a peer the expected calls show the steps: one read to see whether the host is listed, a
// second read to build the new contents, then rcp. A listed host ends after the first read with
// code 0, and a failed second read ends without rcp, leaving the peer's file as it was.
std::vector<Case> rhosts_update_cases() {
    // update_peer_no_tmp_file expects one read instead of two, so the temporary file has to be
    // opened before the second read. Open last lines are closed first: "other root" without a
    // newline must become "other root\nphys-b root\n", not one merged entry.
    return {
        {.name = "update_already_listed",
         .world = {local_rhosts("+phys-b root\n")},
         .args = {"ha_dotrhosts_update", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "+phys-b root\n"}}},
        {.name = "update_missing_file",
         .args = {"ha_dotrhosts_update", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "phys-b root\n"}}},
        {.name = "update_appends",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "other root\nphys-b root\n"}}},
        {.name = "update_ends_open_last_line",
         .world = {local_rhosts("other root")},
         .args = {"ha_dotrhosts_update", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "other root\nphys-b root\n"}}},
        {.name = "update_read_only_file",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "phys-b", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "other root\n"}},
         .prep = kReadOnlyLocalRhosts},
        {.name = "update_null_host",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "NULL", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "other root\n"}}},
        // Names whose entry would trust another host, every host, or add lines of its own.
        {.name = "update_host_with_newline",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "evil\n+", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "other root\n"}}},
        {.name = "update_host_with_blank",
         .args = {"ha_dotrhosts_update", "phys-b guest", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", std::nullopt}}},
        {.name = "update_host_plus",
         .args = {"ha_dotrhosts_update", "+", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", std::nullopt}}},
        {.name = "update_empty_host",
         .args = {"ha_dotrhosts_update", "", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", std::nullopt}}},
        {.name = "update_peer",
         .world = {peer_rhosts("phys-a root\nother root")},
         .args = {"ha_dotrhosts_update", "phys-c", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "phys-a root\nother root\nphys-c root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()}},
        {.name = "update_peer_already_listed",
         .world = {peer_rhosts("phys-a root\n")},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "phys-a root\n"}},
         .local_calls = {read_peer_rhosts()}},
        // rsh does not pass on the exit status of cat: a missing file reads as empty.
        {.name = "update_peer_without_file",
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "phys-a root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()}},
        {.name = "update_peer_refusing",
         .world = {peer_rhosts("other root\n"), "refuse phys-b"},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "other root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts()},
         .stderr_text = "permission denied\npermission denied\n"},
        {.name = "update_peer_down",
         .world = {peer_rhosts("other root\n"), "down phys-b"},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "other root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts()}},
        {.name = "update_peer_unknown",
         .world = {peer_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-x"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "other root\n"}},
         .local_calls = {read_peer_rhosts("phys-x"), read_peer_rhosts("phys-x")},
         .stderr_text = "phys-x: unknown host\nphys-x: unknown host\n"},
        // A failed read must not replace the peer's file by a copy holding only the entry.
        {.name = "update_peer_unreadable",
         .world = {"dir phys-b /.rhosts", "rsh_exit remote"},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .code = 19,
         .local_calls = {read_peer_rhosts(), read_peer_rhosts()}},
        {.name = "update_peer_copy_refused",
         .world = {peer_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "other root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()},
         .prep = kReadOnlyPeerRhosts},
        {.name = "update_peer_no_tmp_file",
         .world = {peer_rhosts("other root\n")},
         .args = {"ha_dotrhosts_update", "phys-a", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "other root\n"}},
         .local_calls = {read_peer_rhosts()},
         .stderr_text = "remote_probe:  FATAL ERROR - cannot open tmp file:  Read-only file "
                        "system\n",
         .prep = kReadOnlyTmp},
        {.name = "update_peer_option_name",
         .world = {host("-lroot")},
         .args = {"ha_dotrhosts_update", "phys-a", "-lroot"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", std::nullopt}}},
    };
}

// Removing from a peer reads the file once to look for the host and goes on to the second read and
// rcp when it is found. With the peer down nothing is read, the host counts as not listed and the
// code is 0, whereas update_peer_down expects 19.
std::vector<Case> rhosts_remove_cases() {
    // Three lines must go: "phys-b root", "+phys-b" and the indented "  phys-b guest". The empty
    // line, "other root" and "phys-bb" stay, which gives "\nother root\nphys-bb\n".
    const std::string local = "phys-b root\n\n+phys-b\nother root\n  phys-b guest\nphys-bb\n";
    // The peer follows other rules than the local file. "phys-a root" and "phys-a" go, and so do
    // the empty line and the one of a blank and a tab, but "+phys-a root" stays. What remains is
    // "+phys-a root\nother root\nphys-aa\n".
    const std::string peer = "phys-a root\n\n+phys-a root\nother root\n \t\nphys-a\nphys-aa\n";
    // The blank lines on a peer go only when the file is rewritten: remove_peer_not_listed expects
    // "other root\n\n" unchanged after a single read. A lone plus entry does pass the first look,
    // so remove_peer_plus_entry_stays expects the copy to run and bring back the same bytes.
    return {
        {.name = "remove_every_entry_keeps_blank_lines",
         .world = {local_rhosts(local)},
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "\nother root\nphys-bb\n"}}},
        {.name = "remove_copies_long_line_whole",
         .world = {local_rhosts(kLong + kLong + "\nphys-b root\nlast")},
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", kLong + kLong + "\nlast"}}},
        {.name = "remove_not_listed",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", "other root\n"}}},
        {.name = "remove_missing_file",
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .files = {{"phys-a", "/.rhosts", std::nullopt}}},
        {.name = "remove_hostile_host_not_listed",
         .world = {local_rhosts("phys-b root\n")},
         .args = {"ha_dotrhosts_remove", "phys-b;touch canary", "NULL"},
         .files = {{"phys-a", "/.rhosts", "phys-b root\n"}}},
        {.name = "remove_null_host",
         .world = {local_rhosts("phys-b root\n")},
         .args = {"ha_dotrhosts_remove", "NULL", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "phys-b root\n"}}},
        {.name = "remove_rewrite_fails",
         .world = {local_rhosts("phys-b root\nother root\n")},
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "phys-b root\nother root\n"}},
         .prep = kReadOnlyLocalRhosts},
        {.name = "remove_no_tmp_file_even_when_not_listed",
         .world = {local_rhosts("other root\n")},
         .args = {"ha_dotrhosts_remove", "phys-b", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/.rhosts", "other root\n"}},
         .stderr_text = "remote_probe:  FATAL ERROR - cannot open tmp file:  Read-only file "
                        "system\n",
         .prep = kReadOnlyTmp},
        {.name = "remove_peer_drops_blank_keeps_plus",
         .world = {peer_rhosts(peer)},
         .args = {"ha_dotrhosts_remove", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "+phys-a root\nother root\nphys-aa\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()}},
        {.name = "remove_peer_plus_entry_stays",
         .world = {peer_rhosts("+phys-a root\n")},
         .args = {"ha_dotrhosts_remove", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "+phys-a root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()}},
        {.name = "remove_peer_not_listed",
         .world = {peer_rhosts("other root\n\n")},
         .args = {"ha_dotrhosts_remove", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "other root\n\n"}},
         .local_calls = {read_peer_rhosts()}},
        {.name = "remove_peer_down",
         .world = {peer_rhosts("phys-a root\n"), "down phys-b"},
         .args = {"ha_dotrhosts_remove", "phys-a", "phys-b"},
         .files = {{"phys-b", "/.rhosts", "phys-a root\n"}},
         .local_calls = {read_peer_rhosts()}},
        {.name = "remove_peer_copy_refused",
         .world = {peer_rhosts("phys-a root\nother root\n")},
         .args = {"ha_dotrhosts_remove", "phys-a", "phys-b"},
         .code = 19,
         .files = {{"phys-b", "/.rhosts", "phys-a root\nother root\n"}},
         .local_calls = {read_peer_rhosts(), read_peer_rhosts(), copy_to_peer()},
         .prep = kReadOnlyPeerRhosts},
    };
}

// Peer names that the local shell must pass to rsh and rcp as one word, running nothing.
const std::vector<std::string> kHostileNames = {
    "phys-b;touch canary", "$(touch canary)", "`touch canary`", "it's",
    "two words",           "new\nline",       "q\"uote",        "a&touch canary",
};

std::vector<Case> hostile_peer_cases() {
    std::vector<Case> cases;
    // The index ends the case name because the hostile text holds characters a test name may not
    // have. Adding new names at the end of the list keeps the existing case names stable.
    for (size_t i = 0; i < kHostileNames.size(); ++i) {
        const std::string &name = kHostileNames[i];
        // Covers both commands that carry the peer name: rsh gets it as a word of its own, rcp
        // gets it in front of :/.rhosts. The name has a host line, so the update is expected to
        // succeed and change phys-b's file.
        cases.push_back(
            {.name = "update_hostile_peer_" + std::to_string(i),
             .world = {host(name), peer_rhosts("other root\n")},
             .args = {"ha_dotrhosts_update", "phys-a", name},
             .files = {{"phys-b", "/.rhosts", "other root\nphys-a root\n"}},
             .local_calls = {read_peer_rhosts(name), read_peer_rhosts(name), copy_to_peer(name)}});
        // The ifconfig call logged on the peer proves that the rest of the command line survived
        // the odd peer name, which the open command word of rsh_to does not show.
        cases.push_back({.name = "down_hostile_peer_" + std::to_string(i),
                         .world = {host(name)},
                         .args = {"ha_netifdown", "hme0", name},
                         .local_calls = {rsh_to(name)},
                         .peer_calls = {ifconfig({"hme0", "down"})}});
    }
    return cases;
}

// Interface and host names that must reach ifconfig as one word each, running nothing.
std::vector<Case> hostile_name_cases() {
    // The names take several routes here: through the local shell alone, through rsh and the
    // shells on the peer, and into the path of a hostname file. No host line is needed, because
    // the peer itself is plain phys-b.
    std::vector<Case> cases;
    for (size_t i = 0; i < kHostileNames.size(); ++i) {
        const std::string &name = kHostileNames[i];
        std::string n = std::to_string(i);
        // One shell lies between the probe and ifconfig here, so a missing quote would show as a
        // split word or a canary file.
        cases.push_back({.name = "plumb_hostile_" + n,
                         .args = {"ha_netifplumb", name},
                         .local_calls = {ifconfig({name, "plumb"})}});
        // On this route the name must keep its form through the local shell and the peer's shells.
        // The peer's log shows the word as ifconfig finally received it.
        cases.push_back({.name = "unplumb_peer_hostile_" + n,
                         .args = {"ha_netifunplumb", name, "phys-b"},
                         .local_calls = {rsh_to()},
                         .peer_calls = {ifconfig({name, "unplumb"})}});
        // After success the interface name is also part of a path, /etc/hostname.<name>, and has
        // to appear there unquoted and byte for byte. None of the hostile names holds a slash, so
        // the file stays directly in /etc.
        cases.push_back({.name = "up_hostile_interface_" + n,
                         .args = {"ha_netifup", name, "phys-a", "NULL"},
                         .files = {{"phys-a", "/etc/hostname." + name, "phys-a\n"}},
                         .local_calls = {ifconfig({name, "plumb"}), up_words(name, "phys-a")}});
        // With NULL as the host, the name comes from the peer's hostname file. That explains three
        // rsh calls and two ifconfig calls: the first rsh reads the file, the others plumb the
        // interface and bring it up.
        cases.push_back(
            {.name = "up_peer_recorded_hostile_" + n,
             .args = {"ha_netifup", name, "NULL", "phys-b"},
             .local_calls = {rsh_to(), rsh_to(), rsh_to()},
             .peer_calls = {ifconfig({name, "plumb"}), up_words(name, "phys-b")},
             .prep = "printf 'phys-b\\n' >/.sandbox/nodes/phys-b/etc/hostname." + sh_quote(name)});
        // Here the host is the hostile word. hme0:1 is a logical interface, for which no hostname
        // file is consulted, so two rsh calls are expected instead of three.
        cases.push_back({.name = "up_hostile_host_" + n,
                         .args = {"ha_netifup", "hme0:1", name, "phys-b"},
                         .local_calls = {rsh_to(), rsh_to()},
                         .peer_calls = {ifconfig({"hme0:1", "plumb"}), up_words("hme0:1", name)}});
        // The same word serves as interface and as host, so both positions are covered by one
        // call. This operation passes just up, without the netmask and broadcast words of
        // up_words.
        cases.push_back({.name = "uppartial_hostile_" + n,
                         .args = {"ha_netifuppartial", name, name, "NULL"},
                         .local_calls = {ifconfig({name, name, "up"})}});
    }
    return cases;
}

std::vector<Case> netif_cases() {
    // The debug output shows the command as handed to the local shell, with quotes and
    // redirection, while the call lists show the words after the shell has split them.
    const std::string plumb_cmd = "\t/sbin/ifconfig 'hme0' plumb >/dev/null 2>&1\n";
    const std::string up_cmd =
        "\t/sbin/ifconfig 'hme0' 'phys-a' netmask + broadcast + -trailers up >/dev/null 2>&1\n";
    // Names phys-a for hme0 on the local node. up_peer_recorded_other_name places it beside a peer
    // file naming phys-b and asks for phys-a on the peer: the expected 19 shows that the peer's
    // own file decides.
    const std::string recorded = file("phys-a", "/etc/hostname.hme0", "phys-a\n");
    // A remote interface name is quoted for three shells: the local one, the one that runs rsh's
    // command on the peer, and the /sbin/sh -c inside it. The pinned text for hme0:1 loses one
    // layer at each, ending as /sbin/ifconfig 'hme0:1' down. For ha_netifup the order is plumb,
    // up, then writing the local hostname file, so a failed command leaves no file. x/../../canary
    // would lead from /etc/hostname.x to /canary and must be refused before any call.
    return {
        {.name = "plumb_local",
         .args = {"ha_netifplumb", "hme0"},
         .local_calls = {ifconfig({"hme0", "plumb"})},
         .stderr_text = debug("    ha_netifplumb():\n") + debug(plumb_cmd)},
        {.name = "plumb_fails",
         .world = {"ifconfig phys-a 1"},
         .args = {"ha_netifplumb", "hme0"},
         .code = 19,
         .local_calls = {ifconfig({"hme0", "plumb"})}},
        {.name = "plumb_option_name", .args = {"ha_netifplumb", "-a"}, .code = 19},
        {.name = "plumb_null", .args = {"ha_netifplumb", "NULL"}, .code = 19},
        {.name = "unplumb_local",
         .args = {"ha_netifunplumb", "hme0", "NULL"},
         .local_calls = {ifconfig({"hme0", "unplumb"})},
         .stderr_text = debug("    ha_netifunplumb():\n") +
                        debug("\t/sbin/ifconfig 'hme0' unplumb >/dev/null 2>&1\n")},
        {.name = "unplumb_logical",
         .args = {"ha_netifunplumb", "hme0:1", "phys-b"},
         .code = 19,
         .stderr_text = ""},
        {.name = "unplumb_option_name",
         .args = {"ha_netifunplumb", "-a", "NULL"},
         .code = 19,
         .stderr_text = ""},
        {.name = "down_logical_peer",
         .args = {"ha_netifdown", "hme0:1", "phys-b"},
         .local_calls = {rsh_to()},
         .peer_calls = {ifconfig({"hme0:1", "down"})},
         .stderr_text =
             debug("    ha_netifdown():\n") +
             debug("\t/bin/rsh -n 'phys-b' '/sbin/sh -c '\\''/sbin/ifconfig '\\''\\'\\'''\\''"
                   "hme0:1'\\''\\'\\'''\\'' down >/dev/null 2>&1'\\'''\n")},
        {.name = "down_option_name", .args = {"ha_netifdown", "-a", "phys-b"}, .code = 19},
        {.name = "down_peer_option_name",
         .world = {host("-lroot")},
         .args = {"ha_netifdown", "hme0", "-lroot"},
         .code = 19},
        // rsh ends with status 0 whatever the remote command's status was.
        {.name = "down_peer_failure_hidden_by_rsh",
         .world = {"ifconfig phys-b 1"},
         .args = {"ha_netifdown", "hme0", "phys-b"},
         .local_calls = {rsh_to()},
         .peer_calls = {ifconfig({"hme0", "down"})}},
        {.name = "down_peer_failure_passed_on",
         .world = {"ifconfig phys-b 1", "rsh_exit remote"},
         .args = {"ha_netifdown", "hme0", "phys-b"},
         .code = 19,
         .local_calls = {rsh_to()},
         .peer_calls = {ifconfig({"hme0", "down"})}},
        {.name = "down_peer_refusing",
         .world = {"refuse phys-b"},
         .args = {"ha_netifdown", "hme0", "phys-b"},
         .code = 19,
         .local_calls = {rsh_to()}},
        {.name = "uppartial_local",
         .args = {"ha_netifuppartial", "hme0:2", "log-a", "NULL"},
         .local_calls = {ifconfig({"hme0:2", "log-a", "up"})},
         .stderr_text = debug("    ha_netifuppartial():\n") +
                        debug("\t/sbin/ifconfig 'hme0:2' 'log-a' up >/dev/null 2>&1\n")},
        {.name = "uppartial_null_host",
         .args = {"ha_netifuppartial", "hme0", "NULL", "NULL"},
         .code = 19,
         .stderr_text = ""},
        {.name = "uppartial_option_host",
         .args = {"ha_netifuppartial", "hme0", "-arp", "NULL"},
         .code = 19},
        {.name = "uppartial_option_name",
         .args = {"ha_netifuppartial", "-a", "log-a", "phys-b"},
         .code = 19},
        {.name = "up_recorded_same_name",
         .world = {recorded},
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .files = {{"phys-a", "/etc/hostname.hme0", "phys-a\n"}},
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")},
         .stderr_text = debug("    ha_netifup():\n") + debug(plumb_cmd) + debug(up_cmd)},
        {.name = "up_recorded_no_name_given",
         .world = {file("phys-a", "/etc/hostname.hme0", "  phys-a\tmore\n")},
         .args = {"ha_netifup", "hme0", "NULL", "NULL"},
         .files = {{"phys-a", "/etc/hostname.hme0", "  phys-a\tmore\n"}},
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")}},
        {.name = "up_recorded_other_name",
         .world = {recorded},
         .args = {"ha_netifup", "hme0", "phys-b", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/etc/hostname.hme0", "phys-a\n"}},
         .stderr_text = ""},
        {.name = "up_records_name",
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .files = {{"phys-a", "/etc/hostname.hme0", "phys-a\n"}},
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")}},
        {.name = "up_blank_first_line_replaced",
         .world = {file("phys-a", "/etc/hostname.hme0", " \t\nphys-x\n")},
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .files = {{"phys-a", "/etc/hostname.hme0", "phys-a\n"}},
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")}},
        {.name = "up_no_name_at_all",
         .args = {"ha_netifup", "hme0", "NULL", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/etc/hostname.hme0", std::nullopt}},
         .stderr_text = ""},
        {.name = "up_logical_without_name",
         .world = {file("phys-a", "/etc/hostname.hme0:1", "log-a\n")},
         .args = {"ha_netifup", "hme0:1", "NULL", "NULL"},
         .code = 19},
        {.name = "up_logical_writes_no_file",
         .world = {file("phys-a", "/etc/hostname.hme0:1", "log-x\n")},
         .args = {"ha_netifup", "hme0:1", "log-a", "NULL"},
         .files = {{"phys-a", "/etc/hostname.hme0:1", "log-x\n"}},
         .local_calls = {ifconfig({"hme0:1", "plumb"}), up_words("hme0:1", "log-a")}},
        {.name = "up_plumb_fails",
         .world = {"ifconfig phys-a 1 plumb"},
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/etc/hostname.hme0", std::nullopt}},
         .local_calls = {ifconfig({"hme0", "plumb"})}},
        {.name = "up_second_command_fails",
         .world = {"ifconfig phys-a 1 up"},
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/etc/hostname.hme0", std::nullopt}},
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")}},
        {.name = "up_name_file_unwritable",
         .world = {"dir phys-a /etc/hostname.hme0"},
         .args = {"ha_netifup", "hme0", "phys-a", "NULL"},
         .code = 19,
         .local_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-a")}},
        {.name = "up_slash_in_name",
         .world = {"dir phys-a /etc/hostname.x"},
         .args = {"ha_netifup", "x/../../canary", "phys-a", "NULL"},
         .code = 19},
        {.name = "up_option_host",
         .args = {"ha_netifup", "hme0", "-trailers", "NULL"},
         .code = 19,
         .files = {{"phys-a", "/etc/hostname.hme0", std::nullopt}}},
        // Refused before the peer's hostname file is read, as every other refusal is.
        {.name = "up_peer_option_host",
         .world = {file("phys-b", "/etc/hostname.hme0", "phys-b\n")},
         .args = {"ha_netifup", "hme0", "-trailers", "phys-b"},
         .code = 19,
         .stderr_text = ""},
        {.name = "up_peer_writes_no_file",
         .args = {"ha_netifup", "hme0", "phys-b", "phys-b"},
         .files = {{"phys-a", "/etc/hostname.hme0", std::nullopt},
                   {"phys-b", "/etc/hostname.hme0", std::nullopt}},
         .local_calls = {rsh_to(), rsh_to(), rsh_to()},
         .peer_calls = {ifconfig({"hme0", "plumb"}), up_words("hme0", "phys-b")}},
        {.name = "up_peer_recorded_other_name",
         .world = {file("phys-b", "/etc/hostname.hme0", "phys-b\n"), recorded},
         .args = {"ha_netifup", "hme0", "phys-a", "phys-b"},
         .code = 19,
         .local_calls = {{"rsh", "-n", "phys-b",
                          "/sbin/sh -c '/bin/cat '\\''/etc/hostname.hme0'\\'' 2>/dev/null'"}},
         .stderr_text = ""},
        // The error output of rsh is discarded while the recorded name is read.
        {.name = "up_peer_refusing",
         .world = {"refuse phys-b"},
         .args = {"ha_netifup", "hme0", "phys-b", "phys-b"},
         .code = 19,
         .local_calls = {rsh_to(), rsh_to()},
         .stderr_text = debug("    ha_netifup():\n") +
                        debug("\t/bin/rsh -n 'phys-b' '/sbin/sh -c '\\''/sbin/ifconfig "
                              "'\\''\\'\\'''\\''hme0'\\''\\'\\'''\\'' plumb >/dev/null "
                              "2>&1'\\'''\n") +
                        "permission denied\n"},
    };
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    // The braced list holds its vectors as constants, so the cases are copied out of it. The order
    // here is the order in which the tests are registered.
    for (auto part : {rhosts_check_cases(), rhosts_update_cases(), rhosts_remove_cases(),
                      hostile_peer_cases(), hostile_name_cases(), netif_cases()}) {
        cases.insert(cases.end(), part.begin(), part.end());
    }
    return cases;
}

// ---- Running a case -----------------------------------------------------------------------

std::string read_whole(const fs::path &path) {
    // A file that is missing or empty gives an empty string. A node without a log therefore parses
    // as having had no calls, and a caller that cares about existence has to test it separately.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stand-ins' log: a line with the command's name, then a tab and one word per line, with
// "\\" and "\n" standing for a backslash and a newline.
Calls parse_log(const std::string &log) {
    Calls calls;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // A line without a leading tab starts a new call. An empty word is still logged as a lone
        // tab, so it takes the other branch and is kept as an empty word.
        if (line.empty() || line[0] != '\t') {
            calls.push_back({line});
            continue;
        }
        std::string word;
        for (size_t i = 1; i < line.size(); ++i) {
            // A backslash and the character after it form one unit. The two characters \n give a
            // newline, so the word "new\nline" fits on one log line, and a doubled backslash gives
            // a single one. A backslash at the very end has no partner and is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                word += line[i + 1] == 'n' ? '\n' : line[i + 1];
                // Steps over the second character of the pair. Otherwise the second backslash of a
                // doubled one would be read as the start of another escape.
                ++i;
            } else {
                word += line[i];
            }
        }
        // A word needs a call to belong to, and back() on an empty list is undefined, so words
        // before the first command name are dropped.
        if (!calls.empty())
            calls.back().push_back(word);
    }
    return calls;
}

bool word_matches(const std::string &expected, const std::string &actual) {
    if (expected == kAnyWord)
        return true;
    // The length is compared first because the range for all_of starts prefix.size() characters in
    // and would run past the end of a shorter word. The prefix has 19 characters, so a match has
    // 23, such as /tmp/korvimo.rhostsa1B2, and the last four must be letters or digits.
    if (expected == kTempWord) {
        const std::string prefix = "/tmp/korvimo.rhosts";
        return actual.size() == prefix.size() + 4 && actual.starts_with(prefix) &&
               std::all_of(actual.begin() + prefix.size(), actual.end(),
                           [](unsigned char c) { return std::isalnum(c) != 0; });
    }
    return expected == actual;
}

// Brackets mark where a word begins and ends, so [two words] can be told from [two][words] in a
// failure message.
std::string show(const Calls &calls) {
    std::string text;
    for (const Words &call : calls) {
        for (const std::string &word : call)
            text += "[" + word + "]";
        text += "\n";
    }
    return text;
}

void expect_calls(const Calls &expected, const Calls &actual, const std::string &node) {
    // Equal lengths are established before any indexing, for the calls here and for the words of
    // each call below. The first difference clears the flag and ends both loops.
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i) {
        // The word count is part of the check: a name that a shell split at its blank gives one
        // word too many and fails here, even before words are compared.
        same = expected[i].size() == actual[i].size();
        for (size_t j = 0; same && j < expected[i].size(); ++j)
            same = word_matches(expected[i][j], actual[i][j]);
    }
    // One failure prints both lists in full, since a missing or extra call would otherwise shift
    // all later ones and hide what happened.
    EXPECT_TRUE(same) << "stand-in calls on " << node << ":\n"
                      << show(actual) << "expected:\n"
                      << show(expected);
}

// The probe, with the state of the local /.rhosts (inode, owner, group, mode) before and after.
const char *const kScript =
    "st() { if [ -e /.rhosts ]; then stat -c '%i %u %g %a' /.rhosts; else echo none; fi; }\n"
    "if [ -f /.rhosts ]; then chmod 640 /.rhosts; chown 7:8 /.rhosts 2>/dev/null; fi\n"
    "eval \"$PREP\"\n"
    "before=$(st)\n"
    "/usr/sbin/remote_probe \"$@\"\n"
    "echo \"before $before\"\n"
    "echo \"after $(st)\"\n";

// Runs argv[0] with its output and error output in two files and waits for it. Returns the exit
// status, 127 when the program could not be started, or -1 when it did not exit normally, as after
// a signal.
int run_sandbox(const std::vector<std::string> &argv, const fs::path &out, const fs::path &err) {
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        // The pointers lead into the strings of argv, which live until execv replaces the process.
        // The cast is there because execv takes char pointers without const, though it does not
        // change the text.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execv has no count parameter and finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
        // stdio buffers the child inherited from the test program, which would otherwise print
        // things twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 lies outside the range 0 to 255 of exit statuses, so a process killed by a signal cannot
    // pass for a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RemoteCase : public testing::TestWithParam<Case> {};

TEST_P(RemoteCase, Runs) {
    const Case &c = GetParam();
    fs::path work = fs::path(WORK_ROOT) / c.name;
    // A run that stopped early leaves its directory behind. Clearing it first keeps old logs and
    // files out of this case's checks.
    fs::remove_all(work);
    fs::create_directories(work);
    {
        // The inner block closes the stream at its end, which flushes the world file before the
        // sandbox reads it.
        std::ofstream world(work / "world", std::ios::binary);
        world << kBaseWorld;
        for (const std::string &line : c.world)
            world << line << "\n";
    }
    fs::path result = work / "result";
    // The sh after the script becomes $0, so the case's arguments start at $1 and reach the probe
    // through "$@" as separate words, with blanks, newlines and empty strings intact.
    std::vector<std::string> argv = {SANDBOX_RUN,
                                     "--result",
                                     result.string(),
                                     "--sbin",
                                     REMOTE_PROBE,
                                     "--keep-env",
                                     "PREP",
                                     (work / "world").string(),
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     kScript,
                                     "sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Set for every case, even to an empty string, because the variable stays in this process and
    // the preparation of an earlier case would otherwise run again. --keep-env lets it through to
    // the script.
    setenv("PREP", c.prep.c_str(), 1);
    int status = run_sandbox(argv, work / "stdout", work / "stderr");
    // Has to come before the check for 0, which would turn a machine that cannot run the sandbox
    // into a failure.
    if (status == 77)
        GTEST_SKIP() << "no private namespaces here";
    // This status is not the operation's result. The script ends with an echo, so it gives 0
    // whatever the probe returned. Anything else means that the run itself went wrong, and the
    // lines read below would have no meaning.
    ASSERT_EQ(status, 0) << read_whole(work / "stderr");

    // Three lines are expected in this order: the code from the probe, then the state of /.rhosts
    // before and after it, printed by the script.
    std::istringstream out(read_whole(work / "stdout"));
    std::string code, before, after;
    std::getline(out, code);
    std::getline(out, before);
    std::getline(out, after);
    EXPECT_EQ(code, std::to_string(c.code));
    // Without a file at the start there is nothing to preserve. Otherwise the script has set mode
    // 640 and tried owner 7:8, values a newly created file would hardly have, and the inode number
    // tells a file rewritten in place from one put in its place.
    if (before != "before none") {
        // The offsets cut off the labels: "after " has six characters and "before " has seven. A
        // file that has disappeared gives none and so differs as well.
        EXPECT_EQ(after.substr(6), before.substr(7)) << "inode, owner or mode of /.rhosts changed";
    }

    if (c.stderr_text) {
        EXPECT_EQ(read_whole(work / "stderr"), *c.stderr_text);
    }
    for (const FileAfter &f : c.files) {
        // relative_path takes off the leading slash. Joining an absolute path with / would discard
        // everything before it and look at the real /.rhosts of the machine.
        fs::path path = result / f.node / "root" / fs::path(f.path).relative_path();
        SCOPED_TRACE(f.node + ":" + f.path);
        if (f.content) {
            // Needed before the comparison, since read_whole gives an empty string for a missing
            // file and could not tell it from an empty one.
            ASSERT_TRUE(fs::exists(path));
            EXPECT_EQ(read_whole(path), *f.content);
        } else {
            // symlink_status does not follow links, so even a link to nowhere counts as something
            // left at this path.
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        }
    }
    expect_calls(c.local_calls, parse_log(read_whole(result / "phys-a" / "log")), "phys-a");
    expect_calls(c.peer_calls, parse_log(read_whole(result / "phys-b" / "log")), "phys-b");

    for (const char *node : {"phys-a", "phys-b"}) {
        for (const auto &entry : fs::directory_iterator(result / node / "root" / "tmp"))
            ADD_FAILURE() << "left in " << node << ":/tmp: " << entry.path().filename();
        // canary is the file the hostile names try to create with touch, and the target of the
        // name with slashes. The whole root of both nodes is searched because the directory in
        // which a wrongly run command would work is not fixed.
        for (const auto &entry : fs::recursive_directory_iterator(result / node / "root"))
            EXPECT_NE(entry.path().filename(), "canary") << entry.path();
    }
    // Failed EXPECT checks still get here, while a failed ASSERT or a skip returns earlier and
    // keeps the directory with its logs.
    fs::remove_all(work);
}

// The generator gives the case's own name to the test in place of a running number, so a single
// case can be picked with a filter such as Sandbox/RemoteCase.Runs/update_peer.
INSTANTIATE_TEST_SUITE_P(Sandbox, RemoteCase, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
