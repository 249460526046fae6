// methods_test.cpp: a service that is not a product's own may not use a program of a product's
// service, whichever slot names it and however its "/" are written.
#include "registry_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace registry_test {
namespace {

class ProductMethods : public RegistryTest {};

// The installed products' services (see the fixture): hadf_core START
// /opt/QELWhadf/bin/core_start, STOP /opt/QELWhadf/bin/core_stop; alpha_db base /opt/a/, START
// bin/db_start, STOP /opt//a/bin/start/; a nameless service START /opt/a/unnamed_start;
// anyname_svc /opt/a/any_start, /opt/a/any_stop; delta_svc START /opt/d/start, listed after a
// product without services array.
TEST_F(ProductMethods, PathsAreComparedAfterReducingSlashes) {
    struct Case {
        const char *basedir;
        HadsMethod HadsMethodSet::*slot;
        const char *path;
        int code;
    };
    const auto start = &HadsMethodSet::start;
    const Case cases[] = {
        {"/opt/a/", start, "bin/start", 14},
        {"/opt/a", start, "bin/start", 14},
        {"/opt//a//", start, "bin//start", 14},
        {"//opt/a", start, "bin/start/", 14},
        {nullptr, start, "/opt/a/bin/start", 14},
        {nullptr, start, "//opt///a/bin/start//", 14},
        {"/elsewhere", start, "/opt/a/bin/start", 14},
        {"/opt/a/", start, "bin/db_start", 14},
        {"/opt/a/", start, "bin/star", 0},
        {"/opt/a/", start, "bin/start.sh", 0},
        {"/opt/", start, "abin/start", 0},
        {"/opt/a/bin", start, "start", 14},
        // Slots need not match: a product's STOP against this service's START or FM_CHECK.
        {nullptr, start, "/opt/QELWhadf/bin/core_stop", 14},
        {nullptr, &HadsMethodSet::fm_check, "/opt/QELWhadf/bin/core_start", 14},
        {nullptr, &HadsMethodSet::abort_net, "/opt/a/any_stop", 14},
        {nullptr, &HadsMethodSet::stop, "/opt/d/start", 14},
        // The product service without a name is not compared.
        {nullptr, start, "/opt/a/unnamed_start", 0},
        // A relative path without a base directory cannot be compared at all.
        {nullptr, start, "bin/start", 14},
        {"", start, "bin/start", 14},
        {nullptr, &HadsMethodSet::fm_init, "bin/init", 14},
        // "/" alone (an empty full path) and an unrelated path share nothing; an empty path is
        // no method to compare, and then fails as a relative path when the block is built.
        {nullptr, &HadsMethodSet::fm_stop, "", 6},
        {nullptr, &HadsMethodSet::fm_stop, "/", 0},
        {"/srv", &HadsMethodSet::fm_stop, "x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.basedir ? c.basedir : "NULL") + " + " + c.path);
        SetUp();
        Service service("mysvc");
        service.basedir(c.basedir).method(c.slot, c.path);
        EXPECT_EQ(hads_add_service(nullptr, service.get()), c.code);
        EXPECT_EQ(hads_isservice_registered(nullptr, "mysvc"), c.code == 0 ? 1 : 0);
    }
}

// A product's own service is exempt from the comparison (through the common add, which lets
// it register), and a product service is never compared with one of the same name.
TEST_F(ProductMethods, ProductsOwnServicesAreNotCompared) {
    Service alpha_db("alpha_db");
    alpha_db.basedir("/opt/a/").method(&HadsMethodSet::start, "bin/start");
    EXPECT_EQ(hads_add_service_common(nullptr, alpha_db.get()), 0);
    // delta_svc lies behind the product without services array, which ends the name lookup:
    // it counts as a service of no product, and only its own product service is skipped.
    Service delta("delta_svc");
    delta.method(&HadsMethodSet::start, "/opt/d/start");
    EXPECT_EQ(hads_add_service(nullptr, delta.get()), 0);
    Service other("other");
    other.method(&HadsMethodSet::start, "/opt/d/start");
    EXPECT_EQ(hads_add_service(nullptr, other.get()), 14);
}

} // namespace
} // namespace registry_test
