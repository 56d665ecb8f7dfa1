#include "ViewStyle/DialogKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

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
