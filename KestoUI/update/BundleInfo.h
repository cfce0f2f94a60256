#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace kesto::ui {

// The program's information keys, fixed when it is built (CMake cache
// variables ORVANE_UPDATE_FEED_URL and ORVANE_BUILD_NUMBER, and the project
// version): "VxUpdateFeedURL" (present only when the build names a feed),
// "CFBundleVersion" (the build number as text) and
// "CFBundleShortVersionString" (the version shown to people).
QVariantMap bundleInfo();

// An update feed address from text: none when no address can be formed.
std::optional<QUrl> parseFeedAddress(const QString& text);

// What the program entry hands the update checker: the "VxUpdateFeedURL"
// value when it is text that forms an address, otherwise none.
std::optional<QUrl> feedAddress(const QVariantMap& info);

} // namespace kesto::ui
