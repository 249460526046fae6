// read_checks_test.cpp: the open's checks made while reading (hads_config_read_checks.h) against
// the same checks run one after another over the finished tree, as the open ran them before, on
// random files made from a sound registry by random edits: the code, every debug message in its
// order, the counts of the tree, the decoded records and the listing's rows must be the same,
// and between them the
// files must break every rule of the schema, every count, the BEGIN/END frame and every check
// of the decoding.
#include "hads_config_open_services.h"
#include "hads_config_reader.h"
#include "hads_log_observer.h"
#include "kv_test_util.h"
#include "test_support.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kv_test {
namespace {

// What an open gives: its code, its debug messages in order, the counts of the tree it hands
// back (empty without a tree), the records of its services and their rows as a listing shows
// them.
struct Seen {
    int code = -1;
    // Compared as a whole vector, so a message that is missing, extra or out of order fails the
    // test.
    std::vector<std::string> messages;
    std::string counts;
    // Filled only when the code is HADS_OK. Both ways of opening leave it empty otherwise, so
    // refused files still compare equal.
    std::string records;
    std::string rows;
};

// Collects the text of each log message, whatever its level, for as long as the object lives.
class Messages {
  public:
    Messages() : observer_([this](int, const std::string &text) { texts_.push_back(text); }) {}
    // Moving the vector out leaves it empty, so each call returns only the messages since the one
    // before.
    std::vector<std::string> take() { return std::move(texts_); }

