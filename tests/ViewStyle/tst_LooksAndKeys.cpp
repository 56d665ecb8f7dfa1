// The looks every window shares, as a user meets them: a title shortened to its row and whole in
// its tooltip, shown as written; and the keys of a window, Return held down included.
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QtTest/qtestspontaneevent.h>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

namespace {

const QString markupTitle =
    QStringLiteral("<p>Summarize the <b>selected</b> paragraph &amp; <img src='/tmp/pic.png' width=40> keep it short</p>");

QString longTitle()
{
    QString title = QStringLiteral("Rewrite the selected paragraph as a formal letter to the county planning office, ");
    while (title.size() < 300)
        title += QStringLiteral("keep every figure, date and name exactly as written, ");
    return title.left(300);
}

// The tooltip the widget shows when the pointer rests at `at`: Qt's tip label, or none.
QLabel* tipAt(QWidget* widget, QPoint at)
{
    // A tip fades out a moment after it is hidden: gone before the next is asked for.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return nullptr;
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    if (!QToolTip::isVisible())
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == u"qtooltip_label" && top->isVisible())
            return qobject_cast<QLabel*>(top);
    return nullptr;
}

// Return pressed on the focused window, held for `repeats` repeats of the keyboard, let go. The
// platform marks a repeat as one, or (X, when Qt does not find the press queued behind the
// release) passes it on as a release and a press at the same moment, each to the focus.
void holdReturn(int repeats, bool marked)
{
    static quint64 time = 1000;
    const auto send = [](bool press, bool repeat) {
        QTest::simulateEvent(QGuiApplication::focusWindow(), press, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                             repeat);
    };
    const auto unmarked = [](QEvent::Type type, quint64 at) {
        constexpr quint32 scanCode = 36; // of Return on a PC keyboard under X
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, scanCode, 0xff0d, 0, QStringLiteral("\r"));
        key.setTimestamp(at);
        QSpontaneKeyEvent::setSpontaneous(&key);
        QApplication::instance()->notify(QApplication::focusWidget(), &key);
    };
    if (marked) {
        send(true, false);
        for (int i = 0; i < repeats; ++i)
            send(true, true);
        send(false, false);
        return;
    }
    unmarked(QEvent::KeyPress, time += 1000);
    for (int i = 0; i < repeats; ++i) {
        time += 40;
        unmarked(QEvent::KeyRelease, time);
        unmarked(QEvent::KeyPress, time);
        QCoreApplication::processEvents();
    }
    unmarked(QEvent::KeyRelease, time += 300);
}

bool activeWindow(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class LooksAndKeysTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void aShortenedTitleIsWholeInItsTooltip_data();
    void aShortenedTitleIsWholeInItsTooltip();
    void aHeldReturnPressesOnce_data();
    void aHeldReturnPressesOnce();
};

void LooksAndKeysTest::initTestCase()
{
    // As the application does at its start.
    ViewStyle::showLabelsAsWritten(QCoreApplication::instance());
}

void LooksAndKeysTest::cleanup()
{
    QToolTip::hideText();
}

void LooksAndKeysTest::aShortenedTitleIsWholeInItsTooltip_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("shortened");
    const QString chinese = QString::fromUtf8("把选中的段落改写成一封写给县规划办公室的正式信函，保留所有数字、日期和名字，").repeated(4);
    for (const char* where : {"a label", "a list's row"}) {
        const QString w = QString::fromLatin1(where);
        QTest::newRow(qPrintable(w + QStringLiteral(", a title that looks like markup"))) << w << markupTitle << true;
        QTest::newRow(qPrintable(w + QStringLiteral(", a title of 300 characters"))) << w << longTitle() << true;
        QTest::newRow(qPrintable(w + QStringLiteral(", a long Chinese title"))) << w << chinese << true;
        QTest::newRow(qPrintable(w + QStringLiteral(", a title that fits"))) << w << QStringLiteral("Shout & <b>") << false;
    }
}

void LooksAndKeysTest::aShortenedTitleIsWholeInItsTooltip()
{
    // What does not fit its row ends in "…"; resting on it shows the whole title in a tooltip, as
    // written (never taken for markup), on the screen. A title that fits has no tooltip.
    QFETCH(QString, where);
    QFETCH(QString, title);
    QFETCH(bool, shortened);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QWidget* target = nullptr;
    QPoint at;
    QListWidget* list = nullptr;
    ViewStyle::ElidedLabel* label = nullptr;
    if (where == u"a label") {
        label = new ViewStyle::ElidedLabel(title, &window);
        column->addWidget(label);
    } else {
        list = new QListWidget(&window);
        ViewStyle::ElidedRows::install(list);
        auto* item = new QListWidgetItem(title, list);
        item->setData(ViewStyle::ElidedRows::noteRole, QStringLiteral("Text"));
        column->addWidget(list);
    }
    window.resize(320, 120);
    QVERIFY(activeWindow(&window));
    if (label) {
        QCOMPARE(label->isElided(), shortened);
        QCOMPARE(label->shownText().endsWith(QChar(0x2026)), shortened);
        QCOMPARE(label->text(), title);
        target = label;
        at = label->rect().center();
    } else {
        // The row never makes the list wider than it is.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        target = list->viewport();
        at = list->visualItemRect(list->item(0)).center();
    }
    QLabel* tip = tipAt(target, at);
    if (!shortened) {
        QVERIFY2(!tip, qPrintable(tip ? tip->text() : QString()));
        return;
    }
    QVERIFY(tip);
    QCOMPARE(QToolTip::text(), title);
    QCOMPARE(tip->text(), title);
    QCOMPARE(tip->textFormat(), Qt::PlainText);
    // All of it in sight, within the screen.
    const QRect screen = tip->screen()->availableGeometry();
    QVERIFY2(tip->width() <= screen.width(), qPrintable(QString::number(tip->width())));
    if (tip->wordWrap())
        QVERIFY(tip->heightForWidth(tip->width()) <= tip->height());
    else
        QVERIFY(tip->sizeHint().width() <= tip->width());
}

