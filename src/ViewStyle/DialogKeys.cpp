#include "ViewStyle/DialogKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace {

// A key held down repeats. Return presses a button once for each time it goes down, never for its
// repeats, wherever they go: our windows, Qt's dialogs and message boxes (their default and
// focused buttons), a window the first press opened. A control that uses the key itself (an
// editor) sees every repeat; what it leaves is seen here on its way to its window.
// The X server repeats a key as a release and a press at the same moment; Qt marks the two as a
// repeat only when it finds the press already queued behind the release, which a busy machine
// defeats. A key of the keyboard (one with a scan code) pressed at the very time it was let go is
// a repeat all the same: no hand is that quick.
class OnePressPerKey : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        const Stroke stroke{key->key(), key->nativeScanCode(), key->timestamp()};
        if (event->type() == QEvent::KeyRelease) {
            m_released = stroke;
            return false;
        }
        const bool repeat = key->isAutoRepeat() || (stroke.scanCode != 0 && stroke == m_released);
        if (!repeat)
            return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        return widget && (widget->isWindow() || qobject_cast<const QAbstractButton*>(widget));
    }

private:
    struct Stroke {
        int key = 0;
        quint32 scanCode = 0;
        quint64 time = 0;
        bool operator==(const Stroke&) const = default;
    };
    Stroke m_released; // the key last let go, and when
};

// On the application, for every window alike; once.
void pressOncePerKey()
{
    static QPointer<QObject> installed;
    if (installed || !qApp)
        return;
    installed = new OnePressPerKey(qApp);
    qApp->installEventFilter(installed);
}

} // namespace

DialogKeys::DialogKeys(QWidget* window, Options options) : QObject(window), m_window(window), m_options(std::move(options))
{
}

DialogKeys* DialogKeys::install(QWidget* window, Options options)
{
    auto* keys = new DialogKeys(window, std::move(options));
    // Seen here only when no control took the key on its way up: the control's own use wins.
    window->installEventFilter(keys);
    closeOnCtrlW(window, [keys] {
        if (keys->m_options.dismiss)
            keys->m_options.dismiss();
    });
    return keys;
}

void DialogKeys::closeOnCtrlW(QWidget* window, std::function<void()> close)
{
    pressOncePerKey();
    auto* shortcut = new QShortcut(QKeySequence::Close, window);
    connect(shortcut, &QShortcut::activated, window, [close = std::move(close)] {
        if (close)
            close();
    });
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        if (m_options.dismiss)
            m_options.dismiss();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        auto usable = [this](QAbstractButton* b) {
            return b && b->window() == m_window && b->isVisible() && b->isEnabled();
        };
        // A focused push button is pressed; a focused check box is no button to press.
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QAbstractButton* target = usable(focused) ? focused : nullptr;
        if (!target && m_options.defaultButton && usable(m_options.defaultButton()))
            target = m_options.defaultButton();
        if (target) {
            target->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
