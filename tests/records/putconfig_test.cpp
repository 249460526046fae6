// putconfig_test.cpp: writing a whole configuration through a handle in place of its tree, and
// what happens to the file and to the built list when the write is refused.
#include "record_builders.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace records_test;
using korvimo_test::read_file;
using korvimo_test::write_file;

namespace {

// Each test starts from one known configuration file, opens a handle on it, hands a record list to
// hads_putconfig and then looks at what reached the disk. Accepted writes are judged by searching
// the file's text and by parsing it back into records; refused ones by the return code, the
// captured debug output and a byte-for-byte comparison with the starting text. The handle stays
// open across the put and is ended by hads_closeconfig or hads_freehandle before the file is read.
constexpr const char *kFile = "/etc/opt/QELWhadf/hadf/putconfig_services";

// A file as a cluster might hold it, with its correct checksum.
const char *kCluster = "BEGIN;\nCKSUM = 42875;\nHOSTNAME = a b c d;\n"
                       "SERVICE { SERVICE_NAME = old; SERVICE_STATE = off; SERVICE_APIVERSION = 1;"
                       " SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START;"
                       " METHOD_PATH = /old/start; } SERVICE_METHOD { METHOD_TYPE = STOP;"
                       " METHOD_PATH = /old/stop; } } }\nEND;\n";

// The remaining members keep their defaults: state 1, monitored 0, API version 1 and a START and a
// STOP method.
ServiceFields fields_named(const std::string &name) {
    ServiceFields fields;
    fields.name = name;
    return fields;
}

class PutConfigTest : public ::testing::Test {
  protected:
    // The refusal messages are compared with captured stderr, so the debug log has to go there
    // before the first test runs.
    static void SetUpTestSuite() { log_debug_to_stderr(); }
    void SetUp() override { write_file(kFile, kCluster); }

    // The services of the file as it stands.
    static std::string file_services() {
        hads::KvChainPtr tree(parse(read_file(kFile)));
        HadsConfig *config = nullptr;
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value; hence the null test below. A failed conversion yields "", which differs
        // from the "(none)" of a configuration without services.
        EXPECT_EQ(hads_kvtoconfig(tree.get(), &config), 0);
        hads::ConfigPtr owner(config);
        return config != nullptr ? describe(config->services) : "";
    }
};

TEST_F(PutConfigTest, ReplacesTheWholeTree) {
    // The names are deliberately out of alphabetical order: the final comparison is sensitive to
    // order, so a write that sorted them would fail.
    hads::ConfigPtr config(make_config({fields_named("b"), fields_named("a")}));
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(kFile, &handle, HADS_MODE_NOWAIT), 0);
    ASSERT_EQ(hads_putconfig(handle, config.get()), 0);
    ASSERT_EQ(hads_closeconfig(handle), 0);
    std::string text = read_file(kFile);
    // HOSTNAME stands in the starting file but not in the new records, so its absence shows that
    // the old tree was replaced and not merged.
    EXPECT_EQ(text.find("HOSTNAME"), std::string::npos) << text;
    EXPECT_NE(text.find("SERVICE {\n"
                        "\tSERVICE_NAME= b;\n"
                        "\tSERVICE_STATE= on;\n"
                        "\tSERVICE_MONITORED= off;\n"
                        "\tSERVICE_APIVERSION= 1;\n"
                        "\tSERVICE_METHODS {\n"
                        "\t\tSERVICE_METHOD {\n"
                        "\t\t\tMETHOD_TYPE= START;\n"
                        "\t\t\tMETHOD_PATH= /opt/svc/start;\n"
                        "\t\t}\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(file_services(), describe(config->services));
}

struct Refusal {
    const char *what;
    int mode;
    std::vector<ServiceFields> services;
    int code;
    std::string message; // a line the refusal logs, or empty for none
};

ServiceFields with_empty_version() {
    ServiceFields fields;
    // An empty string is a present value: the builder turns it into an allocated "", whereas
    // nullopt would give NULL.
    fields.version = "";
    return fields;
}

ServiceFields with_state(int state) {
    ServiceFields fields;
    fields.state = state;
    return fields;
}

TEST_F(PutConfigTest, RefusedWritesLeaveTheFileAlone) {
    const Refusal cases[] = {
        {"read-only handle", HADS_MODE_READONLY | HADS_MODE_NOWAIT, {fields_named("a")}, 18, ""},
        // Built, but the schema refuses the empty version when the list is written.
        {"empty version",
         HADS_MODE_NOWAIT,
         {with_empty_version()},
         6,
         "test:  DEBUG - Bad usage of \"SERVICE_VERSION\" keyword - null value is not allowed\n"},
        {"record refused by the builder", HADS_MODE_NOWAIT, {with_state(3)}, 12, ""},
        {"duplicate names", HADS_MODE_NOWAIT, {fields_named("a"), fields_named("a")}, 6, ""},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test, not once per case, so the file is restored here.
        write_file(kFile, kCluster);
        hads::ConfigPtr config(make_config(c.services));
        ConfigHandle *handle = nullptr;
        ASSERT_EQ(hads_openconfig(kFile, &handle, c.mode), 0);
        KvNode *tree = handle->kvtree;
        // Capturing starts after the open and ends right after the put, so just the put's output
        // is compared. An empty expected message therefore demands silence.
        korvimo_test::StderrCapture capture;
        EXPECT_EQ(hads_putconfig(handle, config.get()), c.code);
        EXPECT_EQ(capture.finish(), c.message);
        // The handle keeps its own tree; the refused list was released (the sanitizer build
        // would report it otherwise).
        EXPECT_EQ(handle->kvtree, tree);
        hads_freehandle(handle);
        EXPECT_EQ(read_file(kFile), kCluster);
    }
}

TEST_F(PutConfigTest, NoServicesWritesTheCurrentTree) {
    // An empty list gives a configuration whose services pointer is NULL.
    hads::ConfigPtr config(make_config({}));
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(kFile, &handle, HADS_MODE_NOWAIT), 0);
    EXPECT_EQ(hads_putconfig(handle, config.get()), 0);
    hads_freehandle(handle);
    std::string text = read_file(kFile);
    // The starting file has a space before "="; finding the text without it proves that the tree
    // was written out again and the file not merely left alone.
    EXPECT_NE(text.find("HOSTNAME= a b c d;"), std::string::npos) << text;
    EXPECT_NE(text.find("SERVICE_NAME= old;"), std::string::npos) << text;
}

TEST_F(PutConfigTest, BadCalls) {
    hads::ConfigPtr config(make_config({fields_named("a")}));
    ConfigHandle *handle = nullptr;
    ASSERT_EQ(hads_openconfig(kFile, &handle, HADS_MODE_NOWAIT), 0);
    EXPECT_EQ(hads_putconfig(nullptr, config.get()), 18);
    EXPECT_EQ(hads_putconfig(handle, nullptr), 18);
    hads_freehandle(handle);
    // Writing the tree would change the spacing, so equality also rules out a rewrite of unchanged
    // content.
    EXPECT_EQ(read_file(kFile), kCluster);
}

} // namespace
