// Preloaded into a tray application under measure: the process ends once its tray icon is shown
// and answers with its menu, whichever comes last: a menu handed to the tray, or, for an icon that
// opens its menu itself, the menu opening when the shown icon is clicked (the click is made here,
// on the next turn of the event loop after the icon shows). Its running time is its start-up to a
// tray icon that answers a click.
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <unistd.h>

namespace {
bool shown = false;
bool withMenu = false;
bool clicked = false;
} // namespace

bool QSystemTrayIcon::isSystemTrayAvailable()
{
    return true;
}

void QSystemTrayIcon::setVisible(bool visible)
{
    shown = shown || visible;
    if (shown && withMenu)
        ::_exit(0);
    if (shown && !clicked) {
        clicked = true;
        QTimer::singleShot(0, this, [this] { emit activated(QSystemTrayIcon::Trigger); });
    }
}

void QSystemTrayIcon::setContextMenu(QMenu* menu)
{
    withMenu = withMenu || menu;
    if (shown && withMenu)
        ::_exit(0);
}

void QMenu::popup(const QPoint&, QAction*)
{
    if (shown)
        ::_exit(0);
}
