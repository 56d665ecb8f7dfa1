#pragma once

#include <QObject>

#include <functional>

class QAbstractButton;
class QWidget;

// The keys a window of ours answers as a dialog does, whatever control has the focus: Escape and
// Ctrl+W dismiss it, in every window alike; Return or Enter presses the focused button, elsewhere
// the window's default button, when it has one on show. A control that uses one of these keys
// itself (an editor, an open list, a shortcut being recorded) keeps it. Every push button built
// by `ViewStyle` shows when it has the focus. A held Return presses once, in any window.
class DialogKeys : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> dismiss;
        // The button Return presses when no button has the focus; none when it returns null.
        std::function<QAbstractButton*()> defaultButton;
    };

    // Installs itself on the window, whose child it becomes.
    static DialogKeys* install(QWidget* window, Options options);
    // Ctrl+W alone, for a dialog whose Escape and Return Qt's own dialog answers (a QDialog, a
    // message box): it does what Escape does there.
    static void closeOnCtrlW(QWidget* window, std::function<void()> close);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DialogKeys(QWidget* window, Options options);

    QWidget* m_window;
    Options m_options;
};
