// products_test.cpp: the product framework and product list against real libraries installed
// into a private /opt; every layout runs in a process of its own because the caches never reset.
#include "hads_qelproducts.h"
#include "hadslist_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using hadslist_test::in_fresh_process;
using hadslist_test::install_library;
using hadslist_test::is_loaded;
using hadslist_test::loads;
using hadslist_test::product_names;

namespace {

// Checks how the product code finds, accepts and caches libraries, and how lookups walk the
// resulting list. Each test installs a layout inside in_fresh_process(), sets the search variables
// where it needs them, and only then makes the first product call, because an accepted framework
// and a built list are kept from that moment on. Results are compared by pointer and by name, and
// the load counters show which libraries were opened and how often.
const std::string kFrameworkDir = HADS_FRAMEWORK_DIR;
const std::string kFrameworkFile = kFrameworkDir + "/" HADS_LIBLIST_NAME;

using Names = std::vector<std::string>;

// A directory under /opt whose name is exactly `length` characters long.
std::string directory_of_length(std::size_t length) {
    // The path grows by pieces of at most 200 characters plus a slash, which keeps each name under
    // the usual limit of 255. For 1008 it starts at 9, reaches 813 after four full pieces, and a
    // last piece of 194 with its slash completes it.
    std::string path = "/opt/long";
    while (path.size() < length) {
        std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
        // One character is missing, too few for a slash and a name, so the last name is extended
        // instead.
        if (part == 0) {
            path += 'x';
            break;
        }
        path += '/' + std::string(part, 'd');
    }
    std::filesystem::create_directories(path);
    return path;
}

TEST(ProductFramework, MissingFrameworkMeansNoProductsAndEveryServiceIsAProducts) {
    in_fresh_process([] {
        // A usable product library is present, so the null list and the load count of 0 below come
        // from the missing framework alone.
        install_library("hl_alpha", "/opt/QELWa/lib");
        EXPECT_EQ(hads_getproductframework(), nullptr);
        EXPECT_EQ(hads_getproductslist(), nullptr);
        for (const char *name : {"alpha_db", "anything", ""})
            EXPECT_EQ(hads_isqel_service(name), 1) << name;
        EXPECT_EQ(hads_getproduct("alpha", nullptr), nullptr);
        EXPECT_EQ(hads_getproductservice(nullptr, "alpha_db"), nullptr);
        EXPECT_EQ(loads("hl_alpha"), 0);
    });
}

// Without a framework no service may be registered; the file stays as it was.
TEST(ProductFramework, MissingFrameworkRefusesEveryRegistration) {
    in_fresh_process([] {
        std::filesystem::remove(HADS_SERVICES_FILE);
        ConfigHandle *handle = nullptr;
        // Opening and closing once settles the file before its text is taken as the reference for
        // the comparison below.
        ASSERT_EQ(hads_openconfig(nullptr, &handle, HADS_MODE_NOWAIT), 0);
        ASSERT_EQ(hads_closeconfig(handle), 0);
        const std::string before = korvimo_test::read_file(HADS_SERVICES_FILE);

        // Value initialisation leaves the methods not set here empty.
        HadsService service{};
        char name[] = "n", start[] = "/srv/n/start", stop[] = "/srv/n/stop";
        service.name = name;
        service.apiversion = 1;
        service.methods.start.path = start;
        service.methods.stop.path = stop;
        EXPECT_EQ(hads_add_service(nullptr, &service), 16);
        EXPECT_EQ(hads_add_service_common(nullptr, &service), 16);
        EXPECT_EQ(korvimo_test::read_file(HADS_SERVICES_FILE), before);
        std::filesystem::remove(HADS_SERVICES_FILE);
    });
}

TEST(ProductFramework, RefusedFrameworkIsUnloadedAndTriedAgain) {
    // The number tells how often the constructor runs per call: 1 where the library loads and is
    // then refused, 0 where the load itself fails.
    struct Case {
        const char *library;
        int loads_per_call;
    };
    const Case cases[] = {
        {"hl_fw_word1_zero", 1},
        {"hl_fw_version_12", 1},
        {"hl_fw_version_13x", 1},
        {"hl_fw_version_null", 1},
        {"hl_fw_word2_zero", 1},
        {"hl_fw_number_zero", 1},
        {"hl_fw_list_version_2", 1},
        {"hl_fw_no_list_version", 1},
        {"hl_fw_no_record", 1},
        {"hl_fw_null_record", 1},
        // An unresolved symbol makes the load itself fail: the constructor never runs.
        {"hl_fw_undefined", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        in_fresh_process([&c] {
            install_library(c.library, kFrameworkDir);
            EXPECT_EQ(hads_getproductframework(), nullptr);
            // A refused library must be unloaded again, or its old mapping would remain when the
            // file at this path is replaced below.
            EXPECT_FALSE(is_loaded(kFrameworkFile));
            EXPECT_EQ(hads_getproductslist(), nullptr);
            EXPECT_EQ(hads_isqel_service("hadf_core"), 1);
            // Each of the three calls above loaded the library again.
            EXPECT_EQ(loads(c.library), 3 * c.loads_per_call);
            // A refusal is not remembered: this fourth call loads again, so a library counted once
            // per call now stands at 4.
            EXPECT_EQ(hads_getproductframework(), nullptr);
            EXPECT_EQ(loads(c.library), 4 * c.loads_per_call);

            // Once an acceptable framework is installed, the next call finds it.
            install_library("hl_framework", kFrameworkDir);
            // The same process that was refused four times now succeeds, with the file at the same
            // path replaced.
            HadsFramework *framework = hads_getproductframework();
            ASSERT_NE(framework, nullptr);
            EXPECT_STREQ(framework->version, "1.3");
        });
    }
}

TEST(ProductFramework, AcceptedFrameworkIsKeptForTheProcess) {
    in_fresh_process([] {
        install_library("hl_framework", kFrameworkDir);
        HadsFramework *framework = hads_getproductframework();
        ASSERT_NE(framework, nullptr);
        EXPECT_EQ(framework->word1, 1);
        EXPECT_EQ(framework->word2, 2);
        EXPECT_EQ(framework->number, 1.5);
        EXPECT_STREQ(framework->version, "1.3");
        EXPECT_TRUE(is_loaded(kFrameworkFile));

        // With the files gone, a second load could not succeed, so the same pointer must come from
        // what the process kept.
        std::filesystem::remove_all("/opt/QELWhadf");
        EXPECT_EQ(hads_getproductframework(), framework);
        EXPECT_EQ(loads("hl_framework"), 1);
    });
}

TEST(ProductList, FrameworkWithoutProductsGivesAnEmptyList) {
    in_fresh_process([] {
        install_library("hl_framework_only", kFrameworkDir);
        HadsProduct **list = hads_getproductslist();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0], nullptr);
        // The answer is 0 here because the framework exists and its list is empty; without a
        // framework the same question gives 1.
        EXPECT_EQ(hads_isqel_service("hadf_core"), 0);
        // An empty list is a built list: a product installed now is not seen.
        install_library("hl_p1", "/opt/QELWp1/lib");
        EXPECT_EQ(hads_getproductslist(), list);
        EXPECT_EQ(loads("hl_p1"), 0);
    });
}

