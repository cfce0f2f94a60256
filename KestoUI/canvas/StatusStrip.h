#pragma once

// The thin bar at the bottom of the canvas column: what the program is doing
// or has found (analysis running, the current photo's analysis summary),
// export progress and the last export message, and always the hint for the
// before view.

#include <QWidget>

#include <string>

namespace kesto::ui {

class AppModel;
class CapsLabel;
class Photo;
class Spinner;

// "AI found: subject · people · 1 face · sky", or the no-findings text when
// nothing was found or the photo has no analysis.
std::string analysisSummary(const Photo& photo);

class StatusStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 26;

    explicit StatusStrip(AppModel& model, QWidget* parent = nullptr);

    // The leading status as shown ("" when none), the export labels (hidden
    // when "") and the hint.
    QString leadingText() const;
    bool analysisRunningShown() const;
    CapsLabel* progressLabel() const { return progress_; }
    CapsLabel* messageLabel() const { return message_; }
    CapsLabel* hintLabel() const { return hint_; }

private:
    void refresh();

    AppModel& model_;
    QWidget* running_;
    Spinner* spinner_;
    CapsLabel* runningLabel_;
    CapsLabel* summary_;
    CapsLabel* progress_;
    CapsLabel* message_;
    CapsLabel* hint_;
};

} // namespace kesto::ui
