/*
 * Packs the values fixed at build time into a map and reads the update feed's address back out of
 * such a map.
 */
#include "KestoUI/update/BundleInfo.h"

namespace kesto::ui {

QVariantMap bundleInfo() {
    QVariantMap info;
    const QString feed = QStringLiteral(ORVANE_UPDATE_FEED_URL);
    if (!feed.isEmpty()) info.insert(QStringLiteral("VxUpdateFeedURL"), feed);
    info.insert(QStringLiteral("CFBundleVersion"), QStringLiteral(ORVANE_BUILD_NUMBER));
    info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(ORVANE_VERSION));
    return info;
}

std::optional<QUrl> parseFeedAddress(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> feedAddress(const QVariantMap& info) {
    QVariant value = info.value(QStringLiteral("VxUpdateFeedURL"));
    // A missing key yields an invalid QVariant, which fails this test just as a value of another
    // type does.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return parseFeedAddress(value.toString());
}

} // namespace kesto::ui
