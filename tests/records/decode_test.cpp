// decode_test.cpp: decoding SERVICE blocks into records: accepted forms, every refusal with its
// code and exact message, the list checks, and the release routines.
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace records_test;
using korvimo_test::StderrCapture;

namespace {

// The keywords a service must give besides its methods. Cases append to this text, and the first
// of a repeated keyword counts, so a state or name added after it would change nothing. Expected
// records built from it show name=svc, state=1 and api=1.
const std::string kHead = "SERVICE_NAME = svc; SERVICE_STATE = on; SERVICE_APIVERSION = 1;\n";

// An empty timeout writes no METHOD_TIMEOUT at all, and the record then holds 0. An empty path
// still writes the keyword, as "METHOD_PATH = ;", which the decoder treats as a method not
// provided. The timeout is text and not a number, so cases can pass "30 40" or a value too large
// for an int.
std::string method(const std::string &type, const std::string &path,
                   const std::string &timeout = "") {
    std::string text = "SERVICE_METHOD { METHOD_TYPE = " + type + "; METHOD_PATH = " + path + ";";
    if (!timeout.empty())
        text += " METHOD_TIMEOUT = " + timeout + ";";
    return text + " }\n";
}

// The inner text goes in as it stands, so a SERVICE_BASEDIR line can be put ahead of the methods.
std::string methods(const std::string &inner) {
    return "SERVICE_METHODS {\n" + inner + "}\n";
}

// The smallest set the decoder accepts here: one start and one stop method. Both paths are
// absolute, so no SERVICE_BASEDIR is needed.
const std::string kMethods = methods(method("START", "/s/start") + method("STOP", "/s/stop"));

std::string service(const std::string &body) {
    return "SERVICE {\n" + body + "}\n";
}

// A service named name, with the usual methods and the given dependency block.
std::string named(const std::string &name, const std::string &extra = "") {
    // The extra text lands between the head keywords and the methods. The state is off here,
    // unlike in kHead, so records expected from these services show state=0.
    return service("SERVICE_NAME = " + name + "; SERVICE_STATE = off; SERVICE_APIVERSION = 1;\n" +
                   extra + kMethods);
}

// The whole logged line, with its prefix and newline. Captured output is compared with it for
// equality, so a second message, or one logged twice, fails the case as well.
std::string line(const std::string &text) {
    return "test:  DEBUG - " + text + "\n";
}

// Runs each text through both the real decoding and the trial decoding and holds them to the same
// outcome. A test that goes through decode() therefore checks the two paths at once, and a change
// to only one of them shows up here.
class DecodeTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The expected messages are debug lines, so
    // without it the captures would not hold them.
    static void SetUpTestSuite() { log_debug_to_stderr(); }

    // Decodes text; gives the code, fills message with what was logged and decoded with the
    // services when the decoding succeeded. The trial decoding of an open, which keeps no
    // records, must give the same code and message and blame the same entry.
    int decode(const std::string &text, std::string &message, std::string &decoded) {
        // The tree outlives both decodings below, which lets the blamed entries be compared by
        // address at the end.
        hads::KvChainPtr tree(parse(text));
        HadsConfig *config = nullptr;
        hads::Offender blamed;
        StderrCapture capture;
        int rc = hads::decode_config(tree.get(), &config, &blamed);
        message = capture.finish();
        // Ownership is taken before the checks, so the records are released on success. On a
        // refusal the pointer must still be null, and decoded keeps whatever the caller passed in.
        hads::ConfigPtr owner(config);
        if (rc != 0)
            EXPECT_EQ(config, nullptr);
        else
            decoded = describe(config->services);

        // The first capture has finished by now, so the trial run's output is collected on its own
        // and can be compared with the first message as a whole.
        hads::Offender trial_blamed;
        StderrCapture trial_capture;
        EXPECT_EQ(hads::check_config(tree.get(), &trial_blamed), rc);
        EXPECT_EQ(trial_capture.finish(), message);
        // Both runs read the same tree, so equal pointers mean the same entry was blamed, not
        // merely one with equal text.
        EXPECT_EQ(trial_blamed.entry(), blamed.entry());
        return rc;
    }
};