  private:
    // Declared before the observer, so it exists before the first callback can arrive and is
    // destroyed only after the observer has gone.
    std::vector<std::string> texts_;
    hads::ScopedLogObserver observer_;
};

// A list of a and b gives "[a b ]". A null list and a list without words both give "[]", so the
// comparison does not tell those two apart.
std::string words(char **list) {
    std::string text = "[";
    for (char **word = list; word != nullptr && *word != nullptr; ++word)
        text += std::string(*word) + " ";
    return text + "]";
}

// Keeps a null pointer distinct from an empty string, and avoids building a std::string from null,
// which is undefined.
std::string or_null(const char *text) {
    return text != nullptr ? text : "(null)";
}

// Writes each record as one stretch of text ending in a semicolon. State, monitored and apiversion
// run together, so 0, 1 and 1 read "011". A null array gives an empty text.
std::string records_text(HadsService *const *services) {
    std::string text;
    for (HadsService *const *s = services; s != nullptr && *s != nullptr; ++s) {
        const HadsService &service = **s;
        text += or_null(service.name) + " " + std::to_string(service.state) +
                std::to_string(service.monitored) + std::to_string(service.apiversion) + " " +
                or_null(service.version) + " " + words(service.dependson) + words(service.pkgs) +
                or_null(service.methods.basedir);
        // The five methods come in a fixed order and each writes its path and timeout even when
        // the path is null, so a method decoded into the wrong slot changes the text.
        for (const HadsMethod *method :
             {&service.methods.start, &service.methods.stop, &service.methods.start_net,
              &service.methods.stop_net, &service.methods.fm_check}) {
            text += " " + or_null(method->path) + ":" + std::to_string(method->timeout);
        }
        text += ";";
    }
    return text;
}

std::string rows_text(const hads::ServiceRow *begin, const hads::ServiceRow *end) {
    std::string text;
    for (const hads::ServiceRow *row = begin; row != end; ++row)
        text += or_null(row->name) + " " + std::to_string(row->state) +
                std::to_string(row->monitored) + " " + or_null(row->version) + ";";
    return text;
}

// Derives the expected listing from full records through row_of, so the rows made directly by the
// open can be compared with it.
std::string rows_of_records_text(HadsService *const *services) {
    std::vector<hads::ServiceRow> rows;
    for (HadsService *const *s = services; s != nullptr && *s != nullptr; ++s)
        rows.push_back(hads::row_of(**s));
    return rows_text(rows.data(), rows.data() + rows.size());
}

// The open as it was made before its checks moved into the reader: the tree read whole, then
// counted and checked against the schema, then BEGIN/END, then the trial decoding, each a pass
// of its own, and hads_get_services on the handle for the records.
Seen ordered(const std::string &text) {
    Seen seen;
    // Set up before the parse, so the messages of each later pass land in one list in the order
    // they were logged.
    Messages messages;
    KvNode *read = nullptr;
    int status = hads::parse_text(text, &read, nullptr);
    // Owns the chain from here on, also when the parse failed and left part of a tree.
    hads::KvChainPtr tree(read);
    // HADS_EOF is the good outcome, as the whole text was read. HADS_OK means the parser stopped
    // early, as at a stray closing brace, and becomes HADS_ECONFIG. Other codes pass through
    // unchanged.
    seen.code = status == HADS_EOF ? HADS_OK : status == HADS_OK ? HADS_ECONFIG : status;
    // Each pass runs only if the ones before it succeeded, so the first failure decides the code
    // and later passes add no messages.
    if (seen.code == HADS_OK)
        seen.code = hads::count_and_check_schema(tree.get(), list_root_checklist, nullptr);
    if (seen.code == HADS_OK)
        seen.code = hads::check_begin_end(tree.get(), nullptr);
    if (seen.code == HADS_OK) {
        // Taken before the trial decoding, so a tree that the decoding refuses still shows its
        // counts. One refused by the schema or the frame check leaves them empty.
        seen.counts = tree_text_with_counts(tree.get());
        // Edits can remove the last line, and an empty text gives no tree. The trial decoding is
        // then skipped and the code stays HADS_OK.
        if (tree != nullptr)
            seen.code = hads::check_config(tree.get(), nullptr);
    }
    if (seen.code == HADS_OK) {
        HadsService **services = nullptr;
        // The trial decoding has just passed, so decoding for the records must succeed as well.
        EXPECT_EQ(hads_kvtoservices(tree.get(), &services), HADS_OK);
        hads::ServicesPtr owner(services);
        seen.records = records_text(services);
        seen.rows = rows_of_records_text(services);
    }
    // Taken after the last pass, so a message logged while decoding the records would show up as a
    // difference from the plain open.
    seen.messages = messages.take();
    return seen;
}

// The open of today on the same content in a file, and its variants that keep the records
// and the rows.
Seen opened(const std::string &path, const std::string &text) {
    korvimo_test::write_file(path, text);
    Seen seen;
    Messages messages;
    ConfigHandle *raw = nullptr;
    // This plain open sets the code and messages that the two variants below must repeat exactly.
    seen.code = hads_openconfig(path.c_str(), &raw, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
    hads::FreedHandlePtr handle(raw);
    // Asks for a handle rather than for HADS_OK, because a file refused by the decoding must still
    // show the counts that ordered took.
    if (handle != nullptr)
        seen.counts = tree_text_with_counts(handle->kvtree);
    seen.messages = messages.take();
    // Released before the next open, so two handles on the same path are not alive together.
    handle.reset();

    HadsService **services = nullptr;
    // Starts at -1 so that an open which leaves it unset fails the check for HADS_OK below.
    int services_code = -1;
    int code = hads::open_config_with_services(
        path.c_str(), &raw, HADS_MODE_READONLY | HADS_MODE_NOWAIT, &services, &services_code);
    handle.reset(raw);
    hads::ServicesPtr owner(services);
    EXPECT_EQ(code, seen.code);
    EXPECT_EQ(messages.take(), seen.messages);
    if (code == HADS_OK) {
        EXPECT_EQ(services_code, HADS_OK);
        seen.records = records_text(services);
    } else {
        // A failed open must not hand back records.
        EXPECT_EQ(services, nullptr);
    }
    owner.reset();
    handle.reset();

    hads::ServiceRows rows;
    int rows_code = -1;
    code = hads::open_config_with_rows(path.c_str(), &raw, HADS_MODE_READONLY | HADS_MODE_NOWAIT,
                                       &rows, &rows_code);
    handle.reset(raw);
    EXPECT_EQ(code, seen.code);
    EXPECT_EQ(messages.take(), seen.messages);
    if (code == HADS_OK) {
        EXPECT_EQ(rows_code, HADS_OK);
    }
    // Read whatever the code was. After a failed open the rows must therefore be empty, or they
    // would differ from the empty text that ordered leaves.
    seen.rows = rows_text(rows.begin(), rows.end());
    return seen;
}

// A sound registry: services that each depend on the one before, with the optional entries and
// the other top-level keywords present or not.
std::vector<std::string> sound_lines(std::mt19937 &random) {
    // Each call draws from the shared generator, so adding, removing or reordering calls changes
    // all the files that follow.
    auto maybe = [&random] { return random() % 2 == 0; };
    std::vector<std::string> lines;
    // Drawn once and used for both ends, so BEGIN and END appear together or not at all until an
    // edit separates them.
    bool framed = maybe();
    if (framed)
        lines.push_back("BEGIN;");
    lines.push_back("CKSUM = 123;");
    // Gives 0 to 3 services, so files without a service are covered too.
    int services = static_cast<int>(random() % 4);
    for (int i = 0; i < services; ++i) {
        std::string name = "s" + std::to_string(i);
        // Each entry, block opening and closing brace is a line of its own. The edits rely on
        // this: they find blocks by a final " {" and by lines that are exactly "}".
        lines.insert(lines.end(),
                     {"SERVICE {", "SERVICE_NAME = " + name + ";", "SERVICE_STATE = off;"});
        if (maybe())
            lines.push_back("SERVICE_MONITORED = on;");
        lines.push_back("SERVICE_APIVERSION = 1;");
        if (maybe())
            lines.push_back("SERVICE_VERSION = 2.2;");
        // Service s2 can depend only on s1, and s1 only on s0. The dependency thus names a service
        // already listed and cannot form a cycle; edits to the names break this later.
        if (i > 0 && maybe())
            lines.insert(lines.end(), {"SERVICE_DEPENDSON {",
                                       "SERVICE_NAME = s" + std::to_string(i - 1) + ";", "}"});
        if (maybe())
            lines.insert(lines.end(), {"SERVICE_PKGS {", "PKG_NAME = QELW" + name + ";", "}"});
        lines.push_back("SERVICE_METHODS {");
        // Decides the form of both method paths below: relative "run" when there is a base
        // directory, absolute "/bin/run" when there is none.
        bool based = maybe();
        if (based)
            lines.push_back("SERVICE_BASEDIR = /opt/" + name + ";");
        for (const char *type : {"START", "STOP"}) {
            lines.insert(lines.end(),
                         {"SERVICE_METHOD {", std::string("METHOD_TYPE = ") + type + ";",
                          std::string("METHOD_PATH = ") + (based ? "run" : "/bin/run") + ";"});
            if (maybe())
                lines.push_back("METHOD_TIMEOUT = 60;");
            lines.push_back("}");
        }
        // Closes SERVICE_METHODS and then SERVICE.
        lines.insert(lines.end(), {"}", "}"});
    }
    if (maybe())
        lines.push_back("HOSTNAME = a b c d;");
    if (maybe())
        lines.push_back("DISKSETNAME = d1 d2;");
    if (maybe())
        lines.push_back("CLUSTERNAME = c;");
    if (framed)
        lines.push_back("END;");
    return lines;
}

// BOGUS is there to provoke the message about an unrecognized keyword. The other names may land at
// a level or with a type where they do not belong.
const std::vector<std::string> keys = {"BEGIN",
                                       "CKSUM",
                                       "SERVICE",
                                       "DISKSETNAME",
                                       "HOSTNAME",
                                       "PRIVATELINK",
                                       "PATHPREFIX",
                                       "SERVICES",
                                       "MONITORED_SERVICES",
                                       "SYSLOG",
                                       "CLUSTERNAME",
                                       "END",
                                       "SERVICE_NAME",
                                       "SERVICE_STATE",
                                       "SERVICE_MONITORED",
                                       "SERVICE_APIVERSION",
                                       "SERVICE_VERSION",
                                       "SERVICE_DEPENDSON",
                                       "SERVICE_PKGS",
                                       "PKG_NAME",
                                       "SERVICE_METHODS",
                                       "SERVICE_BASEDIR",
                                       "SERVICE_METHOD",
                                       "METHOD_TYPE",
                                       "METHOD_PATH",
                                       "METHOD_TIMEOUT",
                                       "BOGUS"};
// The words are chosen to sit on both sides of the rules: "a b c d e" has five words where at most
// four are allowed, "opt" is a relative path, and 99999999999 is beyond a 32-bit integer. The
// empty string gives an entry without a value.
const std::vector<std::string> values = {
    "",      "on",       "off",  "ON",  "maybe", "0",         "1",           "2",     "s0",
    "s1",    "/opt",     "opt",  "run", "null",  "29",        "30",          "START", "STOP",
    "ABORT", "FM_CHECK", "JUMP", "a b", "a b c", "a b c d e", "99999999999", "-1"};

std::string pick(const std::vector<std::string> &from, std::mt19937 &random) {
    return from[random() % from.size()];
}

// One random edit: a line dropped, repeated, moved or added, or a keyword, a value or a kind of
// entry changed.
void edit(std::vector<std::string> &lines, std::mt19937 &random) {
    // An earlier edit may have dropped the only line, and a remainder by zero below would be
    // undefined.
    if (lines.empty()) {
        lines.push_back(pick(keys, random) + " = " + pick(values, random) + ";");
        return;
    }
    size_t at = random() % lines.size();
    std::string &line = lines[at];
    // Not found for block openings, closing braces and entries such as "BEGIN;". Several edits
    // below then do nothing or take another form.
    size_t equals = line.find(" = ");
    switch (random() % 8) {
    case 0:
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
        break;
    case 1:
        // The inserted text is an element of the same vector, which insert allows. The reference
        // is invalid afterwards, so nothing may use it after this line.
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), line);
        break;
    case 2:
        // Both picks may be the same line, which leaves the file as it was.
        std::swap(line, lines[random() % lines.size()]);
        break;
    case 3:
        if (equals != std::string::npos)
            line = line.substr(0, equals) + " = " + pick(values, random) + ";";
        break;
    case 4:
        // "CKSUM = 123;" keeps its value under another keyword. A line without a value becomes a
        // block opening, so "BEGIN;" turns into an opening with no closing brace of its own.
        // Closing braces are left alone.
        if (equals != std::string::npos)
            line = pick(keys, random) + line.substr(equals);
        else if (line != "}")
            line = pick(keys, random) + " {";
        break;
    case 5:
        // Turns a value into a block, so "CKSUM = 123;" becomes "CKSUM { }" or a block holding an
        // unknown entry.
        if (equals != std::string::npos)
            line = line.substr(0, equals) + (random() % 2 == 0 ? " { }" : " { BOGUS = x; }");
        break;
    case 6:
        // A block left without its entries.
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            // Walks to one past the matching closing brace. With "A {", "X = 1;", "}" the depth
            // goes 1, 1, 0 and end stops at at + 3. An inline "X { }" counts as 0, since it is
            // neither "}" nor ends in an opening brace. Without a match, end stops at the end of
            // the file.
            size_t end = at + 1;
            for (int open = 1; end < lines.size() && open > 0; ++end)
                open += lines[end] == "}" ? -1 : lines[end].back() == '{' ? 1 : 0;
            // Built before the erase, which destroys the line the reference points to.
            std::string emptied = line + " }";
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(at),
                        lines.begin() + static_cast<ptrdiff_t>(end));
            lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), emptied);
        }
        break;
    default:
        // The extra 1 allows a place after the last line, so an entry can land behind END as well
        // as ahead of BEGIN. One addition in three is an empty block instead of a value.
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(random() % (lines.size() + 1)),
                     random() % 3 == 0 ? pick(keys, random) + " { }"
                                       : pick(keys, random) + " = " + pick(values, random) + ";");
        break;
    }
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The message of every check the files are to break, by a part of its text.
const std::vector<std::string> every_check = {
    "Unrecognized keyword",
    "keyword - incorrect type",
    "Bad usage of \"SERVICE_NAME\" keyword - null value is not allowed",
    "Bad usage of \"DISKSETNAME\" keyword - at least 2 values are required",
    "Bad usage of \"BEGIN\" keyword - only a null value is allowed",
    "keyword - no more than 4 values are allowed",
    "Bad usage of \"CKSUM\" keyword - no more than 1 values are allowed",
    "At least 1 keyword entry is required for keyword \"SERVICE_NAME\"",
    "At least 1 keyword entry is required for keyword \"SERVICE_METHODS\"",
    "At least 1 keyword entry is required for keyword \"METHOD_TYPE\"",
    "No more than 1 keyword entries are allowed for keyword \"SERVICE_STATE\"",
    "No more than 1 keyword entries are allowed for keyword \"END\"",
    "Configuration error - BEGIN keyword is found, but not first",
    "Configuration error - END keyword is found, but BEGIN keyword is not",
    "Configuration error - BEGIN keyword is found, but END keyword is not",
    "Configuration error - both BEGIN and END keywords are found, but END is not last",
    "Configuration error - bad \"SERVICE_NAME\"",
    "Configuration error - bad \"SERVICE_METHODS\"",
    "Illegal SERVICE_STATE specification",
    "Illegal SERVICE_MONITORED specification",
    "Illegal SERVICE_APIVERSION specification",
    "\"SERVICE_BASEDIR\" must begin with '/'",
    "Unknown method",
    "Attempted to specify the \"START\" method more than once",
    "All \"METHOD_PATH\" path names must be absolute",
    "Bad service method timeout",
    "Required methods not found for service",
    "Bad call to hads_check_kvt",
};

