// encode_test.cpp: building SERVICE blocks from records: the exact entries, every refusal,
// whole configurations, and records that come back equal after building and decoding.
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace records_test;

namespace {

// The entries of the one SERVICE block hads_servicetokv builds for fields, or the code.
std::string build(const ServiceFields &fields, int *code = nullptr) {
    // The record belongs to this function and goes away on return, so the text is taken from the
    // built entries while both are still alive.
    hads::ServicePtr service(make_service(fields));
    static KvNode sentinel;
    KvNode *entry = &sentinel; // the call must replace it
    int rc = hads_servicetokv(service.get(), &entry);
    if (code != nullptr)
        *code = rc;
    // Takes over the built block before any check, so that each way out of the function releases
    // it.
    hads::KvChainPtr owner(entry);
    if (rc != 0) {
        EXPECT_EQ(entry, nullptr);
        return "";
    }
    // One record gives exactly one SERVICE entry, with nothing chained after it.
    EXPECT_EQ(entry->next, nullptr);
    return tree_statements_text(entry);
}

// Shows what is written for the defaults of ServiceFields. SERVICE_MONITORED appears even when it
// is off, while a version, name list or base directory that is not set leaves no keyword behind. A
// timeout of 0 gives no METHOD_TIMEOUT.
TEST(EncodeTest, PlainServiceGivesTheEntriesInOrder) {
    EXPECT_EQ(build(ServiceFields{}),
              "SERVICE{SERVICE_NAME=svc;SERVICE_STATE=on;SERVICE_MONITORED=off;"
              "SERVICE_APIVERSION=1;SERVICE_METHODS{"
              "SERVICE_METHOD{METHOD_TYPE=START;METHOD_PATH=/opt/svc/start;}"
              "SERVICE_METHOD{METHOD_TYPE=STOP;METHOD_PATH=/opt/svc/stop;}}}");
}

// An empty version is written as an empty SERVICE_VERSION, unlike one that is not set, which is
// left out. Dependencies and packages keep the order of the record. The relative path "start" is
// allowed because a base directory is given.
TEST(EncodeTest, EveryMemberInItsPlace) {
    ServiceFields fields;
    fields.state = 0;
    fields.monitored = 1;
    fields.version = "";
    fields.dependson = std::vector<std::string>{"b", "a"};
    fields.pkgs = std::vector<std::string>{"p1", "p2"};
    fields.basedir = "/opt/x";
    // Given out of order: the block lists them in slot order.
    fields.methods = {{9, "/c", 30}, {0, "start"}, {4, "/sn"}, {1, "/stop", 45}};
    EXPECT_EQ(build(fields),
              "SERVICE{SERVICE_NAME=svc;SERVICE_STATE=off;SERVICE_MONITORED=on;"
              "SERVICE_APIVERSION=1;SERVICE_VERSION=;"
              "SERVICE_DEPENDSON{SERVICE_NAME=b;SERVICE_NAME=a;}"
              "SERVICE_PKGS{PKG_NAME=p1;PKG_NAME=p2;}"
              "SERVICE_METHODS{SERVICE_BASEDIR=/opt/x;"
              "SERVICE_METHOD{METHOD_TYPE=START;METHOD_PATH=start;}"
              "SERVICE_METHOD{METHOD_TYPE=STOP;METHOD_PATH=/stop;METHOD_TIMEOUT=45;}"
              "SERVICE_METHOD{METHOD_TYPE=STOP_NET;METHOD_PATH=/sn;}"
              "SERVICE_METHOD{METHOD_TYPE=FM_CHECK;METHOD_PATH=/c;METHOD_TIMEOUT=30;}}}");
}

// An array without names must build the same text as no array, so no empty SERVICE_DEPENDSON or
// SERVICE_PKGS block is written.
TEST(EncodeTest, EmptyNameListsGiveNoBlock) {
    ServiceFields fields;
    fields.dependson = std::vector<std::string>{};
    fields.pkgs = std::vector<std::string>{};
    EXPECT_EQ(build(fields), build(ServiceFields{}));
}

struct Refusal {
    const char *what;
    ServiceFields fields;
    int code;
};

// Starts from a record that builds without error and applies one change, so a refusal can only
// come from that change. The parameter is a plain function pointer, which accepts lambdas as long
// as they capture nothing.
ServiceFields with(void (*change)(ServiceFields &)) {
    ServiceFields fields;
    change(fields);
    return fields;
}

// Code 12 belongs to a bad state and 15 to a missing start or stop method; the other faults give
// 6. The length limit is met from above: a path of "/" and 1023 letters has 1024 characters and is
// refused, while a word of 1023 is accepted in the round trip further down.
TEST(EncodeTest, RefusalsBuildNothing) {
    const Refusal cases[] = {
        {"no name", with([](ServiceFields &s) { s.name.reset(); }), 6},
        {"name with a blank", with([](ServiceFields &s) { s.name = "my svc"; }), 6},
        {"name with a newline", with([](ServiceFields &s) { s.name = "svc\n"; }), 6},
        {"depends on itself", with([](ServiceFields &s) {
             // The default name is "svc", so the second dependency is the service itself.
             s.dependson = {{"x", "svc"}};
         }),
         6},
        {"state 2", with([](ServiceFields &s) { s.state = 2; }), 12},
        {"state -1", with([](ServiceFields &s) { s.state = -1; }), 12},
        {"monitored 2", with([](ServiceFields &s) { s.monitored = 2; }), 6},
        {"interface version 2", with([](ServiceFields &s) { s.apiversion = 2; }), 6},
        {"interface version 0", with([](ServiceFields &s) { s.apiversion = 0; }), 6},
        {"version with a tab", with([](ServiceFields &s) { s.version = "1.0\tbeta"; }), 6},
        {"dependency with a blank", with([](ServiceFields &s) {
             // The first name is fine and the second is not, so checking only the start of the
             // list would miss it.
             s.dependson = {{"a", "b c"}};
         }),
         6},
        {"package with a blank", with([](ServiceFields &s) { s.pkgs = {{"p q"}}; }), 6},
        {"base directory relative", with([](ServiceFields &s) { s.basedir = "opt"; }), 6},
        {"base directory empty", with([](ServiceFields &s) { s.basedir = ""; }), 6},
        {"base directory with a blank", with([](ServiceFields &s) { s.basedir = "/o pt"; }), 6},
        {"no start method", with([](ServiceFields &s) {
             s.methods = {{1, "/stop"}};
         }),
         15},
        {"no stop method", with([](ServiceFields &s) {
             s.methods = {{0, "/start"}, {2, "/a"}};
         }),
         15},
        {"path with a blank", with([](ServiceFields &s) { s.methods[1].path = "/s/my stop"; }), 6},
        {"relative path, no base directory",
         with([](ServiceFields &s) { s.methods[1].path = "stop"; }), 6},
        // Values the reader would give back otherwise: the file would not even open again.
        {"name with ';'", with([](ServiceFields &s) { s.name = "a;b"; }), 6},
        {"name with '\"'", with([](ServiceFields &s) { s.name = "a\"b"; }), 6},
        {"name beginning with '{'", with([](ServiceFields &s) { s.name = "{a"; }), 6},
        {"name beginning with '='", with([](ServiceFields &s) { s.name = "=a"; }), 6},
        {"name of 1024 characters", with([](ServiceFields &s) { s.name = std::string(1024, 'n'); }),
         6},
        {"version with ';'", with([](ServiceFields &s) { s.version = "1;2"; }), 6},
        {"dependency beginning with '{'", with([](ServiceFields &s) { s.dependson = {{"{x"}}; }),
         6},
        {"package with '\"'", with([](ServiceFields &s) { s.pkgs = {{"p\"q"}}; }), 6},
        {"base directory with ';'", with([](ServiceFields &s) { s.basedir = "/o;pt"; }), 6},
        {"path of 1024 characters",
         with([](ServiceFields &s) { s.methods[1].path = "/" + std::string(1023, 'p'); }), 6},
        {"timeout 29", with([](ServiceFields &s) { s.methods[0].timeout = 29; }), 6},
        {"negative timeout", with([](ServiceFields &s) { s.methods[0].timeout = -30; }), 6},
        // Checks run in order: the first fault met decides the code.
        {"bad name before bad state", with([](ServiceFields &s) {
             // Either fault alone would be refused: the name with 6, the state with 12. Getting 6
             // shows that the name is checked first.
             s.name = "a b";
             s.state = 2;
         }),
         6},
        {"bad state before bad monitored", with([](ServiceFields &s) {
             s.state = 2;
             s.monitored = 2;
         }),
         12},
        {"bad base directory before missing methods", with([](ServiceFields &s) {
             s.basedir = "x";
             s.methods.clear();
         }),
         6},
        {"missing methods before bad path", with([](ServiceFields &s) {
             // The stop method is missing and the start path holds a blank. Code 15 shows that the
             // set of methods is checked before the single paths.
             s.methods = {{0, "/a b"}};
         }),
         15},
    };
    // The builders report by their code alone, even with debug lines on.
    log_debug_to_stderr();
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value that no case expects, so a code that was never stored cannot pass.
        int code = -1;
        korvimo_test::StderrCapture capture;
        // The returned text is not needed; build() itself checks that a refusal leaves the entry
        // null.
        build(c.fields, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(capture.finish(), "");
    }
    KvNode *entry = nullptr;
    EXPECT_EQ(hads_servicetokv(nullptr, &entry), 18);
    EXPECT_EQ(entry, nullptr);
    hads::ServicePtr service(make_service(ServiceFields{}));
    EXPECT_EQ(hads_servicetokv(service.get(), nullptr), 18);
}

struct RoundTrip {
    const char *what;
    ServiceFields fields;
};

// Builds a block from a record, decodes it and compares the two records through their
// descriptions. This ties the builder to the decoder: whatever one writes, the other must read
// back unchanged.
TEST(EncodeTest, BuiltBlocksDecodeToEqualRecords) {
    ServiceFields all_slots;
    all_slots.methods.clear();
    // Mixes methods with and without a timeout. Slots 0, 3, 6 and 9 get 0, and the others 30 plus
    // the slot, such as 31 for slot 1 and 38 for slot 8, so no value falls in the refused range
    // from 1 to 29.
    for (int slot = 0; slot < 10; ++slot)
        all_slots.methods.push_back(
            {slot, "/opt/m/" + std::to_string(slot), slot % 3 ? 30 + slot : 0});
    const RoundTrip cases[] = {
        {"plain", ServiceFields{}},
        {"all ten slots, timeouts of 0 and from 30 up", all_slots},
        {"off, monitored, version", with([](ServiceFields &s) {
             s.state = 0;
             s.monitored = 1;
             s.version = "2.2.1";
         })},
        {"base directory and relative paths", with([](ServiceFields &s) {
             s.basedir = "/opt/base";
             // Slots 3 and 4, the network start and stop, are enough as the required pair, so
             // neither slot 0 nor slot 1 is filled.
             s.methods = {{3, "bin/start_net", 300}, {4, "bin/stop_net"}, {2, "/abs/abort"}};
         })},
        {"dependencies and packages", with([](ServiceFields &s) {
             s.dependson = {{"b", "a", "c"}};
             s.pkgs = {{"PKGa", "PKGb"}};
         })},
        {"empty dependency and package arrays", with([](ServiceFields &s) {
             s.dependson = std::vector<std::string>{};
             s.pkgs = std::vector<std::string>{};
         })},
        {"longest timeout", with([](ServiceFields &s) { s.methods[1].timeout = 2147483647; })},
        {"backslashes and the other characters a word may hold", with([](ServiceFields &s) {
             // '{' and '=' are refused at the beginning of a word but allowed inside it, as here.
             // '#', '}' and the backslash must come back unchanged too.
             s.name = "a\\b#c}d=e{f";
             s.version = "\\";
             s.pkgs = {{std::string(1023, 'p')}};
         })},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy holding what the decoder should return. The record that is built still comes from
        // c.fields, empty arrays included.
        ServiceFields fields = c.fields;
        // An empty array decodes as no array at all.
        if (fields.dependson && fields.dependson->empty())
            fields.dependson.reset();
        if (fields.pkgs && fields.pkgs->empty())
            fields.pkgs.reset();
        hads::ServicePtr original(make_service(c.fields));
        KvNode *entry = nullptr;
        ASSERT_EQ(hads_servicetokv(original.get(), &entry), 0);
        hads::KvChainPtr owner(entry);
        hads::ServicePtr decoded(static_cast<HadsService *>(std::calloc(1, sizeof(HadsService))));
        // The decoder wants the entries inside the block, so it gets the value of the SERVICE
        // entry.
        ASSERT_EQ(hads_kvtoservice(static_cast<KvNode *>(entry->value), decoded.get()), 0);
        EXPECT_EQ(describe(*decoded), describe(*hads::ServicePtr(make_service(fields))));
    }
}

TEST(EncodeTest, DecodedFileRecordsBuildBackInSlotOrderAndCapitals) {
    // Kinds in mixed case and in any order; empty dependency entries.
    hads::KvChainPtr tree(
        parse("SERVICE { SERVICE_NAME = b; SERVICE_STATE = OFF; SERVICE_APIVERSION = 1;"
              " SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = stop; METHOD_PATH = /t; }"
              " SERVICE_METHOD { METHOD_TYPE = Start; METHOD_PATH = /s;"
              " METHOD_TIMEOUT = 60; } } }\n"
              "SERVICE { SERVICE_NAME = a; SERVICE_STATE = on; SERVICE_APIVERSION = 1;"
              " SERVICE_DEPENDSON { SERVICE_NAME = ; SERVICE_NAME = b; SERVICE_NAME; }"
              " SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = STOP_NET;"
              " METHOD_PATH = /tn; } SERVICE_METHOD { METHOD_TYPE = start_net;"
              " METHOD_PATH = /sn; } } }\n"));
    HadsConfig *config = nullptr;
    ASSERT_EQ(hads_kvtoconfig(tree.get(), &config), 0);
    hads::ConfigPtr decoded(config);
    KvNode *list = nullptr;
    ASSERT_EQ(hads_configtokv(config, &list), 0);
    hads::KvChainPtr built(list);
    EXPECT_EQ(tree_statements_text(list),
              "SERVICE{SERVICE_NAME=b;SERVICE_STATE=off;SERVICE_MONITORED=off;"
              "SERVICE_APIVERSION=1;SERVICE_METHODS{"
              "SERVICE_METHOD{METHOD_TYPE=START;METHOD_PATH=/s;METHOD_TIMEOUT=60;}"
              "SERVICE_METHOD{METHOD_TYPE=STOP;METHOD_PATH=/t;}}}"
              "SERVICE{SERVICE_NAME=a;SERVICE_STATE=on;SERVICE_MONITORED=off;"
              "SERVICE_APIVERSION=1;SERVICE_DEPENDSON{SERVICE_NAME=b;}SERVICE_METHODS{"
              "SERVICE_METHOD{METHOD_TYPE=START_NET;METHOD_PATH=/sn;}"
              "SERVICE_METHOD{METHOD_TYPE=STOP_NET;METHOD_PATH=/tn;}}}");
    HadsConfig *again = nullptr;
    // Decodes the built list once more. The text differs from the original file in order, capitals
    // and empty entries, but the records must be the same.
    ASSERT_EQ(hads_kvtoconfig(list, &again), 0);
    hads::ConfigPtr owner(again);
    EXPECT_EQ(describe(again->services), describe(config->services));
}

struct ConfigCase {
    const char *what;
    std::vector<ServiceFields> services;
    int code;
    int built; // SERVICE entries built on success
};

// An empty deps means no dependency array here, so a case that needs an array without names has to
// set the member itself.
ServiceFields fields_named(const std::string &name, std::vector<std::string> deps = {}) {
    ServiceFields fields;
    fields.name = name;
    if (!deps.empty())
        fields.dependson = std::move(deps);
    return fields;
}

// On success the list holds one SERVICE entry for each record, in the order of the array. A
// refusal must give no list at all, even when only the last of three records is bad and the first
// two could have been built.
TEST(ConfigToKvTest, WholeConfigurations) {
    const ConfigCase cases[] = {
        {"no services", {}, 0, 0},
        {"three services in order",
         {fields_named("c", {"a"}), fields_named("a"), fields_named("b")},
         0,
         3},
        {"two of one name", {fields_named("a"), fields_named("a")}, 6, 0},
        {"unknown dependency", {fields_named("a", {"z"})}, 6, 0},
        {"last record bad",
         {fields_named("a"), fields_named("b"), with([](ServiceFields &s) {
              s.name = "c";
              s.state = 7;
          })},
         12,
         0},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.what);
        hads::ConfigPtr config(make_config(c.services));
        static KvNode sentinel;
        KvNode *list = &sentinel;
        EXPECT_EQ(hads_configtokv(config.get(), &list), c.code);
        hads::KvChainPtr owner(list);
        int built = 0;
        std::string order;
        // The name is the first entry of a built block, so joining these values spells the order
        // of the services: c, a and b give "cab". A null list leaves the count at 0.
        for (KvNode *entry = list; entry != nullptr; entry = entry->next, ++built)
            order += static_cast<char *>(static_cast<KvNode *>(entry->value)->value);
        EXPECT_EQ(built, c.built);
        if (c.built == 3) {
            EXPECT_EQ(order, "cab");
        }
    }
    // A configuration whose array holds no record is a configuration without services.
    hads::ConfigPtr empty(make_config({}));
    // One zeroed cell is an array that begins with its end marker. It must be treated like a
    // configuration without services and give code 0 with a null list.
    empty->services = static_cast<HadsService **>(std::calloc(1, sizeof(HadsService *)));
    KvNode *list = nullptr;
    EXPECT_EQ(hads_configtokv(empty.get(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(hads_configtokv(nullptr, &list), 18);
    EXPECT_EQ(hads_configtokv(empty.get(), nullptr), 18);
}

// The answer is 1 for a blank, tab, newline, vertical tab, form feed or carriage return, whether
// it stands alone or inside a word. The byte 0xa0, a non-breaking space in Latin-1, does not
// count.
TEST(SpacesTest, WhiteSpaceCharacters) {
    const std::pair<const char *, int> cases[] = {
        {"", 0},     {"abc", 0},  {"a b", 1},  {"a\tb", 1},    {"\n", 1},
        {"a\vb", 1}, {"a\fb", 1}, {"a\rb", 1}, {"a_b-c/d", 0}, {"\xa0", 0},
    };
    for (const auto &[text, expected] : cases) {
        // Prints the text with its control characters escaped, so that a failing case can be read
        // in the output.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(hads_spaces(text), expected);
    }
    // A null text holds no white space, so the answer is 0 as for an empty one.
    EXPECT_EQ(hads_spaces(nullptr), 0);
}

} // namespace
