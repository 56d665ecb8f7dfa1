/*
 * Tests AboutSections, the widget block that shows the running version, the check button with its
 * status row, an offered or blocked release, and the install progress, failure and relaunch
 * controls. The Fixture builds a checker against the loopback server, an UpdateInstaller over
 * simulated archive unpacking and signature checking, and the block itself, which reports each
 * page it opens into the opened list. Tests act on the block by clicking buttons found by object
 * name, or through offer(), which serves a reply and waits for one check to finish. They then read
 * visibility and label texts. Screenshots are saved only when AMBREL_SCREENSHOT_DIR names a
 * folder.
 */
#include "LoopbackHttpServer.h"

#include "Platform/Simulated/SimulatedArchiveExtractor.h"
#include "Platform/Simulated/SimulatedCodeSignature.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"
#include "Updates/AboutSections.h"
#include "Updates/UpdatesStrings.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using Phase = UpdateInstaller::Phase;

namespace {

// The about block over a checker that asks the loopback server and an installer on the
// simulated unpacking and signature check.
struct Fixture {
    // Root for the installer's temporary folder and for the pretend installed bundle; it is
    // removed when the fixture is destroyed.
    QTemporaryDir temp;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<Platform::SimulatedUserDefaults> defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    std::shared_ptr<Platform::SimulatedArchiveExtractor> extractor = std::make_shared<Platform::SimulatedArchiveExtractor>();
    std::shared_ptr<Platform::SimulatedCodeSignature> signature = std::make_shared<Platform::SimulatedCodeSignature>();
    UpdateChecker checker{server.url("/api/version"), &network, defaults, "1.0.0", "26.0.0"};
    // Created in the constructor rather than here, because its options need the temporary paths
    // made there.
    std::unique_ptr<UpdateInstaller> installer;
    // Every URL the block asked to open, in order; tests compare it after clicking the page
    // buttons.
    QList<QUrl> opened;
    // Declared last so it is destroyed first, before the checker and installer it refers to.
    std::unique_ptr<AboutSections> about;

    explicit Fixture(bool installable = true)
    {
        // Texts are looked up through these defaults, so a language written to them later changes
        // the texts of a block built after that.
        ModuleStrings::setUserDefaults(defaults);
        QDir().mkpath(temp.filePath("tmp"));
        QDir().mkpath(temp.filePath("opt/Ambrel.app"));
        std::optional<UpdateInstaller::Bundle> bundle;
        // With no bundle the installer stands for a development build, one that can only offer the
        // release page.
        if (installable)
            bundle = UpdateInstaller::Bundle{temp.filePath("opt/Ambrel.app"), "bin/ambrel"};
        installer = std::make_unique<UpdateInstaller>(bundle, "1.0.0", &network, extractor, signature,
                                                      UpdateInstaller::Options{.temporaryFolder = temp.filePath("tmp")});
        // The open-page callback records the URL instead of opening it.
        about = std::make_unique<AboutSections>(checker, *installer, "1.0.0", [this](const QUrl& u) { opened << u; });
        // Uses width 460 with the height the content asks for. The narrow-host test puts the block
        // into a fixed-width host instead.
        about->resize(460, about->sizeHint().height());
        about->show();
        // Default archive route with a short body for the simulated extractor. Tests that need a
        // stalled or partial download replace this route or serve another path.
        server.route("/a.zip", LoopbackHttpServer::Response::sized(200, "zip"));
    }

