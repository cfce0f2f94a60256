#pragma once

#include "KestoCore/update/UpdateFeed.h"
#include "KestoUI/update/UpdateAlerts.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kesto::ui {

// Decides when the program looks for a newer version and what the user sees
// about it: a launch-time check at most every 20 hours (unless turned off),
// a check whenever the user asks, and the offer, "up to date" and failure
// alerts (the last two only for checks the user started). An update is
// never downloaded or run: an offer opens the download page in the browser.
//
// Main thread only. The feed loads on the update thread; its result comes
// back through the event loop.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    // The settings it keeps.
    static constexpr const char* lastCheckKey = "VxLastUpdateCheck";
    static constexpr const char* autoCheckKey = "VxAutoUpdateCheck";
    static constexpr qint64 launchCheckInterval = 72'000; // seconds

    // The program's one checker, made on first use and never released. It
    // starts without a feed address and out of dry run.
    static UpdateChecker& shared();

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    const std::optional<QUrl>& feedURL() const { return feedURL_; }
    void configure(std::optional<QUrl> feed);
    // True exactly when there is a feed address: the menu shows its
    // "Check for Updates…" item only then.
    bool isEnabled() const { return feedURL_.has_value(); }

    // In dry run an offer or a notice is one line on standard output instead
    // of an alert, and the automatic-check setting is never written.
    bool dryRun() const { return dryRun_; }
    void setDryRun(bool dryRun) { dryRun_ = dryRun; }

    // Once per ordinary launch: checks quietly unless turned off or the last
    // successful check was less than 20 hours ago.
    void checkOnLaunch();
    // Starts a check and returns at once; userInitiated checks report being
    // up to date and failures too.
    void check(bool userInitiated);

    // The stored and built-in values the checks read.
    std::optional<QDateTime> lastCheckDate() const;
    bool autoCheckEnabled() const;
    qint64 currentBuild() const;
    QString currentVersion() const;

    // Replaceable parts, for tests and the scripted mode.
    using Fetcher = std::function<void(std::string address, std::function<void(UpdateFeed::FetchResult)> done)>;
    void setFetcher(Fetcher fetcher);
    void setPresenter(std::unique_ptr<UpdatePresenter> presenter);
    void setOutput(std::function<void(const QString& line)> output);
    void setClock(std::function<QDateTime()> clock);
    void setBundleInfo(QVariantMap info);
    void setSystemVersion(SystemVersion system);

signals:
    void feedURLChanged();
    // A check has ended: silently, with its line printed or once its alert
    // was closed.
    void checkFinished();

private:
    void performCheck(bool userInitiated, const QUrl& address, const UpdateFeed::FetchResult& result);
    void showOffer(const UpdateFeed& feed, const QString& page);
    void showInfo(const QString& title, const QString& text);
    SystemVersion systemVersion() const;

    std::optional<QUrl> feedURL_;
    bool dryRun_ = false;
    Fetcher fetcher_;
    std::unique_ptr<UpdatePresenter> presenter_;
    std::function<void(const QString&)> output_;
    std::function<QDateTime()> clock_;
    QVariantMap bundleInfo_;
    std::optional<SystemVersion> systemVersion_;
};

} // namespace kesto::ui
