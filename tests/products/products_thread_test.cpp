// products_thread_test.cpp: the product list built from several threads at once: each library is
// loaded once and every thread gets the same list. Run under ThreadSanitizer by scripts/test.sh.
#include "hads_qelproducts.h"
#include "hadslist_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using hadslist_test::in_fresh_process;
using hadslist_test::install_library;
using hadslist_test::loads;
using hadslist_test::product_names;

namespace {

TEST(ProductListThreads, EightThreadsShareOneBuild) {
    in_fresh_process([] {
        install_library("hl_framework", HADS_FRAMEWORK_DIR);
        install_library("hl_p1", "/opt/QELWp1/lib");
        install_library("hl_p2", "/opt/QELWp2/lib");
        install_library("hl_list_version_2", "/opt/QELWv2/lib");
        install_library("hl_p3", "/opt/env/lib");
        setenv("LD_HADSLIBLIST_PATH", "/opt/env/lib", 1);

        constexpr int kThreads = 8;
        std::vector<HadsProduct **> lists(kThreads);
        std::vector<HadsFramework *> frameworks(kThreads);
        std::vector<int> answers(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Half of them reach the framework first, the others the list first, so both
                // lock orders of the callers meet.
                if (i % 2 == 0)
                    frameworks[i] = hads_getproductframework();
                lists[i] = hads_getproductslist();
                if (i % 2 != 0)
                    frameworks[i] = hads_getproductframework();
                answers[i] = hads_isqel_service("p3_svc");
            });
        for (std::thread &thread : threads)
            thread.join();

        ASSERT_NE(lists[0], nullptr);
        EXPECT_EQ(product_names(lists[0]).size(), 4u);
        for (int i = 0; i < kThreads; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lists[i], lists[0]);
            EXPECT_EQ(frameworks[i], frameworks[0]);
            EXPECT_EQ(answers[i], 1);
        }
        ASSERT_NE(frameworks[0], nullptr);
        for (const char *library : {"hl_framework", "hl_p1", "hl_p2", "hl_p3", "hl_list_version_2"})
            EXPECT_EQ(loads(library), 1) << library;
    });
}

} // namespace