// One text that must be refused. An empty message means that nothing may be logged: the checks
// across the list (repeated names, self-dependency, unknown dependency) report by code 6 alone.
struct Refusal {
    const char *what;
    std::string text;
    int code;
    std::string message;
};

// Most refusals give 6. Code 15 stands for methods that are absent: no usable SERVICE_METHODS
// block, or no start and stop pair in it. Several cases hold two faults to fix the order of the
// checks. A missing name is reported before a bad state, and a bad block after two services of one
// name gives the block's message, because the blocks are decoded before the list is checked.
TEST_F(DecodeTest, RefusalsGiveTheirCodeAndMessage) {
    const Refusal cases[] = {
        {"empty service block", "SERVICE { }\n", 6,
         line("Configuration error - bad \"SERVICE_NAME\"")},
        {"no state", service("SERVICE_NAME = svc; SERVICE_APIVERSION = 1;\n" + kMethods), 6,
         line("Configuration error - bad \"SERVICE_STATE\"")},
        {"state neither on nor off",
         service("SERVICE_NAME = svc; SERVICE_STATE = maybe; SERVICE_APIVERSION = 1;\n" + kMethods),
         6, line("Illegal SERVICE_STATE specification - \"maybe\"")},
        {"monitored neither on nor off", service(kHead + "SERVICE_MONITORED = yes;\n" + kMethods),
         6, line("Illegal SERVICE_MONITORED specification - \"yes\"")},
        {"no interface version", service("SERVICE_NAME = svc; SERVICE_STATE = on;\n" + kMethods), 6,
         line("Configuration error - bad \"SERVICE_APIVERSION\"")},
        {"interface version 2",
         service("SERVICE_NAME = svc; SERVICE_STATE = on; SERVICE_APIVERSION = 2;\n" + kMethods), 6,
         line("Illegal SERVICE_APIVERSION specification - \"2\"")},
        {"interface version without digits",
         service("SERVICE_NAME = svc; SERVICE_STATE = on; SERVICE_APIVERSION = one;\n" + kMethods),
         6, line("Illegal SERVICE_APIVERSION specification - \"one\"")},
        {"no methods block", service(kHead), 15,
         line("Configuration error - bad \"SERVICE_METHODS\"")},
        {"empty methods block", service(kHead + "SERVICE_METHODS { }\n"), 15,
         line("Configuration error - bad \"SERVICE_METHODS\"")},
        {"relative base directory",
         service(kHead + methods("SERVICE_BASEDIR = opt/x;\n" + method("START", "start") +
                                 method("STOP", "stop"))),
         6, line("\"SERVICE_BASEDIR\" must begin with '/'")},
        {"unknown method kind", service(kHead + methods(method("RESTART", "/s/r"))), 6,
         line("Unknown method - \"RESTART\"")},
        {"kind given twice, any case",
         service(kHead + methods(method("START", "/s/a") + method("Start", "/s/b"))), 6,
         line("Attempted to specify the \"Start\" method more than once")},
        {"relative path without base directory",
         service(kHead + methods(method("START", "bin/start") + method("STOP", "/s/stop"))), 6,
         line("All \"METHOD_PATH\" path names must be absolute when \"SERVICE_BASEDIR\" is not "
              "set")},
        {"timeout 29",
         service(kHead + methods(method("START", "/s/start", "29") + method("STOP", "/s/stop"))), 6,
         line("Bad service method timeout - 29")},
        {"timeout beyond an int",
         service(kHead +
                 methods(method("START", "/s/start", "99999999999") + method("STOP", "/s/stop"))),
         6, line("Bad service method timeout - 99999999999")},
        {"only a start method", service(kHead + methods(method("START", "/s/start"))), 15,
         line("Required methods not found for service - \"svc\"")},
        {"only stop methods",
         service(kHead + methods(method("STOP", "/s/stop") + method("STOP_NET", "/s/stopn"))), 15,
         line("Required methods not found for service - \"svc\"")},
        {"first failure ends decoding",
         service("SERVICE_STATE = maybe; SERVICE_MONITORED = yes;\n"), 6,
         line("Configuration error - bad \"SERVICE_NAME\"")},
        {"second service bad, first fine", named("a") + "SERVICE { SERVICE_NAME = b; }\n", 6,
         line("Configuration error - bad \"SERVICE_STATE\"")},
        {"two services of one name", named("a") + named("a"), 6, ""},
        {"service depending on itself", named("a", "SERVICE_DEPENDSON { SERVICE_NAME = a; }\n"), 6,
         ""},
        {"dependency on an unknown service",
         named("a", "SERVICE_DEPENDSON { SERVICE_NAME = b; }\n") + named("c"), 6, ""},
        {"unknown dependency of the last service, after empty ones",
         named("a") + named("b", "SERVICE_DEPENDSON { SERVICE_NAME; SERVICE_NAME = a; "
                                 "SERVICE_NAME = x; }\n"),
         6, ""},
        {"own name after an empty dependency",
         named("a", "SERVICE_DEPENDSON { SERVICE_NAME; SERVICE_NAME = a; }\n"), 6, ""},
        {"a bad service after two of one name", named("a") + named("a") + "SERVICE { }\n", 6,
         line("Configuration error - bad \"SERVICE_NAME\"")},
        // Trees that never met the schema: entries of the wrong type are refused.
        {"SERVICE as a value", "SERVICE = x;\n", 6, line("Configuration error - bad \"SERVICE\"")},
        {"name as a list",
         service("SERVICE_NAME = a b; SERVICE_STATE = on; SERVICE_APIVERSION = 1;\n" + kMethods), 6,
         line("Configuration error - bad \"SERVICE_NAME\"")},
        {"version as a block", service(kHead + "SERVICE_VERSION { }\n" + kMethods), 6,
         line("Configuration error - bad \"SERVICE_VERSION\"")},
        {"dependencies as a value", service(kHead + "SERVICE_DEPENDSON = x;\n" + kMethods), 6,
         line("Configuration error - bad \"SERVICE_DEPENDSON\"")},
        {"package as a block", service(kHead + "SERVICE_PKGS { PKG_NAME { } }\n" + kMethods), 6,
         line("Configuration error - bad \"PKG_NAME\"")},
        {"methods as a value", service(kHead + "SERVICE_METHODS = x;\n"), 15,
         line("Configuration error - bad \"SERVICE_METHODS\"")},
        {"method as a value", service(kHead + methods("SERVICE_METHOD = x;\n")), 6,
         line("Configuration error - bad \"SERVICE_METHOD\"")},
        {"timeout as a list",
         service(kHead + methods(method("START", "/s/start", "30 40") + method("STOP", "/s/s"))), 6,
         line("Configuration error - bad \"METHOD_TIMEOUT\"")},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that no text is carried over from the case before.
        std::string message, decoded;
        EXPECT_EQ(decode(c.text, message, decoded), c.code);
        EXPECT_EQ(message, c.message);
    }
}

