#include "KestoUI/KeyMonitor.h"

#include "KestoUI/model/AppModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kesto::ui {

QString keyCharacters(const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Backslash) return QStringLiteral("\\");
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return QStringLiteral("\r");
    if (key == Qt::Key_Escape) return QStringLiteral("\x1b");
    // Qt's codes for printable ASCII keys are the characters themselves
    // (letters upper-case), whatever Ctrl or Alt did to the event's text.
    if (key >= 0x20 && key <= 0x7e) return QString(QChar(key));
    return event.text();
}

bool handleShortcutKey(AppModel& model, const QString& characters, int key) {
    if (characters.size() == 1) {
        const QChar c = characters.front();
        if (c >= u'0' && c <= u'5') {
            model.setRating(c.digitValue());
            return true;
        }
        switch (c.unicode()) {
        case u'p': model.setFlag(1); return true;
        case u'x': model.setFlag(-1); return true;
        case u'u': model.setFlag(0); return true;
        case u'c':
            if (model.cropMode())
                model.exitCropMode();
            else
                model.enterCropMode();
            return true;
        case u'h': model.toggleRetouchMode(); return true;
        case u'[': model.scaleBrush(0.8); return true;
        case u']': model.scaleBrush(1.25); return true;
        case 13:
        case 27:
            if (!model.cropMode()) return false;
            model.exitCropMode();
            return true;
        default: break;
        }
    }
    if (key == Qt::Key_Left) {
        model.selectNeighbour(-1);
        return true;
    }
    if (key == Qt::Key_Right) {
        model.selectNeighbour(1);
        return true;
    }
    return false;
}

KeyMonitor::KeyMonitor(AppModel& model, QWidget* window, QObject* parent)
    : QObject(parent), model_(model), window_(window) {}

bool KeyMonitor::isTextInput(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        qobject_cast<const QKeySequenceEdit*>(widget))
        return true;
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return widget->testAttribute(Qt::WA_InputMethodEnabled);
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    // A key event reaches the window first and is then handed to the focus
    // widget and, when ignored, to its parents: taking it at the window sees
    // every key exactly once, and before any widget.
    if (!watched->isWindowType() || !window_) return false;
    if (static_cast<QWindow*>(watched) != window_->windowHandle()) return false;
    return handleKeyEvent(*static_cast<QKeyEvent*>(event));
}

bool KeyMonitor::handleKeyEvent(QKeyEvent& event) {
    if (isTextInput(QApplication::focusWidget())) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;

    const bool down = event.type() == QEvent::KeyPress;
    const QString characters = keyCharacters(event);
    if (characters == QStringLiteral("\\")) {
        // X11 repeats a held key as release-press pairs; only a real release
        // ends the hold.
        if (!down && event.isAutoRepeat()) return true;
        QTimer::singleShot(0, &model_, [model = &model_, down] { model->setHoldBefore(down); });
        return true;
    }
    if (!down) return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    return handleShortcutKey(model_, characters.toLower(), event.key());
}

} // namespace kesto::ui
