#pragma once

// Why a photo cannot be opened, said the same way on the canvas, in the
// library and in export results.

#include <exception>
#include <filesystem>
#include <string>

namespace kesto::ui {

// A few English words ("the file is missing", "the file is damaged") from
// the file as it is now and, when there is one, what the decoder threw.
// Looks at the disk: call it off the main thread.
std::string openFailureReason(const std::filesystem::path& file, std::exception_ptr error = nullptr);

// "Can't open NAME: reason", localised.
std::string openFailureText(const std::filesystem::path& file, const std::string& reason);

} // namespace kesto::ui
