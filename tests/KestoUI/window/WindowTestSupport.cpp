/*
 * Fills a model's library for window tests by copying one sample photo under numbered names and
 * waiting for the import to finish.
 */
#include "WindowTestSupport.h"

#include "support/TestSupport.h"

#include <cstdio>

namespace kesto::test {

LibraryFixture::LibraryFixture(int count) {
    const auto folder = freshFolder("photos");
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        files.push_back(copyInto(samplePhoto(), folder, name));
    }
    model->open(files);
    settle(*model);
}

} // namespace kesto::test
