// The least a Qt tray application does before its icon shows: the peer of Ambrel's start-up. Its
// icon is drawn, as Ambrel's is, so that it shows without an icon theme.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QPixmap pixmap(64, 64);
    pixmap.fill(QColor(0x3b, 0x6e, 0xd8));
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