// The search path: the framework first, the /opt packages in directory order, then the two
// environment variables; only absolute pieces, each cut at white space, each directory once.
TEST(ProductList, SearchPathOrderAndUnusableLibraries) {
    in_fresh_process([] {
        install_library("hl_framework", kFrameworkDir);
        // Only the first two packages hold usable libraries. The other four are found by the same
        // scan and must be dropped without disturbing the rest.
        const std::map<std::string, std::string> packages = {
            {"QELWa", "hl_p1"},
            {"QELWb", "hl_p2"},
            {"QELWv2", "hl_list_version_2"},
            {"QELWnolist", "hl_no_hadslist"},
            {"QELWundef", "hl_undefined"},
            {"QELWnover", "hl_no_list_version"},
        };
        const std::map<std::string, std::string> products = {{"QELWa", "p1"}, {"QELWb", "p2"}};
        for (const auto &[package, library] : packages)
            install_library(library, "/opt/" + package + "/lib");
        // A package directory without a library must simply be passed over.
        std::filesystem::create_directories("/opt/QELWempty/lib");
        // These three names do not start with QELW, so the scan of /opt leaves them out and only
        // the environment variables can lead to them.
        install_library("hl_p3", "/opt/OTHER/lib");
        install_library("hl_p4", "/opt/env4/lib");
        install_library("hl_p5", "/opt/relative/lib");
        // From /opt the piece "relative/lib" names a directory that really holds a library, so
        // skipping it proves the rule about absolute pieces rather than a missing file.
        ASSERT_EQ(chdir("/opt"), 0);
        // QELWb repeats a directory the scan has already used, the tab cuts the third piece to
        // /opt/env4/lib, and the closing colon leaves an empty piece.
        setenv("LD_HADSLIBLIST_PATH", "relative/lib:/opt/QELWb/lib:/opt/env4/lib\tjunk:", 1);
        // Here the double colon gives an empty piece, QELWa is another repeat, and the piece that
        // starts with a space is cut to nothing.
        setenv("LD_LIBRARY_PATH", "/opt/OTHER/lib::/opt/QELWa/lib: /opt/QELWnolist/lib", 1);

        Names expected = {"hadf"};
        {
            // readdir returns entries in no sorted order, so the expectation is read from the same
            // directory instead of being written down. Nothing may be added to /opt between this
            // loop and the first list call.
            DIR *opt = opendir("/opt");
            ASSERT_NE(opt, nullptr);
            while (dirent *entry = readdir(opt))
                if (auto found = products.find(entry->d_name); found != products.end())
                    expected.push_back(found->second);
            closedir(opt);
        }
        // p4 comes before p3 because LD_HADSLIBLIST_PATH is searched before LD_LIBRARY_PATH.
        expected.push_back("p4");
        expected.push_back("p3");

        HadsProduct **list = hads_getproductslist();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(product_names(list), expected);
        // The last three are loaded once as well, since their exports can be judged only after
        // loading. A count of 1 for p1 and p2 shows that the repeated directories were not opened
        // again.
        for (const char *library : {"hl_framework", "hl_p1", "hl_p2", "hl_p3", "hl_p4",
                                    "hl_list_version_2", "hl_no_hadslist", "hl_no_list_version"}) {
            SCOPED_TRACE(library);
            EXPECT_EQ(loads(library), 1);
        }
        EXPECT_EQ(loads("hl_p5"), 0);
        // The unresolved symbol stops the load before the constructor runs, so the counter stays
        // at 0 although the library was tried.
        EXPECT_EQ(loads("hl_undefined"), 0);
        for (const char *unusable : {"QELWv2", "QELWnolist", "QELWnover", "QELWundef"})
            EXPECT_FALSE(is_loaded(std::string("/opt/") + unusable + "/lib/" HADS_LIBLIST_NAME))
                << unusable;
        // An accepted library has to stay mapped, because the list points into its data.
        EXPECT_TRUE(is_loaded("/opt/QELWa/lib/" HADS_LIBLIST_NAME));

        // Built once: later installs and environment changes are not seen.
        install_library("hl_beta", "/opt/QELWnew/lib");
        setenv("LD_HADSLIBLIST_PATH", "/opt/QELWnew/lib", 1);
        EXPECT_EQ(hads_getproductslist(), list);
        EXPECT_EQ(product_names(list), expected);
        EXPECT_EQ(loads("hl_beta"), 0);
        EXPECT_EQ(loads("hl_p1"), 1);
    });
}

