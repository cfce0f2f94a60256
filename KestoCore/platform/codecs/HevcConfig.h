#pragma once

// The HEVC decoder configuration ("hvcC") of a written HEIF file: which
// profile it declares, and declaring a 10-bit 4:2:0 picture as Main 10.

#include <optional>
#include <string>
#include <string_view>

namespace kesto::codecs {

// general_profile_idc of the first hvcC box in the file's item properties;
// none when the file holds no readable one.
std::optional<int> declaredHevcProfile(std::string_view heif);

// The encoder marks a single 10-bit picture "Main 10 Intra", a profile of
// the range extensions (4), because the stream holds one picture; the
// picture uses no tool beyond Main 10, and phones and hardware decoders
// that take only Main 10 refuse the range-extension profile. Rewrites the
// profile of every 4:2:0 hvcC of at most 10 bits that declares 4 to Main 10
// (2), in the box and in the parameter sets it carries, and moves the item
// locations after it by the change in size; only when the parameter sets it
// carries show the stream keeps to Main 10 (4:2:0, at most 10 bits, no
// range-extension tool or other extension turned on). False (the bytes
// unchanged) when the file is not laid out as expected or nothing was
// relabelled.
bool declareMain10(std::string& heif);

} // namespace kesto::codecs
