// names_test.cpp: names that a target file cannot carry, on a hand-made model.
#include "korvimo_names.h"
#include "korvimo_process_values.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

namespace {

// The name is given as the message shows it, with control characters already escaped, so a caller
// passes "two\\nlines" for a name that holds a real line end. The file is only a label here, not a
// path that gets opened.
std::string refusal(const char *file, const std::string &name, const std::string &why) {
    return "refusing to write \"" + std::string(file) + "\": the name \"" + name + "\" " + why +
           "\n";
}

TEST(Names, ACleanModelHasNoProblem) {
    auto config = tool_test::make_model(2, 2);
    // The PNM check looks at the interfaces of the local node, so the name must match a physical
    // host of the model. It is process-wide and is reset at the end, which a failed EXPECT does
    // not prevent.
    localnodename = "phys-a";
    EXPECT_TRUE(korvimo::ccd_name_problems(*config, nullptr, "ccd").empty());
    EXPECT_TRUE(korvimo::pnm_name_problems(*config, "pnm").empty());
    EXPECT_TRUE(korvimo::request_name_problems(*config, "req").empty());
    localnodename = nullptr;
}

// The CCD file refuses ":", "," and line ends, the PNM file blanks and tabs, and the request file
// line ends. The blank in "hme 0" passes because it belongs to the peer, which the PNM file leaves
// out, and the CCD file allows blanks. The private interface "if1:=x" passes because its ":" is no
// separator in the request file.
TEST(Names, EachFileRefusesItsOwnSeparators) {
    struct Case {
        const char *what;
        void (*change)(UpgradeConfig *);
        // All three checks run on every changed model, so an empty list is an expectation too:
        // that file must accept the name.
        std::vector<std::string> ccd, pnm, request;
    } cases[] = {
        {"a logical interface name",
         [](UpgradeConfig *c) { (*c->phosts)[0]->publiclinks[1]->netif = "qe1:1"; },
         {refusal("ccd", "qe1:1", "holds the field separator \":\"")},
         {},
         {}},
        {"a list separator in a node name",
         [](UpgradeConfig *c) { (*c->phosts)[1]->name = "phys,b"; },
         {refusal("ccd", "phys,b", "holds the list separator \",\"")},
         {},
         {}},
        {"a line end in the cluster name",
         [](UpgradeConfig *c) { c->clustername = "two\nlines"; },
         {},
         {},
         {refusal("req", "two\\nlines", "holds a line end")}},
        {"a blank and a tab in local interfaces",
         [](UpgradeConfig *c) {
             (*c->phosts)[0]->publiclinks[0]->netif = "qe 0";
             (*c->phosts)[0]->publiclinks[1]->netif = "qe\t1";
         },
         {},
         {refusal("pnm", "qe 0", "holds the field separator \" \""),
          refusal("pnm", "qe\\t1", "holds the field separator \"\\t\"")},
         {}},
        {"a separator of another file, or an '=' in a value, is kept",
         [](UpgradeConfig *c) {
             (*c->phosts)[1]->publiclinks[0]->netif = "hme 0";
             (*c->phosts)[0]->privlinks[0]->netif = "if1:=x";
         },
         {},
         {},
         {}},
        {"a diskset and a logical host's public name, each reported once",
         [](UpgradeConfig *c) {
             (*c->hadisksets)[0]->name = "set:a";
             (*c->lhosts)[1]->publiclinks[0]->name = "lh\rb";
         },
         {refusal("ccd", "set:a", "holds the field separator \":\""),
          refusal("ccd", "lh\\015b", "holds a line end")},
         {},
         {}},
    };
    localnodename = "phys-a";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new model, since the change is made in place and would otherwise carry
        // over into the next case.
        auto config = tool_test::make_model(2, 2);
        c.change(config.get());
        // Comparing whole lists also fixes the order and the number of messages. A node name such
        // as "phys,b" goes into the node lists of several entries but must be reported once.
        EXPECT_EQ(korvimo::ccd_name_problems(*config, nullptr, "ccd"), c.ccd);
        EXPECT_EQ(korvimo::pnm_name_problems(*config, "pnm"), c.pnm);
        EXPECT_EQ(korvimo::request_name_problems(*config, "req"), c.request);
    }
    localnodename = nullptr;
}

// What the CCD entries of a service carry: its name, its dependencies, and for an unlisted
// service its base directory and method paths (a known one's are rebuilt and not carried).
TEST(Names, ServicesOfTheCcdFile) {
    auto config = tool_test::make_model(1, 1);
    // The empty braces set all fields to null or zero, so this service has a name and neither
    // dependencies nor methods.
    HadsService web{};
    web.name = const_cast<char *>("web:mon,x");
    HadsService app{};
    app.name = const_cast<char *>("app");
    // This is one dependency whose name has a comma in it. Written into a list it would read as
    // two, "db" and "x".
    char dependency[] = "db,x";
    char *dependson[] = {dependency, nullptr};
    app.dependson = dependson;
    app.methods.basedir = const_cast<char *>("/opt/a:b");
    app.methods.start.path = const_cast<char *>("bin/go\n");
    HadsService nfs{};
    nfs.name = const_cast<char *>("nfs");
    // The ":" here must not be reported, as nfs is a known service. The same kind of path in app,
    // which is unlisted, is reported below.
    nfs.methods.basedir = const_cast<char *>("/not:carried");
    nfs.methods.start.path = const_cast<char *>("bin/nfs_start");
    // The array ends with a null pointer, as the dependson array does, because no count is passed
    // along.
    HadsService *services[] = {&web, &app, &nfs, nullptr};
    pkg_basedir = "/";
    // The messages follow the order of the services, and within app the order is dependency, base
    // directory, method path. "web:mon,x" holds two separators but gives one message, for the ":".
    EXPECT_EQ(korvimo::ccd_name_problems(*config, services, "ccd"),
              (std::vector<std::string>{
                  refusal("ccd", "web:mon,x", "holds the field separator \":\""),
                  refusal("ccd", "db,x", "holds the list separator \",\""),
                  refusal("ccd", "/opt/a:b", "holds the field separator \":\""),
                  refusal("ccd", "bin/go\\n", "holds a line end"),
              }));
    pkg_basedir = nullptr;
}

} // namespace
