/*
 * Runs the registered GoogleTest tests between setting up and removing the temporary environment.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    kesto::test::prepareEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    kesto::test::cleanUp();
    return result;
}
