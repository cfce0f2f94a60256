#pragma once

#include <filesystem>

namespace kesto {

namespace AppPaths {
// "Tarnholm Orvane" under $XDG_DATA_HOME (default ~/.local/share), worked
// out and created on first use; fixed for the rest of the process.
const std::filesystem::path& support();
// Points support() at another folder (the scripted mode's private one).
// Takes effect only before support() is first used; returns whether it did.
bool useSupport(const std::filesystem::path& folder);
} // namespace AppPaths

} // namespace kesto