    template <class T = QWidget>
    T* find(const char* name) const
    {
        // Searches all descendants by objectName and returns null when no child of type T has that
        // name.
        return about->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const
    {
        QWidget* w = find(name);
        // Uses isVisibleTo the block rather than isVisible, so the answer does not depend on the
        // window being mapped. A name that matches no child counts as not shown.
        return w && w->isVisibleTo(about.get());
    }
    void offer(const QByteArray& reply)
    {
        server.route("/api/version", LoopbackHttpServer::Response::sized(200, reply, "application/json"));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        // Passes the real clock, unlike the checker tests; the due rule plays no part here.
        checker.check(QDateTime::currentDateTimeUtc());
        QVERIFY(finished.wait(10000));
    }
    QString archiveURL() const { return server.url("/a.zip").toString(); }
    void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
        // Screenshots are opt-in: without the variable the function returns before any resizing or
        // grabbing.
        if (folder.isEmpty())
            return;
        about->adjustSize();
        QApplication::processEvents();
        // On a real X server the whole screen, the window as its manager shows it.
        if (QGuiApplication::platformName() == u"xcb" && QTest::qWaitForWindowExposed(about.get())) {
            // The short wait lets the window manager finish drawing its frame before the grab.
            QTest::qWait(200);
            // grabWindow(0) grabs the root window, so the image includes the window frame.
            about->screen()->grabWindow(0).save(folder + u'/' + name + QStringLiteral(".png"));
            return;
        }
        // Everywhere else only the block itself is rendered, with no frame.
        about->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};

// Looks up a text the way the block does, so assertions follow the active language rather than
// hard-coded English.
QString text(const char* key)
{
    return UpdatesStrings::string(QString::fromLatin1(key));
}

} // namespace

class UpdateControlsTest : public QObject {
    Q_OBJECT
private slots:
    void beforeAnyCheck()
    {
        Fixture f;
        // The version label shows the running version given to the block.
        QCOMPARE(f.find<QLabel>("version")->text(), QStringLiteral("1.0.0"));
        QVERIFY(f.shown("check"));
        // Nothing was learned yet: neither an answer nor a failure is claimed.
        QVERIFY(!f.shown("upToDate"));
        QVERIFY(!f.shown("checkFailed"));
        QVERIFY(!f.shown("spinner"));
        QVERIFY(!f.shown("availableText"));
        QVERIFY(!f.shown("blockedText"));
        // Nothing beside it: the button keeps its own width, it does not fill the row.
        auto* check = f.find<QPushButton>("check");
        // QTRY_ is used because the layout may settle only after later turns of the event loop.
        QTRY_COMPARE(check->width(), check->sizeHint().width());
        QVERIFY(check->width() < f.about->width() / 2);
        f.screenshot("before-any-check");
    }

    void manualCheckInFlight()
    {
        Fixture f;
        f.server.route("/api/version", LoopbackHttpServer::Response::stalledHead());
        // A head that never comes, with a 500 ms timeout, keeps the check in flight long enough to
        // see the spinner and the disabled button.
        f.checker.setTimeout(500ms);
        f.find<QPushButton>("check")->click();
        // Right after the click, before the event loop runs, the button is already disabled.
        QVERIFY(!f.find<QPushButton>("check")->isEnabled());
        QVERIFY(f.shown("spinner"));
        QVERIFY(!f.shown("upToDate"));
        f.screenshot("checking");
        // The check fails (time-out): the row returns and says that it failed, not that all is well.
        QTRY_VERIFY_WITH_TIMEOUT(f.find<QPushButton>("check")->isEnabled(), 10000);
        QVERIFY(!f.shown("spinner"));
        QVERIFY(!f.shown("upToDate"));
        QVERIFY(f.shown("checkFailed"));
        QCOMPARE(f.find<QLabel>("checkFailed")->text(), text("about.update.checkFailed"));
        // lastCheck() is an optional value and must be set after the failed manual check.
        QVERIFY(f.checker.lastCheck()); // the manual check is stored as the last one
    }

    // What the row beside the button says after a check, by how the check went.
    void afterACheck_data()
    {
        // Each row gives the status, the body, and whether the up-to-date and check-failed labels
        // should show. A newer version shows neither, because the offer takes their place.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<bool>("failed");
        QTest::newRow("same version") << 200 << QByteArray("{\"version\":\"1.0.0\",\"url\":\"https://x.test/a.zip\"}") << true << false;
        QTest::newRow("older version") << 200 << QByteArray("{\"version\":\"0.9\",\"url\":\"https://x.test/a.zip\"}") << true << false;
        QTest::newRow("server error") << 500 << QByteArray("{}") << false << true;
        // A 404 with an empty body counts as a failed check, not as an answer.
        QTest::newRow("not found") << 404 << QByteArray() << false << true;
        QTest::newRow("no JSON") << 200 << QByteArray("<html>") << false << true;
        QTest::newRow("no version") << 200 << QByteArray("{\"url\":\"https://x.test/a.zip\"}") << false << true;
        QTest::newRow("newer version") << 200 << QByteArray("{\"version\":\"1.1\",\"url\":\"https://x.test/a.zip\"}") << false << false;
    }