// A library's file name must fit 1024 bytes with its terminating byte; a longer one is skipped,
// never cut short.
TEST(ProductList, FileNameLimit) {
    in_fresh_process([] {
        install_library("hl_framework", kFrameworkDir);
        // The slash and the file name take 15 bytes, so the longest directory is 1008 characters:
        // 1008 + 15 = 1023, plus the terminating byte makes 1024.
        const std::size_t longest = 1023 - std::strlen("/" HADS_LIBLIST_NAME);
        std::string fits = directory_of_length(longest);
        std::string too_long = directory_of_length(longest + 1);
        ASSERT_EQ(fits.size() + std::strlen("/" HADS_LIBLIST_NAME), 1023u);
        install_library("hl_p1", fits);
        install_library("hl_p2", too_long);
        // The longer path comes first, so p2 would stand before p1 if it were accepted, and its
        // refusal must not stop the search.
        setenv("LD_HADSLIBLIST_PATH", (too_long + ":" + fits).c_str(), 1);
        EXPECT_EQ(product_names(hads_getproductslist()), (Names{"hadf", "p1"}));
        EXPECT_EQ(loads("hl_p2"), 0);
    });
}

class ProductLookup : public testing::Test {
  protected:
    // hadf, alpha, (null), beta, alpha, bare, broken, delta; "broken" has no services array.
    static void install_layout() {
        // The three product directories lie outside the QELW scan, so the variable alone fixes
        // their order and the indices used by the tests stay stable.
        install_library("hl_framework", kFrameworkDir);
        install_library("hl_alpha", "/opt/alpha/lib");
        install_library("hl_beta", "/opt/beta/lib");
        install_library("hl_without_array", "/opt/warr/lib");
        setenv("LD_HADSLIBLIST_PATH", "/opt/alpha/lib:/opt/beta/lib:/opt/warr/lib", 1);
        // An inherited value could add libraries and shift the list.
        unsetenv("LD_LIBRARY_PATH");
    }
};

