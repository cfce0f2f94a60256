#pragma once

#include "../model/ModelTestSupport.h"

#include <filesystem>
#include <vector>

namespace kesto::test {

// A model with `count` photos named p00.jpg, p01.jpg, … (copies of the
// sample photo) imported; the first is current.
struct LibraryFixture : ModelFixture {
    explicit LibraryFixture(int count);
    std::vector<std::filesystem::path> files;
    ui::PhotoRef photo(int i) const { return model->photos()[size_t(i)]; }
};

} // namespace kesto::test
