// The welcome guide on a real X server of 1024 by 600 with a window manager, a small laptop's
// screen: the guide opens within the screen's area, frame and all; on every step its footer (Back,
// Next or Skip) is on the screen and every control of the step can be scrolled into view; a click
// on Next, where the user sees it, goes on. In each interface language.
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "App/CorvishApp.h"
#include "Onboarding/OnboardingView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

namespace {

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// With AMBREL_SCREENSHOT_DIR set, the whole screen as it is now, under this name.
void screenshot(QScreen* screen, const QString& name)
{
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        screen->grabWindow(0).save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class tst_SmallScreen : public QObject {
    Q_OBJECT

private slots:
    void theWelcomeGuideFits_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh-Hans") << "zh-Hans";
    }
    void theWelcomeGuideFits()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openOnboarding();
        QPointer<OnboardingView> guide = app.onboardingWindow();
        QVERIFY(QTest::qWaitForWindowExposed(guide, 10000));
        // Once the window manager has framed it.
        QTRY_VERIFY_WITH_TIMEOUT(guide->frameGeometry() != guide->geometry(), 10000);
        const QRect area = guide->screen()->availableGeometry();
        QCOMPARE(guide->screen()->size(), QSize(1024, 600));
        QVERIFY2(area.contains(guide->frameGeometry()), qPrintable(text(guide->frameGeometry())));
        auto* scroller = guide->findChild<QScrollArea*>(QStringLiteral("stepArea"));
        QVERIFY(scroller);

        for (OnboardingStep step : onboardingStepCases) {
            guide->flow()->setStep(step);
            QTRY_VERIFY(!guide->isChangingStep());
            const QString where = QStringLiteral("step %1").arg(int(step));
            for (QPushButton* b : {guide->backButton(), guide->nextButton()})
                if (b->isVisible())
                    QVERIFY2(area.contains(onScreen(b)), qPrintable(where + u' ' + b->text() + u' ' + text(onScreen(b))));
            // Every control of the step can be brought into view, and then lies on the screen.
            for (QAbstractButton* control : guide->stepView()->findChildren<QAbstractButton*>()) {
                if (!control->isVisible())
                    continue;
                scroller->ensureWidgetVisible(control, 0, 0);
                const QRect seen = onScreen(scroller->viewport());
                QVERIFY2(seen.contains(onScreen(control)) && area.contains(onScreen(control)),
                         qPrintable(where + u' ' + control->text() + u' ' + text(onScreen(control)) + QStringLiteral(" in ")
                                    + text(seen)));
            }
            scroller->ensureVisible(0, 0);
            QCoreApplication::processEvents();
            screenshot(guide->screen(), QStringLiteral("welcome-guide-%1-%2").arg(int(step)).arg(language));
        }

        // The way on, clicked where the user sees it.
        guide->flow()->setStep(OnboardingStep::privacy);
        QTRY_VERIFY(!guide->isChangingStep());
        QPushButton* next = guide->nextButton();
        const QPoint centre = next->mapToGlobal(next->rect().center());
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                         QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(guide->flow()->step(), OnboardingStep::connectAI, 10000);
        guide->close();
    }
};

QTEST_MAIN(tst_SmallScreen)
#include "tst_SmallScreen.moc"
