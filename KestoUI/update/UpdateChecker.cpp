/*
 * Fetches an update feed, decides whether it holds something to offer, and shows or prints the
 * outcome. Both the launch check and a check the user asks for go through check(), whose result
 * returns to performCheck() on the main thread; the flag passed along decides whether failures and
 * "up to date" are reported or stay silent. The fetcher, presenter, output, clock and bundle
 * values are replaceable members with working defaults. Nothing is fetched until configure() has
 * supplied a feed address.
 */
#include "KestoUI/update/UpdateChecker.h"

#include "KestoCore/recipe/Localized.h"
#include "KestoUI/widgets/OutputLine.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/UserDefaults.h"
#include "KestoUI/update/BundleInfo.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <cstdio>

namespace kesto::ui {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

void printLine(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Without the flush, a line could sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

UpdateChecker& UpdateChecker::shared() {
    // Created on first use and never deleted, so its destructor does not run among the static
    // objects at exit.
    static UpdateChecker* checker = new UpdateChecker;
    return *checker;
}

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent),
      fetcher_([](std::string address, std::function<void(UpdateFeed::FetchResult)> done) {
          UpdateFeed::fetch(std::move(address), std::move(done));
      }),
      presenter_(std::make_unique<MessageBoxPresenter>()),
      output_(&printLine),
      clock_([] { return QDateTime::currentDateTimeUtc(); }),
      bundleInfo_(bundleInfo()) {}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::configure(std::optional<QUrl> feed) {
    feedURL_ = std::move(feed);
    emit feedURLChanged();
}

void UpdateChecker::checkOnLaunch() {
    if (!feedURL_ || !autoCheckEnabled()) return;
    // A date in the future means the clock was wrong when it was stored;
    // counting it as a recent check would silence launch checks until then.
    if (auto last = lastCheckDate()) {
        qint64 elapsed = last->msecsTo(clock_());
        // The interval is in seconds and elapsed in milliseconds. A check exactly one interval old
        // no longer counts as recent.
        if (elapsed >= 0 && elapsed < launchCheckInterval * 1000) return;
    }
    check(false);
}

void UpdateChecker::check(bool userInitiated) {
    if (!feedURL_) return;
    // A copy, since configure() may change the feed while the fetch runs; the download page must
    // be worked out from the address that was really fetched.
    const QUrl address = *feedURL_;
    // Becomes null if the checker is destroyed before the answer arrives, and the result is then
    // dropped.
    QPointer<UpdateChecker> self(this);
    fetcher_(address.toString(QUrl::FullyEncoded).toStdString(),
             [self, address, userInitiated](UpdateFeed::FetchResult result) {
                 // Runs on whatever thread the fetch finished on; the checker
                 // is only looked at again on the main thread.
                 if (auto* app = QCoreApplication::instance())
                     runOn(app, [self, address, userInitiated, result = std::move(result)] {
                         if (self) self->performCheck(userInitiated, address, result);
                     });
             });
}

void UpdateChecker::performCheck(bool userInitiated, const QUrl& address, const UpdateFeed::FetchResult& result) {
    if (auto* failure = std::get_if<UpdateFeedFailure>(&result)) {
        // The last-check date stays as it was, so the next launch tries again.
        if (userInitiated)
            showInfo(text(L("Couldn't check for updates")),
                     text(L(failure->description)) + QLatin1Char(' ') + text(L("Please try again later.")));
        emit checkFinished();
        return;
    }
    const auto& feed = std::get<UpdateFeed>(result);
    // Stored before the feed is judged, so any successful fetch counts as a check, whether or not
    // it leads to an offer.
    UserDefaults::setDate(QLatin1String(lastCheckKey), clock_());

    if (feed.isNewer(currentBuild()) && feed.supports(systemVersion())) {
        if (auto page = feed.downloadPage(address.toString(QUrl::FullyEncoded).toStdString())) {
            // In a normal run this blocks until the offer is closed, so checkFinished follows the
            // user's choice.
            showOffer(feed, text(*page));
            emit checkFinished();
            return;
        }
    }
    if (userInitiated)
        showInfo(text(L("You're up to date")),
                 text(LF("Orvane %@ is the newest version.", currentVersion().toStdString())));
    emit checkFinished();
}

void UpdateChecker::showOffer(const UpdateFeed& feed, const QString& page) {
    if (dryRun_) {
        // The version and the page come from the feed: a line break in them
        // must not make lines of their own.
        output_(singleLine(QStringLiteral("UPDATE OFFER: %1 (build %2) \u2192 %3")
                               .arg(text(feed.version), QString::number(feed.build), page)));
        // A dry run opens no dialog and leaves the stored automatic-check setting alone.
        return;
    }
    auto choice = presenter_->presentOffer(makeUpdateOffer(feed, currentVersion(), autoCheckEnabled()));
    // The tick is kept whichever button closed the offer, so choosing Later can still turn
    // automatic checks off.
    UserDefaults::setBool(QLatin1String(autoCheckKey), choice.checkboxTicked);
    if (choice.download) presenter_->openPage(QUrl(page, QUrl::StrictMode));
}

void UpdateChecker::showInfo(const QString& title, const QString& body) {
    if (dryRun_) {
        output_(singleLine(QStringLiteral("UPDATE INFO: %1 \u2014 %2").arg(title, body)));
        return;
    }
    presenter_->presentInfo(title, body);
}

std::optional<QDateTime> UpdateChecker::lastCheckDate() const {
    return UserDefaults::dateValue(QLatin1String(lastCheckKey));
}

bool UpdateChecker::autoCheckEnabled() const {
    // Automatic checks count as on until a choice has been stored.
    return UserDefaults::boolValue(QLatin1String(autoCheckKey)).value_or(true);
}

qint64 UpdateChecker::currentBuild() const {
    QVariant value = bundleInfo_.value(QStringLiteral("CFBundleVersion"));
    if (value.typeId() != QMetaType::QString) return 0;
    static const QRegularExpression wholeNumber(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString digits = value.toString();
    // The whole text must be digits with an optional sign: "42" gives 42, while "1.2" and "42 "
    // give 0. A number too long for 64 bits passes the pattern but fails the conversion, and also
    // gives 0.
    if (!wholeNumber.match(digits).hasMatch()) return 0;
    bool ok = false;
    qint64 build = digits.toLongLong(&ok);
    return ok ? build : 0;
}

QString UpdateChecker::currentVersion() const {
    QVariant value = bundleInfo_.value(QStringLiteral("CFBundleShortVersionString"));
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("1.0");
}

// A version set through setSystemVersion() takes precedence over the one the program runs on.
SystemVersion UpdateChecker::systemVersion() const { return systemVersion_ ? *systemVersion_ : SystemVersion::running(); }

void UpdateChecker::setFetcher(Fetcher fetcher) { fetcher_ = std::move(fetcher); }
void UpdateChecker::setPresenter(std::unique_ptr<UpdatePresenter> presenter) { presenter_ = std::move(presenter); }
void UpdateChecker::setOutput(std::function<void(const QString&)> output) { output_ = std::move(output); }
// The same clock stamps the last check and measures its age, so a replacement governs both.
void UpdateChecker::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
void UpdateChecker::setBundleInfo(QVariantMap info) { bundleInfo_ = std::move(info); }
void UpdateChecker::setSystemVersion(SystemVersion system) { systemVersion_ = system; }

} // namespace kesto::ui
