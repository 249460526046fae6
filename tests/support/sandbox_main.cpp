// sandbox_main.cpp: the main of every test program: enter the private namespace, then run the
// tests.
#include "test_support.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    korvimo_test::enter_private_namespace();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