// One text that must decode, with the records expected from it as describe() prints them: one line
// for each service, or "(none)" when there are none.
struct Accepted {
    const char *what;
    std::string text;
    std::string decoded;
};

// The tail shared by services without dependencies, packages or base directory. Its first 7
// characters are " deps=-", so kPlain.substr(7) is the same tail from " pkgs=-" on, to be joined
// to a dependency list written out by hand.
const std::string kPlain = " deps=- pkgs=- basedir=- START=/s/start:0 STOP=/s/stop:0\n";

// These cases mark how lenient the decoder is. "01" and "1x" both count as interface version 1,
// and on, off and method kinds match in any case. A method with no kind, an empty or absent path,
// or the path "null" is skipped before the check for repeated kinds: two ABORT entries with null
// paths pass, and so does a second START without a path.
TEST_F(DecodeTest, AcceptedFormsDecodeToTheirRecords) {
    const Accepted cases[] = {
        {"no services", "", "(none)"},
        {"only other keywords", "BEGIN; HOSTNAME = a b c d; END;\n", "(none)"},
        {"plain service", service(kHead + kMethods),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"state and monitored in any case",
         service("SERVICE_NAME = svc; SERVICE_STATE = OFF; SERVICE_MONITORED = On;"
                 "SERVICE_APIVERSION = 01;\n" +
                 kMethods),
         "name=svc state=0 monitored=1 api=1 version=-" + kPlain},
        {"monitored off, empty version",
         service(kHead + "SERVICE_MONITORED = off; SERVICE_VERSION;\n" + kMethods),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"empty monitored", service(kHead + "SERVICE_MONITORED;\n" + kMethods),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"version", service(kHead + "SERVICE_VERSION = 2.2;\n" + kMethods),
         "name=svc state=1 monitored=0 api=1 version=2.2" + kPlain},
        {"interface version with trailing text",
         service("SERVICE_NAME = svc; SERVICE_STATE = on; SERVICE_APIVERSION = 1x;\n" + kMethods),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"lower-case kinds, network methods, timeouts",
         service(kHead + methods(method("start_net", "/s/sn", "30") + method("Stop_Net", "/s/tn") +
                                 method("fm_check", "/s/c", "120"))),
         "name=svc state=1 monitored=0 api=1 version=- deps=- pkgs=- basedir=- "
         "START_NET=/s/sn:30 STOP_NET=/s/tn:0 FM_CHECK=/s/c:120\n"},
        {"methods not provided are skipped",
         service(kHead +
                 methods(method("START", "/s/start") + method("STOP", "/s/stop") +
                         method("ABORT", "null") + method("ABORT", "NULL") + method("FM_INIT", "") +
                         "SERVICE_METHOD { METHOD_PATH = /s/x; }\n"
                         "SERVICE_METHOD { METHOD_TYPE = START; }\n"
                         "SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH; }\n")),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"relative paths under a base directory",
         service(kHead + methods("SERVICE_BASEDIR = /opt/x;\n" + method("START", "bin/start") +
                                 method("STOP", "/abs/stop"))),
         "name=svc state=1 monitored=0 api=1 version=- deps=- pkgs=- basedir=/opt/x "
         "START=bin/start:0 STOP=/abs/stop:0\n"},
        {"empty base directory",
         service(kHead + methods("SERVICE_BASEDIR;\n" + method("START", "/s/start") +
                                 method("STOP", "/s/stop"))),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"packages and an empty dependency block",
         service(kHead + "SERVICE_DEPENDSON { }\nSERVICE_PKGS { PKG_NAME = p1; PKG_NAME = p2; }\n" +
                 kMethods),
         "name=svc state=1 monitored=0 api=1 version=- deps=- pkgs=[p1,p2] basedir=- "
         "START=/s/start:0 STOP=/s/stop:0\n"},
        {"keywords in any order, the first of each counts",
         service(methods("SERVICE_METHOD { METHOD_PATH = /s/start; METHOD_TYPE = START; "
                         "METHOD_TYPE = STOP; }\n" +
                         method("STOP", "/s/stop")) +
                 "SERVICE_APIVERSION = 1; SERVICE_STATE = on; SERVICE_NAME = svc; "
                 "SERVICE_STATE = off; SERVICE_NAME = other;\n"),
         "name=svc state=1 monitored=0 api=1 version=-" + kPlain},
        {"dependencies in file order",
         named("a", "SERVICE_DEPENDSON { SERVICE_NAME = c; SERVICE_NAME = b; }\n") + named("b") +
             named("c"),
         "name=a state=0 monitored=0 api=1 version=- deps=[c,b]" + kPlain.substr(7) +
             "name=b state=0 monitored=0 api=1 version=-" + kPlain +
             "name=c state=0 monitored=0 api=1 version=-" + kPlain},
    };
    // An accepted text must log nothing, so the message is compared with the empty string even
    // though debug lines are on.
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.what);
        std::string message, decoded;
        EXPECT_EQ(decode(c.text, message, decoded), 0);
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(message, "");
    }
}

