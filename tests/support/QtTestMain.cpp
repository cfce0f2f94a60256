// The main of the interface test programs: one Qt application object for
// the whole run (widgets where the program tests views, QtCore alone for the
// model), created after the environment points into the temporary root.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef ORVANE_TEST_WIDGETS
#include "KestoUI/design/DarkLook.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    kesto::test::prepareEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        TestApplication app(argc, argv);
#ifdef ORVANE_TEST_WIDGETS
        // The views are tested in the program's own look and fonts.
        kesto::ui::applyDarkLook(app);
#endif
        result = RUN_ALL_TESTS();
    }
    kesto::test::cleanUp();
    return result;
}