void LooksAndKeysTest::aHeldReturnPressesOnce_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("marked"); // the repeats as repeats
    QTest::addColumn<int>("presses"); // of the key, each held for ten repeats
    QTest::addColumn<int>("pressed");
    QTest::newRow("our window, its focused button") << "focused" << true << 1 << 1;
    QTest::newRow("our window, its main action") << "default" << true << 1 << 1;
    QTest::newRow("a dialog, its default button under a text field") << "dialog default" << true << 1 << 1;
    QTest::newRow("a dialog, its focused button") << "dialog focused" << true << 1 << 1;
    QTest::newRow("the window the press opened") << "opened" << true << 1 << 1;
    QTest::newRow("pressed again after letting go") << "focused" << true << 2 << 2;
    QTest::newRow("our window, repeats not marked as such") << "focused" << false << 1 << 1;
    QTest::newRow("a dialog, repeats not marked as such") << "dialog default" << false << 1 << 1;
    QTest::newRow("unmarked, pressed again after letting go") << "dialog focused" << false << 2 << 2;
}

void LooksAndKeysTest::aHeldReturnPressesOnce()
{
    // A key held down repeats: Return presses a button once each time it goes down, wherever its
    // repeats go. A text field still hears every repeat: the key is its own there.
    QFETCH(QString, road);
    QFETCH(bool, marked);
    QFETCH(int, presses);
    QFETCH(int, pressed);
    int count = 0;
    int heard = 0; // by the text field
    int pressedInTheOpenedWindow = 0;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QWidget> opened;
    QWidget* focus = nullptr;
    if (road == u"focused" || road == u"default" || road == u"opened") {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        auto* button = new QPushButton(QStringLiteral("Open the page"), window.get());
        auto* box = new QCheckBox(QStringLiteral("Remember"), window.get());
        row->addWidget(box);
        row->addWidget(button);
        DialogKeys::install(window.get(), {.dismiss = [w = window.get()] { w->close(); },
                                           .defaultButton = [button] { return button; }});
        QObject::connect(button, &QPushButton::clicked, [&] {
            ++count;
            if (road != u"opened")
                return;
            // A window of its own comes to the front, its button with the focus.
            opened = std::make_unique<QWidget>();
            auto* next = new QPushButton(QStringLiteral("Go on"), opened.get());
            QObject::connect(next, &QPushButton::clicked, [&] { ++pressedInTheOpenedWindow; });
            DialogKeys::install(opened.get(), {.dismiss = {}, .defaultButton = [next] { return next; }});
            opened->show();
            opened->activateWindow();
            next->setFocus();
        });
        focus = road == u"default" ? static_cast<QWidget*>(box) : button;
    } else {
        auto* dialog = new QDialog;
        window.reset(dialog);
        DialogKeys::closeOnCtrlW(dialog, [dialog] { dialog->reject(); });
        auto* column = new QVBoxLayout(dialog);
        auto* field = new QLineEdit(dialog);
        auto* other = new QPushButton(QStringLiteral("Other"), dialog);
        auto* main = new QPushButton(QStringLiteral("Save"), dialog);
        main->setDefault(true);
        column->addWidget(field);
        column->addWidget(other);
        column->addWidget(main);
        QObject::connect(field, &QLineEdit::returnPressed, [&] { ++heard; });
        QObject::connect(road == u"dialog default" ? main : other, &QPushButton::clicked, [&] { ++count; });
        focus = road == u"dialog default" ? static_cast<QWidget*>(field) : other;
    }
    QVERIFY(activeWindow(window.get()));
    focus->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focus);
    for (int i = 0; i < presses; ++i) {
        if (opened)
            QTRY_COMPARE(QGuiApplication::focusWindow(), opened->windowHandle());
        holdReturn(10, marked);
        if (road == u"opened")
            QVERIFY(opened);
    }
    QCOMPARE(count, pressed);
    QCOMPARE(pressedInTheOpenedWindow, road == u"opened" ? presses - 1 : 0);
    if (road == u"dialog default")
        QCOMPARE(heard, 11);
}

QTEST_MAIN(LooksAndKeysTest)
#include "tst_LooksAndKeys.moc"