// Both ways to write an empty entry are used, "SERVICE_NAME = ;" and "SERVICE_NAME;". Services b
// and c have to be in the text too, since otherwise the list check would refuse the dependencies
// with code 6 before there was an array to look at.
TEST_F(DecodeTest, EmptyDependencyEntriesLeaveSpareCellsAtTheEnd) {
    hads::KvChainPtr tree(parse(named("a", "SERVICE_DEPENDSON { SERVICE_NAME = b; SERVICE_NAME = ;"
                                           " SERVICE_NAME = c; SERVICE_NAME; }\n") +
                                named("b") + named("c")));
    HadsConfig *config = nullptr;
    ASSERT_EQ(hads_kvtoconfig(tree.get(), &config), 0);
    hads::ConfigPtr owner(config);
    char **deps = config->services[0]->dependson;
    ASSERT_NE(deps, nullptr);
    // The names close up: the entries b, empty, c, empty become b, c, null, null, null. A reader
    // that stops at the first null therefore still meets both names.
    EXPECT_STREQ(deps[0], "b");
    EXPECT_STREQ(deps[1], "c");
    // Four entries give five cells; the sanitizer build checks the reads stay inside them.
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(deps[i], nullptr);
}

// Records must hold their own copies of the strings, because callers may release the tree first.
// The service carries a version and a package so that these members are covered as well as the
// name and methods.
TEST_F(DecodeTest, RecordsDoNotPointIntoTheTree) {
    hads::KvChainPtr tree(
        parse(named("a", "SERVICE_VERSION = 1.0; SERVICE_PKGS { PKG_NAME = p; }\n")));
    HadsService **services = nullptr;
    ASSERT_EQ(hads_kvtoservices(tree.get(), &services), 0);
    std::string before = describe(services);
    // Releases the tree between the two descriptions. A record still pointing into it would read
    // freed memory in the second one.
    tree.reset();
    EXPECT_EQ(describe(services), before);
    hads_freeservices(services);
}