    void afterACheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, upToDate);
        QFETCH(bool, failed);
        Fixture f;
        f.server.route("/api/version", LoopbackHttpServer::Response::sized(status, reply, "application/json"));
        QSignalSpy finished(&f.checker, &UpdateChecker::checkFinished);
        f.find<QPushButton>("check")->click();
        QVERIFY(finished.wait(10000));
        // The button may be enabled again a turn after checkFinished, hence the QTRY.
        QTRY_VERIFY(f.find<QPushButton>("check")->isEnabled());
        QCOMPARE(f.shown("upToDate"), upToDate);
        QCOMPARE(f.shown("checkFailed"), failed);
        auto* check = f.find<QPushButton>("check");
        QTRY_COMPARE(check->width(), check->sizeHint().width());
        // Only the server-error row saves a screenshot, so the failure layout is captured once.
        if (QByteArray(QTest::currentDataTag()) == "server error")
            f.screenshot("check-failed");
    }

    // A failed check after one that found a release: the release stays on offer, and the row
    // says the last check failed.
    void failedCheckKeepsWhatWasKnown()
    {
        Fixture f;
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        QVERIFY(f.shown("install"));
        QVERIFY(!f.shown("checkFailed"));
        // A 503 after a check that found a release: the release stays, so the install button
        // remains while the failure label appears.
        f.server.route("/api/version", LoopbackHttpServer::Response::sized(503, "{}"));
        QSignalSpy finished(&f.checker, &UpdateChecker::checkFinished);
        f.checker.check(QDateTime::currentDateTimeUtc());
        QVERIFY(finished.wait(10000));
        QVERIFY(f.shown("install"));
        QVERIFY(f.shown("checkFailed"));
        QVERIFY(!f.shown("upToDate"));
        // The next answer clears it.
        f.offer("{\"version\":\"1.0.0\",\"url\":\"https://x.test/a.zip\"}");
        QVERIFY(!f.shown("checkFailed"));
        QVERIFY(f.shown("upToDate"));
    }

    void offeredRelease()
    {
        Fixture f;
        // The \\n in the C++ literal becomes the JSON escape \n, which the notes label shows as a
        // real line break.
        f.offer("{\"version\":\"1.1.0\",\"notes\":\"Faster toolbar.\\nFewer crashes.\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        // Texts with arguments are filled with QString::arg, so the expected string is built the
        // same way from the looked-up text.
        QCOMPARE(f.find<QLabel>("availableText")->text(), text("about.update.available").arg("1.1.0"));
        QVERIFY(f.shown("notes"));
        QCOMPARE(f.find<QLabel>("notes")->text(), QStringLiteral("Faster toolbar.\nFewer crashes."));
        QVERIFY(f.shown("install"));
        QVERIFY(!f.shown("upToDate"));
        f.screenshot("available");

        // Empty notes: no notes row.
        f.offer("{\"version\":\"1.1.1\",\"notes\":\"\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        QVERIFY(!f.shown("notes"));
    }

    void releaseNeedingANewerSystem()
    {
        Fixture f;
        // 27.1 exceeds the running system 26.0.0, so no install button shows and the blocked text
        // does.
        f.offer("{\"version\":\"2.0\",\"minimumSystem\":\"27.1\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        QVERIFY(!f.shown("install"));
        QVERIFY(f.shown("blockedText"));
        QCOMPARE(f.find<QLabel>("needsNewerSystem")->text(), text("about.update.needsNewerSystem").arg("27.1"));
        f.find<QPushButton>("blockedOpenPage")->click();
        // The blocked row's page button opens the release URL itself.
        QCOMPARE(f.opened, QList<QUrl>{f.server.url("/a.zip")});
        f.screenshot("needs-newer-system");
    }

    void installPhases()
    {
        Fixture f;
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        // Refused by the signature check: the orange failure, then a fresh retry.
        f.extractor->setContents({{"Ambrel.app/bin/ambrel", "x"}});
        f.find<QPushButton>("install")->click();
        // The progress bar shows as soon as the click returns, before the event loop runs.
        QVERIFY(f.shown("progress"));
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->phase(), Phase::failed(UpdateInstaller::Failure::notOurs), 10000);
        QVERIFY(f.shown("failure"));
        QCOMPARE(f.find<QLabel>("failure")->text(), text("update.failed.notOurs"));
        f.screenshot("failed");
        f.find<QPushButton>("openPage")->click();
        QCOMPARE(f.opened, QList<QUrl>{f.server.url("/a.zip")});

        // Accepting signatures from now on lets the retry reach readyToRelaunch.
        f.signature->setAccepts(true);
        f.find<QPushButton>("retry")->click();
        // A retry starts again at once from downloading with a fraction of 0, not from the phase
        // that failed.
        QCOMPARE(f.installer->phase(), Phase::downloading(0));
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->phase(), Phase::readyToRelaunch(), 10000);
        QVERIFY(f.shown("relaunch"));
        f.screenshot("ready");
        // Two requests for the archive: the retry downloads it again rather than reusing the first
        // copy.
        QCOMPARE(f.server.requests("/a.zip").size(), 2);

        // The swap cannot start (the staged copy no longer passes): the failed layout.
        f.signature->setAccepts(false);
        // relaunch checks the staged copy again, so with signatures refused it fails with
        // Failure::install before the click returns.
        f.find<QPushButton>("relaunch")->click();
        QCOMPARE(f.installer->phase(), Phase::failed(UpdateInstaller::Failure::install));
        QCOMPARE(f.find<QLabel>("failure")->text(), text("update.failed.install"));
    }

    void unsafeArchiveHasItsOwnWords()
    {
        // Refused as unsafe to unpack: not the words of a damaged download.
        Fixture f;
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        // The simulated extractor now reports unsafeEntry, which the installer turns into
        // Failure::unsafe.
        f.extractor->setFailure(Platform::ArchiveExtractor::Error::unsafeEntry);
        f.find<QPushButton>("install")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->phase(), Phase::failed(UpdateInstaller::Failure::unsafe), 10000);
        QVERIFY(f.shown("failure"));
        QCOMPARE(f.find<QLabel>("failure")->text(), text("update.failed.unsafe"));
        // The unsafe text must differ from the unreadable one, and must be a real text rather than
        // its key returned unchanged.
        QVERIFY(text("update.failed.unsafe") != text("update.failed.unreadable"));
        QVERIFY(text("update.failed.unsafe") != QStringLiteral("update.failed.unsafe"));
        f.screenshot("failed-unsafe");
    }

    void cancelDuringDownload()
    {
        Fixture f;
        // The archive route stalls before its headers, so the download stays in progress until it
        // is cancelled.
        f.server.route("/a.zip", LoopbackHttpServer::Response::stalledHead());
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        f.find<QPushButton>("install")->click();
        QVERIFY(f.shown("progress"));
        QVERIFY(f.shown("cancel"));
        f.screenshot("downloading");
        f.find<QPushButton>("cancel")->click();
        // cancel acts at once: the phase is idle as soon as the click returns, and install is
        // offered again.
        QCOMPARE(f.installer->phase(), Phase::idle());
        QVERIFY(f.shown("install"));
    }

    void downloadShowsItsProgress()
    {
        Fixture f;
        // 420 of the announced 1000 bytes, the rest never comes.
        LoopbackHttpServer::Response partial;
        // The header announces 1000 bytes, but the chunks send 100 bytes, then 320 more after 300
        // ms, then stall, so the download never completes.
        partial.closeDelimited = true;
        partial.header("Content-Length", "1000").chunk(QByteArray(100, 'x')).wait(300).chunk(QByteArray(320, 'x')).stall();
        f.server.route("/partial.zip", partial);
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.server.url("/partial.zip").toString().toUtf8() + "\"}");
        f.find<QPushButton>("install")->click();
        auto* bar = f.find<QProgressBar>("progress");
        QVERIFY(f.shown("progress"));
        // The bar's value counts bytes received: 100 + 320 = 420.
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 420, 10000);
        // (420 − minimum) / (maximum − minimum) = 0.42 holds when the bar's range spans the
        // announced 1000 bytes, for example 0 to 1000.
        QCOMPARE(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()), 0.42);
        f.find<QPushButton>("cancel")->click();
        QCOMPARE(f.installer->phase(), Phase::idle());
    }

    // Each text beside or under the controls, in a host narrower than the settings window.
    void wrappedTextsGetTheirRoom_data()
    {
        // Each row gives the state to reach, the host width, and the label whose layout is
        // checked; every label is checked at 440 and at 300 px.
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("label");
        for (int width : {440, 300}) {
            const QByteArray w = QByteArray::number(width);
            QTest::newRow("notes " + w) << "available" << width << QByteArray("notes");
            QTest::newRow("failure " + w) << "failed" << width << QByteArray("failure");
            QTest::newRow("ready " + w) << "ready" << width << QByteArray("readyText");
            QTest::newRow("needs newer system " + w) << "blocked" << width << QByteArray("needsNewerSystem");
        }
    }

    void wrappedTextsGetTheirRoom()
    {
        QFETCH(QString, state);
        QFETCH(int, width);
        QFETCH(QByteArray, label);
        QWidget host; // outlives the fixture, which deletes the block it holds
        Fixture f;
        // The layout makes the block a child of the host, so the host's fixed width limits it.
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(f.about.get());
        f.about->show();
        host.setFixedWidth(width);
        host.show();
        const QByteArray url = f.archiveURL().toUtf8();
        if (state == u"available") {
            f.offer("{\"version\":\"1.1.0\",\"notes\":\"Faster toolbar. Fewer crashes when the file manager restarts. "
                    "Translations reach the toolbar at once.\",\"url\":\"" + url + "\"}");
        } else if (state == u"blocked") {
            f.offer("{\"version\":\"2.0\",\"minimumSystem\":\"27.1\",\"url\":\"" + url + "\"}");
        } else {
            f.offer("{\"version\":\"1.1.0\",\"url\":\"" + url + "\"}");
            f.extractor->setContents({{"Ambrel.app/bin/ambrel", "x"}});
            // Only the ready row accepts the signature; the failed row is refused and shows the
            // failure text.
            f.signature->setAccepts(state == u"ready");
            f.find<QPushButton>("install")->click();
            // Waits until the attempt has left both downloading and verifying, so it has settled
            // as either ready or failed.
            QTRY_VERIFY_WITH_TIMEOUT(f.installer->phase().kind != Phase::Kind::downloading
                                         && f.installer->phase().kind != Phase::Kind::verifying, 10000);
        }
        QTRY_VERIFY(f.shown(label.constData()));
        auto* text = f.find<QLabel>(label.constData());
        // The text reaches the row's end rather than wrapping in a column of its own...
        QTRY_COMPARE(text->geometry().right(), text->parentWidget()->contentsRect().right());
        // ...and is as tall as its lines at that width, none cut off.
        QTRY_VERIFY2(text->height() >= text->heightForWidth(text->width()),
                 qPrintable(QStringLiteral("%1 px tall, its lines need %2").arg(text->height()).arg(text->heightForWidth(text->width()))));
        // visibleRegion also shows whether a parent clips the label, which its own geometry
        // cannot.
        QVERIFY(text->visibleRegion().boundingRect().height() >= text->heightForWidth(text->width()));
    }

    void developmentBuildOnlyOffersThePage()
    {
        // false gives the installer no bundle, as for a development build.
        Fixture f(false);
        f.offer("{\"version\":\"1.1.0\",\"url\":\"" + f.archiveURL().toUtf8() + "\"}");
        QVERIFY(f.shown("availableText"));
        QVERIFY(!f.shown("install"));
        QVERIFY(f.shown("openPageManually"));
        f.find<QPushButton>("openPageManually")->click();
        // The manual page button opens the release URL.
        QCOMPARE(f.opened, QList<QUrl>{f.server.url("/a.zip")});
        f.screenshot("development-build");
    }

    void chineseTexts()
    {
        Fixture zh;
        // The language is set before a new block is built. Assigning the unique_ptr destroys the
        // block the constructor made, which used the default language.
        zh.defaults->setStringList("AppleLanguages", {"zh-Hans"});
        zh.about = std::make_unique<AboutSections>(zh.checker, *zh.installer, "1.0.0", [](const QUrl&) {});
        zh.about->resize(460, zh.about->sizeHint().height());
        zh.about->show();
        // The expected texts are the zh-Hans strings the string tables hold for these keys.
        QCOMPARE(zh.find<QPushButton>("check")->text(), QStringLiteral("检查更新"));
        zh.offer("{\"version\":\"1.1.0\",\"notes\":\"更快的工具栏。\",\"url\":\"" + zh.archiveURL().toUtf8() + "\"}");
        // The available text in this language also takes the version as its argument.
        QCOMPARE(zh.find<QLabel>("availableText")->text(), QStringLiteral("Ambrel 1.1.0 已推出。"));
        zh.screenshot("available-zh-Hans");
        // A 500 reply shows that the failure text follows the same language.
        zh.server.route("/api/version", LoopbackHttpServer::Response::sized(500, "{}"));
        QSignalSpy finished(&zh.checker, &UpdateChecker::checkFinished);
        zh.checker.check(QDateTime::currentDateTimeUtc());
        QVERIFY(finished.wait(10000));
        QCOMPARE(zh.find<QLabel>("checkFailed")->text(), QStringLiteral("检查更新失败，请稍后再试。"));
        zh.screenshot("check-failed-zh-Hans");
    }
};

// QTEST_MAIN, because the widgets under test need a QApplication.
QTEST_MAIN(UpdateControlsTest)
#include "tst_UpdateControls.moc"
