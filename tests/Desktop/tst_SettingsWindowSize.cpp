// The settings window on a real X server of 1280 by 800 with a window manager: a size kept on a
// larger screen, or one no screen has, opens within this screen's area for windows, and costs no
// more memory than a window of this screen's size.
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "App/CorvishApp.h"
#include "Settings/SettingsView.h"

#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <unistd.h>

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// With AMBREL_SCREENSHOT_DIR set, the whole screen as it is now, under this name.
void screenshot(QScreen* screen, const QString& name)
{
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        screen->grabWindow(0).save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class tst_SettingsWindowSize : public QObject {
    Q_OBJECT

private slots:
    void theKeptSizeOpensWithinTheScreen_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QSize>("expected"); // invalid: as large as the screen holds
        QTest::newRow("kept on this screen") << "900x700" << QSize(900, 700);
        QTest::newRow("kept on a 4K screen") << "3840x2160" << QSize();
        QTest::newRow("the largest a window can be") << "32767x32767" << QSize();
        QTest::newRow("larger than any window") << "99999x99999" << QSize(SettingsView::width, SettingsView::height);
    }
    void theKeptSizeOpensWithinTheScreen()
    {
        QFETCH(QString, kept);
        QFETCH(QSize, expected);
        AppFixture f;
        f.defaults().setString(CorvishApp::settingsWindowSizeKey, kept);
        auto model = f.makeModel();
        CorvishApp app(*model);
        const qint64 before = residentBytes();
        app.openSettings();
        QPointer<SettingsView> window = app.settingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
        // Once the window manager has framed it.
        QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry() != window->geometry(), 10000);
        const QRect area = window->screen()->availableGeometry();
        QCOMPARE(area.size(), QSize(1280, 800));
        QVERIFY2(area.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window->frameGeometry().x()).arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())));
        if (expected.isValid()) {
            QCOMPARE(window->size(), expected);
        } else {
            // As large as the screen holds, frame and all.
            QVERIFY(window->frameGeometry().width() > area.width() - 16);
            QVERIFY(window->frameGeometry().height() > area.height() - 48);
        }
        // A window of this screen's size, not of the size kept.
        QVERIFY2(residentBytes() - before < 256 * 1024 * 1024, qPrintable(QString::number(residentBytes() - before)));
        if (kept == u"3840x2160")
            screenshot(window->screen(), QStringLiteral("settings-kept-on-a-larger-screen"));
        window->close();
        QTRY_VERIFY(!window);
    }
};

QTEST_MAIN(tst_SettingsWindowSize)
#include "tst_SettingsWindowSize.moc"