// Decoding a single block cannot know the other services, so a dependency on "elsewhere" is
// accepted here, while the same text decoded as a whole configuration would be refused with code
// 6.
TEST_F(DecodeTest, OneBlockDecodesWithoutTheListChecks) {
    hads::KvChainPtr tree(parse(named("a", "SERVICE_DEPENDSON { SERVICE_NAME = elsewhere; }\n")));
    // The caller supplies the record, and it starts zeroed so that members the block does not set
    // read as null or 0.
    hads::ServicePtr record(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
    // The function takes the chain of entries inside the block, which is the value of the SERVICE
    // entry, and not the SERVICE entry itself.
    EXPECT_EQ(hads_kvtoservice(static_cast<KvNode *>(tree->value), record.get()), 0);
    // describe() of one record ends without a newline. Taking size() - 8 characters from position
    // 7 drops the 7 of " deps=-" at the front and the newline at the end.
    EXPECT_EQ(describe(*record), "name=a state=0 monitored=0 api=1 version=- deps=[elsewhere]" +
                                     kPlain.substr(7, kPlain.size() - 8));
}

// A null place for the result is a bad call, code 18. A null tree is not: for the two list
// decoders it is simply a configuration without services. For a single service it is a block
// without entries, so the first required keyword is missed and the code is 6.
TEST_F(DecodeTest, BadCalls) {
    HadsConfig config{};
    HadsService service{};
    HadsService **services = nullptr;
    EXPECT_EQ(hads_kvtoconfig(nullptr, nullptr), 18);
    EXPECT_EQ(hads_kvtoconfig_root(nullptr, nullptr), 18);
    EXPECT_EQ(hads_kvtoservices(nullptr, nullptr), 18);
    EXPECT_EQ(hads_kvtoservice(nullptr, nullptr), 18);
    EXPECT_EQ(hads_kvtoconfig_root(nullptr, &config), 0);
    EXPECT_EQ(config.services, nullptr);
    EXPECT_EQ(hads_kvtoservices(nullptr, &services), 0);
    EXPECT_EQ(services, nullptr);
    StderrCapture capture;
    EXPECT_EQ(hads_kvtoservice(nullptr, &service), 6);
    EXPECT_EQ(capture.finish(), line("Configuration error - bad \"SERVICE_NAME\""));
}

// One list and the answer expected for it: 1 when the list is consistent, 0 when it is not.
struct ListCase {
    const char *what;
    std::vector<ServiceFields> services;
    int expected;
};

// No deps and an empty deps are different inputs: the first gives a service without a dependency
// array, the second an array with no names in it. The remaining members keep the defaults of
// ServiceFields.
ServiceFields fields_named(const std::string &name,
                           std::optional<std::vector<std::string>> deps = {}) {
    ServiceFields fields;
    fields.name = name;
    fields.dependson = std::move(deps);
    return fields;
}

// The name is taken away altogether, which is not the same as a service whose name is an empty
// string.
ServiceFields nameless(std::optional<std::vector<std::string>> deps = {}) {
    ServiceFields fields = fields_named("", std::move(deps));
    fields.name.reset();
    return fields;
}

// n services s0, s1, ..., each depending on the one before it; more than the name table is
// asked for at a time, so that its lookups wait and run later.
std::vector<ServiceFields> chain(int n) {
    std::vector<ServiceFields> services;
    for (int i = 0; i < n; ++i)
        services.push_back(
            i == 0 ? fields_named("s0")
                   : fields_named("s" + std::to_string(i), {{"s" + std::to_string(i - 1)}}));
    return services;
}

// The position must be from 0 to n - 1. The next service still depends on the old name, so a
// replacement in the middle has to keep it: position 1 must stay "s1" because s2 needs it. Only
// the last one, 39 in a list of 40, can be renamed freely.
std::vector<ServiceFields> chain_with(int n, int at, ServiceFields fields) {
    std::vector<ServiceFields> services = chain(n);
    services[static_cast<size_t>(at)] = std::move(fields);
    return services;
}

// A list is consistent when each service has a name, no name comes twice, and each dependency
// names another service of the list. Order does not matter, so s0 may depend on s39, and two
// services may depend on each other. Names are compared with regard to case: "a" and "A" are two
// services, and a dependency on "B" does not find "b". The empty array is spelled out as a vector
// because plain braces would mean no array.
TEST(ServiceListTest, ConsistencyOfTheList) {
    const ListCase cases[] = {
        {"long list", chain(40), 1},
        {"long list, a new name last", chain_with(40, 39, fields_named("t", {{"s38"}})), 1},
        {"long list, a name repeated far from the first",
         chain_with(40, 39, fields_named("s2", {{"s38"}})), 0},
        {"long list, its first name repeated last",
         chain_with(40, 39, fields_named("s0", {{"s38"}})), 0},
        {"long list, an unknown dependency among the first",
         chain_with(40, 1, fields_named("s1", {{"nope"}})), 0},
        {"long list, an unknown dependency last", chain_with(40, 39, fields_named("s39", {{"x"}})),
         0},
        {"long list, a dependency on a later service",
         chain_with(40, 0, fields_named("s0", {{"s39"}})), 1},
        {"empty list", {}, 1},
        {"one service", {fields_named("a")}, 1},
        {"dependencies on others",
         {fields_named("a", {{"b", "c"}}), fields_named("b", {{"c"}}), fields_named("c")},
         1},
        {"mutual dependencies", {fields_named("a", {{"b"}}), fields_named("b", {{"a"}})}, 1},
        {"empty dependency array", {fields_named("a", std::vector<std::string>{})}, 1},
        {"duplicate names", {fields_named("a"), fields_named("b"), fields_named("a")}, 0},
        {"names differing in case", {fields_named("a"), fields_named("A")}, 1},
        {"self-dependency", {fields_named("a", {{"a"}}), fields_named("b")}, 0},
        {"self-dependency after others", {fields_named("b"), fields_named("a", {{"b", "a"}})}, 0},
        {"unknown dependency", {fields_named("a", {{"b"}}), fields_named("c")}, 0},
        {"dependency differing in case", {fields_named("a", {{"B"}}), fields_named("b")}, 0},
        {"nameless service", {fields_named("a"), nameless()}, 0},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        hads::ConfigPtr config(make_config(c.services));
        EXPECT_EQ(hads_isservicelist_ok(config->services), c.expected);
    }
    // A null array counts as a list without services, so it is consistent.
    EXPECT_EQ(hads_isservicelist_ok(nullptr), 1);
}

// This check looks at one record alone: dependencies on unknown services pass, and only the
// service's own name among them fails. A service without a name has nothing to match and passes
// too, although the check of a whole list refuses it.
TEST(ServiceListTest, OwnNameAmongDependencies) {
    EXPECT_EQ(hads_isservice_ok(nullptr), 1);
    const std::pair<ServiceFields, int> cases[] = {
        {fields_named("a"), 1},
        {fields_named("a", {{"b", "c"}}), 1},
        {fields_named("a", {{"b", "a"}}), 0},
        {nameless({{"a"}}), 1},
    };
    for (const auto &[fields, expected] : cases) {
        // The record made here exists only to describe the case and is released at the end of the
        // statement. The trace keeps the text.
        SCOPED_TRACE(describe(*hads::ServicePtr(make_service(fields))));
        hads::ServicePtr service(make_service(fields));
        EXPECT_EQ(hads_isservice_ok(service.get()), expected);
    }
}

TEST(ReleaseTest, AcceptsNullAndHandBuiltRecords) {
    hads_freeconfig(nullptr);
    hads_freeservices(nullptr);
    hads_freeservice(nullptr);
    hads_freemethods(nullptr);

    // Every member filled through the C allocator; the sanitizer build reports any not freed.
    ServiceFields full;
    full.version = "1.0";
    full.dependson = std::vector<std::string>{"x", "y"};
    full.pkgs = std::vector<std::string>{"p"};
    full.basedir = "/opt";
    // The defaults already hold a start and a stop method, so they are cleared before all ten
    // slots are filled. Slot 3, for example, gets the path "bin/m3" and a timeout of 33.
    full.methods.clear();
    for (int slot = 0; slot < 10; ++slot)
        full.methods.push_back({slot, "bin/m" + std::to_string(slot), 30 + slot});
    hads_freeconfig(make_config({full, ServiceFields{}, nameless()}));
    hads_freeconfig(make_config({}));

    // hads_freemethods() releases what the methods hold but not the record around them. It must
    // leave the pointers null, because hads_freeservice() then goes over the same record and would
    // otherwise free them a second time.
    HadsService *service = make_service(full);
    hads_freemethods(&service->methods);
    for (const Slot &slot : kSlots)
        EXPECT_EQ((service->methods.*slot.member).path, nullptr);
    EXPECT_EQ(service->methods.basedir, nullptr);
    hads_freeservice(service);
}

} // namespace