TEST_F(ProductLookup, ProductByNameAndService) {
    in_fresh_process([] {
        install_layout();
        HadsProduct **list = hads_getproductslist();
        // The indices below rest on this order, so a different list ends the test here.
        ASSERT_EQ(product_names(list),
                  (Names{"hadf", "alpha", "(null)", "beta", "alpha", "bare", "broken", "delta"}));
        struct Case {
            const char *product;
            const char *service;
            // Comparing positions tells the two products named alpha apart, which a comparison of
            // names could not do.
            int expected; // index into the list, -1 for NULL
        };
        // The first product that fits both arguments wins, and a null argument fits anything
        // unless both are null. "delta" alone therefore gives the nameless product at 2, ahead of
        // the real one at 7. A null product with "delta_svc" stops at broken, at index 6, while
        // "delta" with "delta_svc" passes over broken by its name and reaches 7. Case matters in
        // both names.
        const Case cases[] = {
            {nullptr, nullptr, -1},
            {"alpha", nullptr, 1},
            {"alpha", "alpha_db", 1},
            {"alpha", "alpha_extra", 4},
            // A product without a name matches every product name.
            {"alpha", "anyname_svc", 2},
            {"delta", nullptr, 2},
            {"beta", nullptr, 2},
            {nullptr, "beta_web", 3},
            {nullptr, "hadf_core", 0},
            {"hadf", "hadf_core", 0},
            {"beta", "alpha_db", -1},
            {"ALPHA", "alpha_db", -1},
            {nullptr, "ALPHA_DB", -1},
            // The product without a services array ends the search when it is reached.
            {nullptr, "delta_svc", -1},
            {"delta", "delta_svc", 7},
            {nullptr, "nosuch", -1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.product ? c.product : "NULL") + " / " +
                         (c.service ? c.service : "NULL"));
            EXPECT_EQ(hads_getproduct(c.product, c.service),
                      c.expected < 0 ? nullptr : list[c.expected]);
        }
    });
}

TEST_F(ProductLookup, ServiceOfAProduct) {
    in_fresh_process([] {
        install_layout();
        HadsProduct **list = hads_getproductslist();
        ASSERT_NE(list, nullptr);
        // The result is the library's own record, not a copy, so the pointers must be equal.
        EXPECT_EQ(hads_getproductservice(nullptr, "alpha_db"), list[1]->services[0]);
        EXPECT_EQ(hads_getproductservice("alpha", "alpha_extra"), list[4]->services[0]);
        EXPECT_EQ(hads_getproductservice(nullptr, "beta_web"), list[3]->services[0]);
        // A product name alone is not enough here, although hads_getproduct accepts it.
        EXPECT_EQ(hads_getproductservice("alpha", nullptr), nullptr);
        EXPECT_EQ(hads_getproductservice(nullptr, nullptr), nullptr);
        EXPECT_EQ(hads_getproductservice("beta", "alpha_db"), nullptr);

        struct Case {
            const char *service;
            int expected;
        };
        // The question names no product, so "delta_svc" gives 0: the search ends at broken before
        // it reaches delta. "alpha_extra" gives 1 because its product stands before broken.
        const Case cases[] = {{"alpha_db", 1},  {"beta_web", 1},    {"anyname_svc", 1},
                              {"hadf_core", 1}, {"alpha_extra", 1}, {"ALPHA_DB", 0},
                              {"nosuch", 0},    {"delta_svc", 0}};
        for (const Case &c : cases)
            EXPECT_EQ(hads_isqel_service(c.service), c.expected) << c.service;
    });
}

} // namespace
