// services_view_test.cpp: `services list` and `services show` as text and as JSON, read from a
// small registry by the real command.
#include "services_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace services_test {
namespace {

using korvimo_test::write_file;
using nlohmann::json;

// Runs the `services` command on a registry file of two services and checks its status, output and
// error text. The fixture writes that file again before each test, so a test may overwrite it
// without affecting the next. services() puts the command word and the file option in front of a
// test's own words and hands them to run_ctl. Text output is compared exactly or searched for
// whole lines, while JSON is parsed first, so that spacing and key order do not matter.
const std::string kRegistry = "/tmp/registry";

// hadf_core (the framework product's own service, written by hand) and web, which has every
// field; written with the keyword words in mixed case as an editor may.
const std::string kViewRegistry = R"(BEGIN;
CKSUM = 00000;
SERVICE { SERVICE_NAME = hadf_core; SERVICE_STATE = OFF; SERVICE_APIVERSION = 1;
    SERVICE_METHODS {
        SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /opt/QELWhadf/bin/core_start; }
        SERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /opt/QELWhadf/bin/core_stop; }
    }
}
SERVICE { SERVICE_NAME = web; SERVICE_STATE = On; SERVICE_MONITORED = on;
    SERVICE_APIVERSION = 1; SERVICE_VERSION = 2.1;
    SERVICE_DEPENDSON { SERVICE_NAME = hadf_core; }
    SERVICE_PKGS { PKG_NAME = QELWweb; PKG_NAME = QELWwebu; }
    SERVICE_METHODS {
        SERVICE_BASEDIR = /opt/web/;
        SERVICE_METHOD { METHOD_TYPE = fm_check; METHOD_PATH = /opt/check; }
        SERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = bin/stop; }
        SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = bin/start; METHOD_TIMEOUT = 60; }
    }
}
END;
)";

class View : public ServicesTest {
  protected:
    // Replaces the base SetUp, so it has to call that one itself, before the registry is written.
    void SetUp() override {
        ServicesTest::SetUp();
        write_file(kRegistry, kViewRegistry);
    }
    // Takes the words by value because it inserts into them: {"list"} becomes services -f
    // /tmp/registry list.
    static CtlRun services(std::vector<std::string> words) {
        words.insert(words.begin(), {"services", "-f", kRegistry});
        return run_ctl(words);
    }
};

TEST_F(View, ListGivesOneAlignedLinePerServiceInFileOrder) {
    CtlRun run = services({"list"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Each column is as wide as its longest cell plus two blanks: hadf_core has 9 letters, so
    // "web" is followed by 8 blanks. A service without SERVICE_MONITORED counts as unmonitored,
    // and "-" stands for a missing version or product.
    EXPECT_EQ(run.out, "hadf_core  off  unmonitored  -    hadf\n"
                       "web        on   monitored    2.1  -\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(View, ListAsJson) {
    CtlRun run = services({"--json", "list"});
    EXPECT_EQ(run.status, 0) << run.err;
    // What the text shows as "-" is null here, and monitored is a boolean. The version stays a
    // string, so 2.1 is not turned into a number.
    EXPECT_EQ(json::parse(run.out), json::parse(R"([
        {"name": "hadf_core", "state": "off", "monitored": false, "version": null,
         "product": "hadf"},
        {"name": "web", "state": "on", "monitored": true, "version": "2.1", "product": null}
    ])"));
}

TEST_F(View, AnEmptyRegistryListsNothing) {
    // A file of no bytes, without even BEGIN and END, is a valid registry with no services. In
    // JSON that is an empty array, not empty output.
    write_file(kRegistry, "");
    CtlRun text = services({"list"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "");
    // The option is accepted after the command word as well as before it.
    CtlRun as_json = services({"list", "--json"});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    EXPECT_EQ(json::parse(as_json.out), json::array());
}

TEST_F(View, ShowGivesEveryFieldAndEachMethodWithItsFullPathInSlotOrder) {
    CtlRun run = services({"show", "web"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Methods come out as START, STOP, FM_CHECK although the file has them the other way round,
    // and fm_check is printed in capitals. The base directory is put before relative paths only:
    // /opt/web/ and bin/start give /opt/web/bin/start, while /opt/check stays.
    EXPECT_EQ(run.out, "name:           web\n"
                       "state:          on\n"
                       "monitored:      yes\n"
                       "API version:    1\n"
                       "version:        2.1\n"
                       "depends on:     hadf_core\n"
                       "packages:       QELWweb QELWwebu\n"
                       "base directory: /opt/web/\n"
                       "product:        -\n"
                       "method START:   /opt/web/bin/start, timeout 60 s\n"
                       "method STOP:    /opt/web/bin/stop, no timeout given\n"
                       "method FM_CHECK: /opt/check, no timeout given\n");
    CtlRun core = services({"show", "hadf_core"});
    // The newline in the searched text makes sure that nothing follows the value on its line.
    EXPECT_NE(core.out.find("product:        hadf\n"), std::string::npos) << core.out;
    EXPECT_NE(core.out.find("depends on:     -\n"), std::string::npos) << core.out;
}

TEST_F(View, ShowAsJson) {
    CtlRun run = services({"show", "web", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // path is the value as written in the registry and full_path the joined one; they are equal
    // for an absolute path.
    EXPECT_EQ(json::parse(run.out), json::parse(R"({
        "name": "web", "state": "on", "monitored": true, "apiversion": 1, "version": "2.1",
        "dependson": ["hadf_core"], "pkgs": ["QELWweb", "QELWwebu"], "basedir": "/opt/web/",
        "product": null,
        "methods": [
            {"type": "START", "path": "bin/start", "full_path": "/opt/web/bin/start",
             "timeout": 60},
            {"type": "STOP", "path": "bin/stop", "full_path": "/opt/web/bin/stop",
             "timeout": null},
            {"type": "FM_CHECK", "path": "/opt/check", "full_path": "/opt/check",
             "timeout": null}
        ]})"));
}

// A name may hold any byte but blanks and the reader's separators; the JSON stays valid and
// carries the bytes as the manifests do.
TEST_F(View, BytesThatAreNotUtf8StillGiveJson) {
    // A lone 0xE9 begins a multi-byte UTF-8 sequence that never ends, so this name cannot be a
    // JSON string.
    write_file(kRegistry,
               "BEGIN;\nCKSUM = 0;\n" + block_text("caf\xe9") + block_text("b") + "END;\n");
    CtlRun run = services({"--json", "list"});
    EXPECT_EQ(run.status, 0) << run.err;
    json list = json::parse(run.out);
    // Stops the test here on a wrong size, since the lines below index both elements.
    ASSERT_EQ(list.size(), 2u);
    // Such a name becomes an object with its bytes in hex: c, a, f are 63, 61, 66, then e9. The
    // valid name next to it remains a plain string.
    EXPECT_EQ(list[0]["name"], (json{{"hex", "636166e9"}}));
    EXPECT_EQ(list[1]["name"], "b");
}

} // namespace
} // namespace services_test
