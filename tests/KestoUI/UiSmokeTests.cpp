/*
 * Checks that a Qt application object exists and the library reports the build's version.
 */
#include "KestoUI/KestoUI.h"

#include <QApplication>
#include <gtest/gtest.h>

TEST(KestoUISmoke, StartsQtOffscreen) {
    ASSERT_NE(qApp, nullptr);
    EXPECT_STREQ(kesto::ui::versionText(), ORVANE_VERSION);
}