TEST(ReadChecks, GiveWhatTheOrderedChecksGiveOnRandomEditsOfASoundRegistry) {
    const std::string path = "/tmp/read_checks.cfg";
    std::mt19937 random(20240124);
    std::set<std::string> met;
    std::set<int> codes;
    int refused_without_message = 0;
    constexpr int files = 30000;
    for (int i = 0; i < files; ++i) {
        std::vector<std::string> lines = sound_lines(random);
        // With 0 to 3 edits, some files stay sound and show that both ways accept the same
        // content.
        int edits = static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e)
            edit(lines, random);
        std::string text = joined(lines);
        // Prints the whole file with a failure, so the case can be studied without finding its
        // iteration.
        SCOPED_TRACE(text);
        Seen before = ordered(text);
        Seen now = opened(path, text);
        // The assertions stop the test at the first file that differs instead of repeating the
        // failure over thousands of others.
        ASSERT_EQ(now.code, before.code);
        ASSERT_EQ(now.messages, before.messages);
        ASSERT_EQ(now.counts, before.counts);
        ASSERT_EQ(now.records, before.records);
        ASSERT_EQ(now.rows, before.rows);
        codes.insert(now.code);
        // Looks for part of the text only, so the names and other details around it may vary from
        // file to file.
        for (const std::string &message : now.messages)
            for (const std::string &check : every_check)
                if (message.find(check) != std::string::npos)
                    met.insert(check);
        // Names that repeat or dependencies on no service of the list.
        if (now.code == HADS_ECONFIG && now.messages.empty())
            ++refused_without_message;
    }
    // Guards the test itself: agreement says nothing about a check that no file reached. A change
    // to the seed, the edits or the word tables can leave one of these unmet.
    for (const std::string &check : every_check)
        EXPECT_EQ(met.count(check), 1u) << "no file broke: " << check;
    EXPECT_GT(refused_without_message, 0);
    // The same guard for the codes, with HADS_OK included so that the run is known to hold
    // accepted files too.
    for (int code : {HADS_OK, HADS_ECONFIG, HADS_EMETHODS, HADS_EBEGINEND, HADS_EBADCALL})
        EXPECT_EQ(codes.count(code), 1u) << "no file gave code " << code;
    std::cout << "[ figures ] " << files << " files, " << met.size() << " kinds of message, "
              << refused_without_message << " service lists refused without a message\n";
}

} // namespace
} // namespace kv_test
