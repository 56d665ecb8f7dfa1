// The user's own actions chosen in the file manager: an image operation shows what it made and
// what failed; a prompt action asks the model about the chosen files and answers in the AI card
// beside the pointer.
#include "../Platform/PipeReleaser.h"
#include "AIFixture.h"
#include "AppFixture.h"

#include "AIProviders/AIProvidersStrings.h"
#include "App/AlertPresenter.h"
#include "App/AppDelegate.h"
#include "App/FinderAIPanel.h"
#include "App/FinderActionHandler.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/LocalActionsStrings.h"
#include "Platform/Simulated/SimulatedScreens.h"
#include "Selection/AIResultView.h"
#include "Selection/ToolbarPanel.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImageWriter>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Response = LoopbackHttpServer::Response;

namespace {

// Writes `bytes` to `path`, replacing any earlier contents. The file is closed, and so flushed,
// when `f` leaves scope. A failed open marks the test failed, but QVERIFY returns only from this
// helper, so the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void writeImage(const QString& path)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path, "PNG"));
}

// Busy pixels of a photo's size.
QImage photoImage(int width, int height)
{
    // Format_RGB32 makes each scan line an array of 32-bit QRgb values, so pixels are written
    // through a pointer instead of setPixel.
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run, so file sizes and timings vary only with
    // the machine.
    quint32 state = 5;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A linear congruential step. Unsigned overflow wraps modulo 2^32, which the step
            // relies on.
            state = state * 1664525u + 1013904223u;
            // Red is a horizontal ramp plus noise of 0 to 7 from the state's top three bits,
            // clamped at 255. Green is a vertical ramp and blue a diagonal one. For example, at x
            // = 5999 of 6000, 5999 * 250 / 6000 = 249, and noise 7 gives 256, clamped to 255. The
            // noise keeps an encoder from shrinking the data much, so reading and encoding take
            // real time.
            line[x] = qRgb(std::min(255, x * 250 / width + int(state >> 29)), y * 255 / height, (x + y) * 255 / (width + height));
        }
    }
    return image;
}

// A photo of `width` × `height` pixels as a phone's camera writes it: a JPEG of busy pixels.
QByteArray photoJpeg(int width, int height)
{
    // The image is encoded in memory through a QBuffer over `bytes`. The caller then writes the
    // bytes as a file.
    const QImage image = photoImage(width, height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// Counts this process's threads from /proc/self/task, one directory per thread. It compares the
// count before image work with the count after, to tell when a worker has ended.
int threadsHere()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Whether this process has the file open now.
bool openHere(const QString& path)
{
    // The canonical path resolves links, so it matches what the kernel shows for an open
    // descriptor.
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    // Every descriptor of this process is a link in /proc/self/fd. System also lists links whose
    // targets are not files, such as pipes and sockets, which would otherwise be skipped.
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        // readlink does not end its text with a NUL. So the comparison below uses the returned
        // length, and a failed read (-1, say a descriptor closed meanwhile) never equals a size.
        const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), link, sizeof link);
        // Matches only when the link text is exactly the canonical path.
        if (n == target.size() && target == QByteArrayView(link, n))
            return true;
    }
    return false;
}

// Notes, from a thread of its own, when this process has opened the file and when it has closed
// it again: a read too short for the event loop's turns is seen.
class ReadWatcher {
public:
    // The thread starts in the constructor. m_thread is declared after the flags, so they are
    // initialised before it runs; moving it above them would let the thread read them unset.
    explicit ReadWatcher(const QString& path)
        : m_thread([this, path] {
            // Polls every 200 µs until the file is open, or until the watcher is being destroyed.
            while (!m_over.load() && !openHere(path))
                QThread::usleep(200);
            // Also set when the loop ends through m_over. So the flags are only meaningful while
            // the watcher lives.
            m_opened = true;
            // Then waits for the same file to be closed again.
            while (!m_over.load() && openHere(path))
                QThread::usleep(200);
            m_closed = true;
        })
    {
    }
    // Sets m_over so both loops end, then joins. A std::thread destroyed while still joinable
    // calls std::terminate.
    ~ReadWatcher()
    {
        m_over = true;
        m_thread.join();
    }
    // The flags are atomics, so the test's thread may read them while the watcher's thread writes
    // them.
    bool opened() const { return m_opened.load(); }
    bool closed() const { return m_closed.load(); }

private:
    std::atomic<bool> m_over{false};
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_closed{false};
    std::thread m_thread;
};

// A file-operation action whose id also serves as its title, with the photo icon.
AIActionTemplate imageAction(const QString& id, FileOperation operation)
{
    return AIActionTemplate::fileOperation(id, id, QStringLiteral("photo"), std::move(operation));
}

// The one id that PromptFixture's customAction hook resolves; every other id gives no action.
const QString promptID = QStringLiteral("ai.custom.DESCRIBE");

AIActionTemplate describeFiles()
{
    // The system prompt is "Be brief.". The user prompt's placeholders are what
    // thePromptGetsTheChosenFiles checks: the first file's name and extension, then every chosen
    // path. It is offered for one or several files, in the files scope, with a preview output.
    return AIActionTemplate::make(promptID, QStringLiteral("Describe"), QStringLiteral("sparkles"),
                                  QStringLiteral("Be brief."),
                                  QStringLiteral("Name {{filename}}, type {{extension}}. Files:\n{{selection}}"),
                                  ContextKindSet{ContextKind::singleFile, ContextKind::multipleFiles}, OutputBehavior::preview,
                                  false, ActionScope::files);
}

// A streamed reply whose end waits for the test's release.
Response heldReply(const QStringList& pieces)
{
    // The gate goes before the reply's last step, so every piece is streamed but the run stays
    // streaming until server.release().
    Response response = AIFixture::reply(pieces);
    response.steps.insert(response.steps.size() - 1, LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
    return response;
}

// Notes, at each alert, how many files had been revealed by then.
class OrderedAlerts final : public AlertPresenter {
public:
    // Holds the workspace by reference, so the workspace must outlive the presenter.
    explicit OrderedAlerts(Platform::SimulatedWorkspace& workspace) : m_workspace(workspace) {}
    void showAlert(const QString& message) override
    {
        // The two lists grow together. revealedBefore[i] is the number of reveals made when
        // alerts[i] was shown.
        alerts << message;
        revealedBefore << m_workspace.revealed.size();
    }
    void alertSound() override {}
    QStringList alerts;
    QList<qsizetype> revealedBefore;

private:
    Platform::SimulatedWorkspace& m_workspace;
};

// A handler over the simulated services whose prompt actions answer in a panel of its own, as
// the application delegate wires them, with the AI model of `ai` (none: no AI at all).
struct PromptFixture {
    // Members are destroyed in reverse order. The handler goes before the panel that its runPrompt
    // hook reaches through `this`, and both go before the server and the services.
    AppFixture app;
    QTemporaryDir folder;
    LoopbackHttpServer server;
    AIFixture::Model model;
    // Stays null when the fixture is built without a connection; runPrompt then hands the panel no
    // model.
    AIViewModel* ai = nullptr;
    std::unique_ptr<FinderAIPanel> panel;
    std::unique_ptr<FinderActionHandler> handler;

    explicit PromptFixture(bool connected = true)
    {
        // The model's requests go to `server`, whose queued responses the tests set.
        if (connected)
            ai = &model.connectedTo(server);
        panel = std::make_unique<FinderAIPanel>(app.services);
        FinderActionHandler::Hooks hooks{
            .customAction = [](const QString& id) -> std::optional<AIActionTemplate> {
                if (id == promptID)
                    return describeFiles();
                return std::nullopt;
            },
            .runPrompt = [this](const AIActionTemplate& action, const ContextSnapshot& snapshot) {
                // Runs the action on the fixture's own panel, with whatever `ai` holds at the time
                // of the call. So withoutAnAIThePromptSaysSo can set it after construction.
                panel->run(ai, action, snapshot, QStringLiteral("English"));
            },
        };
        handler = std::make_unique<FinderActionHandler>(app.services, app.alerts, std::move(hooks));
        // Without listening, requests handed over through the notification in choose() would stay
        // queued.
        handler->startListening();
    }

    // An unchecked cast. It holds only while the fixture's screens are the simulated ones.
    Platform::SimulatedScreens& screens() { return static_cast<Platform::SimulatedScreens&>(*app.services.screens); }
    QString file(const QString& name)
    {
        // Every file holds the same four bytes; only names and paths differ between tests.
        writeFile(folder.filePath(name), "text");
        return folder.filePath(name);
    }
    void choose(const QStringList& paths)
    {
        // The request is queued first, then the handoff is signalled, so the woken handler finds
        // it.
        QVERIFY(app.enqueue(finderRequest(promptID, paths, folder.path())));
        FinderActionHandoff::signal(*app.services.notifications);
    }
    // Null while the panel shows no AIResultView.
    AIResultView* card() { return qobject_cast<AIResultView*>(panel->panel().content()); }
    bool offers(const QString& name)
    {
        // A button counts as offered when it exists and is not hidden. Whether it is enabled is
        // not checked, which is why the streaming check on copy tests isEnabled itself.
        auto* b = card() ? card()->button(name) : nullptr;
        return b && !b->isHidden();
    }
};

} // namespace

// QtTest runs the private slots in declaration order. Each *_data slot feeds the rows of the slot
// named after it.
class FinderCustomActionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void anImageActionRevealsWhatItMadeBeforeItAlerts_data();
    void anImageActionRevealsWhatItMadeBeforeItAlerts();
    void theAlertShowsAFileNameAsGiven_data();
    void theAlertShowsAFileNameAsGiven();
    void theApplicationAnswersWhileImagesConvert();
    void aQuitStopsImageWorkAndWritesNothing_data();
    void aQuitStopsImageWorkAndWritesNothing();
    void whatIsNoPictureFailsAtOnceAndTheQueueGoesOn();
    void aFileScriptThatFailsSaysWhy_data();
    void aFileScriptThatFailsSaysWhy();
    void aPromptActionAnswersInTheCardBesideThePointer();
    void thePromptGetsTheChosenFiles_data();
    void thePromptGetsTheChosenFiles();
    void withoutAnAIThePromptSaysSo_data();
    void withoutAnAIThePromptSaysSo();
    void aFailedAnswerOffersRetryAndCloseEndsTheRun();
    void theDelegateAnswersAPromptFromTheFileManager();
};

// Runs once before any test. With English as the language, the strings the tests build from
// LocalActionsStrings and AIProvidersStrings are the ones the application shows.
void FinderCustomActionsTest::initTestCase()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    defaults->setStringList("AppleLanguages", {"en"});
    ModuleStrings::setUserDefaults(defaults);
}

void FinderCustomActionsTest::anImageActionRevealsWhatItMadeBeforeItAlerts_data()
{
    // `images` valid PNGs and `broken` text files named .png. Twelve broken files exceed the ten
    // that an alert names.
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("broken");
    QTest::newRow("all made") << 2 << 0;
    QTest::newRow("some failed") << 2 << 1;
    QTest::newRow("all failed") << 0 << 2;
    QTest::newRow("more failed than the alert names") << 1 << 12;
}

void FinderCustomActionsTest::anImageActionRevealsWhatItMadeBeforeItAlerts()
{
    QFETCH(int, images);
    QFETCH(int, broken);
    AppFixture f;
    QTemporaryDir folder;
    QStringList paths;
    // Valid pictures, named photo0.png, photo1.png and so on, listed before the broken files.
    for (int i = 0; i < images; ++i) {
        paths << folder.filePath(QStringLiteral("photo%1.png").arg(i));
        writeImage(paths.last());
    }
    // A .png name with text inside, so decoding fails as not an image.
    for (int i = 0; i < broken; ++i) {
        paths << folder.filePath(QStringLiteral("broken%1.png").arg(i));
        writeFile(paths.last(), "not an image");
    }
    const AIActionTemplate toJPEG = AIActionTemplate::fileOperation(
        QStringLiteral("ai.custom.JPEG"), QStringLiteral("To JPEG"), QStringLiteral("photo"),
        FileOperation::convertImage(ImageFormat::jpeg, 80));
    // Counts reveals at the moment of each alert, to check their order.
    auto alerts = std::make_shared<OrderedAlerts>(f.workspace());
    FinderActionHandler handler(f.services, alerts,
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toJPEG.id)
                                        return toJPEG;
                                    return std::nullopt;
                                }});
    // Performs the request directly, without the queue and handoff.
    handler.perform(finderRequest(toJPEG.id, paths, folder.path()));
    // Polls with the event loop running, up to QTRY's default timeout.
    QTRY_VERIFY(handler.isIdle());

    // Every file made is revealed.
    QStringList revealed;
    // Reveals are compared as a list, so they must follow the chosen order: photo0.jpg before
    // photo1.jpg.
    for (const QUrl& url : f.workspace().revealed)
        revealed << QFileInfo(url.toLocalFile()).fileName();
    QStringList made;
    for (int i = 0; i < images; ++i)
        made << QStringLiteral("photo%1.jpg").arg(i);
    // For "all failed", `made` is empty, so nothing may be revealed.
    QCOMPARE(revealed, made);
    for (const QString& name : made)
        QVERIFY(QFile::exists(folder.filePath(name)));
    // Failures are told after the files are shown.
    if (broken == 0) {
        QVERIFY(alerts->alerts.isEmpty());
        return;
    }
    // The alert names the files that failed, the first ten of them, and why.
    QStringList lines{LocalActionsStrings::string("finder.error.partialOperation"), QString()};
    for (int i = 0; i < std::min(broken, 10); ++i)
        lines << LocalActionsStrings::string("finder.error.fileAndReason")
                     .arg(QStringLiteral("broken%1.png").arg(i), LocalActionsStrings::string("finder.error.reason.notAnImage"));
    if (broken > 10)
        lines << LocalActionsStrings::string("finder.error.partialOperationMore").arg(broken - 10);
    // All failures arrive in one alert, its lines joined by newlines.
    QCOMPARE(alerts->alerts, QStringList{lines.join(u'\n')});
    // The one alert saw every reveal already made, so the files were shown before the failures
    // were told.
    QCOMPARE(alerts->revealedBefore, QList<qsizetype>{f.workspace().revealed.size()});
}

void FinderCustomActionsTest::theAlertShowsAFileNameAsGiven_data()
{
    // The emoji is a surrogate pair at UTF-16 positions 68 and 69, so a cut near there must not
    // split it. The wide row uses CJK characters, so fewer of them fit a line.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("markup") << QStringLiteral("<b>bold <i>x.png") << false;
    const QString face = QStringLiteral("\U0001F600");
    QTest::newRow("too wide for a line, cut between characters")
        << QString(68, u'a') + face + QString(150, u'b') + QStringLiteral("-end.png") << true;
    QTest::newRow("193 characters") << QStringLiteral("Holiday photo ").repeated(13) + QStringLiteral("end.png") << true;
    QTest::newRow("84 characters, wide ones") << QStringLiteral("\u5047\u671F\u7167\u7247").repeated(20) + QStringLiteral(".png")
                                          << true;
}

// A file's name is the user's text, not markup: the desktop's alert shows it as it is, one that
// would not fit a line shortened in its middle to the line's width, so that no line breaks.
void FinderCustomActionsTest::theAlertShowsAFileNameAsGiven()
{
    QFETCH(QString, name);
    QFETCH(bool, shortened);
    AppFixture f;
    QTemporaryDir folder;
    // Text content, so the one file fails and the alert's last line names it.
    writeFile(folder.filePath(name), "not an image");
    const AIActionTemplate toJPEG = AIActionTemplate::fileOperation(
        QStringLiteral("ai.custom.JPEG"), QStringLiteral("To JPEG"), QStringLiteral("photo"),
        FileOperation::convertImage(ImageFormat::jpeg, 80));
    // The desktop presenter shows a real QMessageBox, found below among top-level widgets.
    FinderActionHandler handler(f.services, std::make_shared<DesktopAlertPresenter>(),
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toJPEG.id)
                                        return toJPEG;
                                    return std::nullopt;
                                }});
    handler.perform(finderRequest(toJPEG.id, {folder.filePath(name)}, folder.path()));
    QTRY_VERIFY(handler.isIdle());
    // Keeps the last visible message box, if several are open.
    QMessageBox* box = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
            box = shown;
    QVERIFY(box);
    // Closes the box and runs the deletions that closing posted, on every exit, a failed check
    // included. Otherwise the next row could find this box.
    const auto close = qScopeGuard([box] {
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // qt_msgbox_label is the object name Qt gives the QMessageBox text label.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    // In plain text "<b>" shows as typed, instead of making the rest of the name bold.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // With one failed file, the last line is that file's line.
    const QString line = label->text().split(u'\n').last();
    // The reason line built with an empty name is the part that follows the name. Chopping it off
    // leaves the name as the box shows it.
    const QString why = LocalActionsStrings::string("finder.error.fileAndReason").arg(QString(), LocalActionsStrings::string("finder.error.reason.notAnImage"));
    QVERIFY2(line.endsWith(why), qPrintable(line));
    const QString shown = line.chopped(why.size());
    if (!shortened) {
        QCOMPARE(shown, name);
    } else {
        // Its start and its end (the type) are kept, cut between characters.
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        // At least two characters of the start are kept before the ellipsis.
        QVERIFY2(cut > 1, qPrintable(shown));
        QVERIFY(name.startsWith(shown.left(cut)));
        QVERIFY(name.endsWith(shown.mid(cut + 1)));
        // At least four characters follow the ellipsis, enough to keep ".png".
        QVERIFY(shown.mid(cut + 1).size() >= 4);
        // The character before the ellipsis is not a high surrogate, so no emoji was cut in half.
        QVERIFY(!shown.at(cut - 1).isHighSurrogate());
    }
    // Every line of the box is one line: none is broken.
    const QFontMetrics metrics(label->font());
    // Each line's width in the label's font fits the label's content width, so the box never wraps
    // it.
    for (const QString& text : label->text().split(u'\n'))
        QVERIFY2(metrics.horizontalAdvance(text) <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 wider than %2: %3").arg(metrics.horizontalAdvance(text)).arg(label->contentsRect().width()).arg(text)));
}

// A 30-megapixel photo converted from the file manager: meanwhile a window of the application
// closes by Escape as at rest.
void FinderCustomActionsTest::theApplicationAnswersWhileImagesConvert()
{
    AppFixture f;
    QTemporaryDir folder;
    const QString photo = folder.filePath(QStringLiteral("photo30.jpg"));
    // 6720 × 4480 = 30,105,600 pixels.
    writeFile(photo, photoJpeg(6720, 4480));
    // Converting to WebP at quality 80 from the file manager's queue.
    const AIActionTemplate toWebP = imageAction(QStringLiteral("ai.custom.WEBP"), FileOperation::convertImage(ImageFormat::webp, 80));
    FinderActionHandler handler(f.services, f.alerts, {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toWebP.id)
                                        return toWebP;
                                    return std::nullopt;
                                }});
    // Windows to close, one after another, while the photo converts; their keys come from the
    // keyboard this thread knows.
    std::vector<QKeyEvent*> escapes;
    // The events are made here, before the other thread starts. postEvent takes ownership of each
    // one sent.
    for (int i = 0; i < 5; ++i)
        escapes.push_back(new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    // std::exchange below nulls each slot it sends, so only unsent events are deleted; deleting a
    // null pointer does nothing.
    const auto unsent = qScopeGuard([&] { qDeleteAll(escapes); });
    std::vector<std::unique_ptr<QDialog>> windows;
    // Incremented on this thread when a window finishes, and read by the user thread, hence
    // atomic.
    std::atomic<int> closed{0};
    for (int i = 0; i < 5; ++i) {
        windows.push_back(std::make_unique<QDialog>());
        // Escape rejects a QDialog, which emits finished. The window itself is the context, so the
        // connection ends with it.
        QObject::connect(windows.back().get(), &QDialog::finished, windows.back().get(), [&closed] { ++closed; });
        windows.back()->show();
    }
    // Listening starts only after the windows are shown, so none is shown while conversion runs.
    handler.startListening();
    QVERIFY(f.enqueue(finderRequest(toWebP.id, {photo}, folder.path())));
    FinderActionHandoff::signal(*f.services.notifications);

    // Escape is sent from another thread, as the window system sends it, from the moment the photo
    // is read until the converted one is written; the time until the window has closed is the
    // application's answer.
    const QString converted = folder.filePath(QStringLiteral("photo30.webp"));
    std::atomic<bool> over{false};
    QList<qint64> answers;
    // The user thread waits until the photo is open, that is until conversion has begun. Then for
    // each window in turn it posts Escape and times how long the window takes to close, capped at
    // 20 s. It stops early once the converted file exists or `over` is set. The 100 ms pause
    // spreads the presses over the conversion.
    std::thread user([&] {
        while (!over.load() && !openHere(photo))
            QThread::msleep(1);
        for (size_t i = 0; i < windows.size() && !over.load() && !QFile::exists(converted); ++i) {
            QElapsedTimer clock;
            clock.start();
            // postEvent may be called from any thread. The key is handled by this thread's event
            // loop, so the time measures whether that loop is free while the photo converts.
            QCoreApplication::postEvent(windows[i].get(), std::exchange(escapes[i], nullptr));
            // `closed` exceeds i once window i has closed.
            while (closed.load() <= int(i) && clock.elapsed() < 20000)
                QThread::msleep(1);
            // `answers` is written only by the user thread. The main thread reads it only after
            // join, which orders the two.
            answers << clock.elapsed();
            QThread::msleep(100);
        }
    });
    {
        // Sets `over` and joins on every exit, a failed QTRY included. A joinable std::thread
        // destroyed unjoined would end the process.
        const auto joined = qScopeGuard([&] {
            over = true;
            user.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(handler.isIdle() && QFile::exists(converted), 60000);
    }
    // At least one Escape must have been sent during the conversion, or nothing was measured.
    QVERIFY(!answers.isEmpty());
    for (const qint64 answer : std::as_const(answers))
        QVERIFY2(answer < 100, qPrintable(QStringLiteral("%1 ms").arg(answer)));
    // The converted photo keeps its name with the new extension, and it is the only file revealed.
    QCOMPARE(f.workspace().revealed, QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("photo30.webp")))});
    QVERIFY(f.alerts->alerts.isEmpty());
}

// A quit while a photo converts ends within its bound: the streamed PNG to JPEG stops at its next
// band of rows; an encoder that cannot be stopped is left to end with the process. Neither writes
// a file, whole or in part.
void FinderCustomActionsTest::aQuitStopsImageWorkAndWritesNothing_data()
{
    // A PNG source is read in a stream and can be stopped between bands of rows. The HEIC row
    // reads a JPEG whole and then encodes it.
    QTest::addColumn<QString>("source");
    QTest::addColumn<ImageFormat>("format");
    QTest::newRow("PNG to JPEG, stopped as it streams") << "photo.png" << ImageFormat::jpeg;
    QTest::newRow("to HEIC, left to end alone") << "photo.jpg" << ImageFormat::heic;
}

void FinderCustomActionsTest::aQuitStopsImageWorkAndWritesNothing()
{
    QFETCH(QString, source);
    QFETCH(ImageFormat, format);
    AppFixture f;
    QTemporaryDir folder;
    const QString photo = folder.filePath(source);
    // Only the PNG row streams; it decides which stage to wait for and which time bound applies.
    const bool streamed = source.endsWith(QLatin1String(".png"));
    if (streamed) {
        // Quick to write, slow to stream: hardly compressed.
        QImageWriter writer(photo, "png");
        // Compression 0 makes the 6000 × 4000 PNG quick to write here but large, so reading it
        // takes a while.
        writer.setCompression(0);
        QVERIFY(writer.write(photoImage(6000, 4000)));
    } else {
        writeFile(photo, photoJpeg(1600, 1200));
    }
    // Thread count before any image work, the baseline for the encoder ending.
    const int threads = threadsHere();
    const AIActionTemplate convert = imageAction(QStringLiteral("ai.custom.CONVERT"), FileOperation::convertImage(format, 80));
    auto handler = std::make_unique<FinderActionHandler>(f.services, f.alerts,
                                                         FinderActionHandler::Hooks{.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                                             if (id == convert.id)
                                                                 return convert;
                                                             return std::nullopt;
                                                         }});
    handler->startListening();
    // Watching starts before the request is queued, so a quick open and close is still seen.
    ReadWatcher read(photo);
    QVERIFY(f.enqueue(finderRequest(convert.id, {photo}, folder.path())));
    FinderActionHandoff::signal(*f.services.notifications);
    // Under way: the photo being streamed, or read and being encoded.
    QTRY_VERIFY_WITH_TIMEOUT(read.opened() && (streamed || read.closed()), 20000);
    QVERIFY(!handler->isIdle());
    QElapsedTimer clock;
    clock.start();
    // Timed: 500 ms for the stream, and FinderActionHandler::imageWorkBound plus 500 ms for the
    // encoder.
    handler->end();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < (streamed ? 500 : FinderActionHandler::imageWorkBound + 500), qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    handler.reset();
    const QStringList sourceOnly{source};
    // Hidden is included, so a partly written file named with a leading dot would also be caught.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), sourceOnly);
    QVERIFY(f.workspace().revealed.isEmpty());
    QVERIFY(f.alerts->alerts.isEmpty());
    // An encoder left running ends by itself, and writes nothing then either.
    QTRY_VERIFY_WITH_TIMEOUT(threadsHere() <= threads, 120000);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), sourceOnly);
}

// A pipe and a link to an endless device, chosen as pictures: each fails at once, saying so, and
// the next request is served.
void FinderCustomActionsTest::whatIsNoPictureFailsAtOnceAndTheQueueGoesOn()
{
    AppFixture f;
    QTemporaryDir folder;
    const QString pipe = folder.filePath(QStringLiteral("x.png"));
    // A FIFO named as a PNG. mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zero = folder.filePath(QStringLiteral("z.png"));
    // A link to /dev/zero, a device whose reads never end.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString picture = folder.filePath(QStringLiteral("photo.png"));
    writeImage(picture);
    const AIActionTemplate toJPEG = imageAction(QStringLiteral("ai.custom.JPEG"), FileOperation::convertImage(ImageFormat::jpeg, 80));
    FinderActionHandler handler(f.services, f.alerts, {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toJPEG.id)
                                        return toJPEG;
                                    return std::nullopt;
                                }});
    const PipeReleaser releaser(pipe, 5000);
    handler.startListening();
    // Two requests: the first holds both non-files, the second a real picture. The second's reveal
    // shows the queue moved on.
    QVERIFY(f.enqueue(finderRequest(toJPEG.id, {pipe, zero}, folder.path())));
    QVERIFY(f.enqueue(finderRequest(toJPEG.id, {picture}, folder.path())));
    QElapsedTimer clock;
    clock.start();
    FinderActionHandoff::signal(*f.services.notifications);
    // Waits for the picture's reveal, which comes only after the first request is done.
    QTRY_VERIFY_WITH_TIMEOUT(handler.isIdle() && !f.workspace().revealed.isEmpty(), 20000);
    // Under 3 s: neither the pipe nor /dev/zero was read to an end.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    const QString notAFile = LocalActionsStrings::string("finder.error.reason.notAFile");
    const QString line = LocalActionsStrings::string("finder.error.fileAndReason");
    // Both non-files are named in one alert, each with the not-a-file reason, in the chosen order.
    const QStringList lines{LocalActionsStrings::string("finder.error.partialOperation"), QString(),
                            line.arg(QStringLiteral("x.png"), notAFile), line.arg(QStringLiteral("z.png"), notAFile)};
    QCOMPARE(f.alerts->alerts, QStringList{lines.join(u'\n')});
    QCOMPARE(f.workspace().revealed, QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("photo.jpg")))});
}

void FinderCustomActionsTest::aFileScriptThatFailsSaysWhy_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("tools");
    // An empty `alert` means none is expected, and the test then waits for the run's watcher to
    // go. `asksAgain` expects the approval hook to be called.
    QTest::addColumn<QString>("alert"); // empty: none
    QTest::addColumn<bool>("asksAgain");
    // wc reads the chosen file through the AMBREL_FILES variable.
    QTest::newRow("succeeds") << "wc -c < \"$AMBREL_FILES\"" << QStringList{} << "" << false;
    // As a page opened through the desktop's opener: a browser left running holds the outputs and
    // logs there, once the script has gone, until the test's folder goes. The run ends with the
    // script, far from its time limit.
    QTest::newRow("succeeds, leaving a program running that writes")
        << "( while kill -0 $$ 2>/dev/null; do sleep 0.01; done;"
           " while [ -d \"$AMBREL_DIRECTORY\" ]; do echo browser log; echo browser log >&2; sleep 0.05; done ) & echo opened"
        << QStringList{} << "" << false;
    QTest::newRow("fails with its words")
        << "echo 'checking the files' ; echo \"cannot read ${AMBREL_FILES##*/}\" >&2; exit 1" << QStringList{}
        << LocalActionsStrings::string("script.error.failed") + "\n\ncannot read notes.txt" << false;
    // Its words pass through a logger it started, which writes them on after the script has ended.
    QTest::newRow("fails with its words, through a logger")
        << "exec /bin/bash -c 'exec 2> >(sleep 0.1; sed \"s/^/logged: /\" >&2); echo \"cannot read ${AMBREL_FILES##*/}\" >&2; exit 1'"
        << QStringList{} << LocalActionsStrings::string("script.error.failed") + "\n\nlogged: cannot read notes.txt" << false;
    // With nothing on standard error, the alert is the failure header alone.
    QTest::newRow("fails without a word") << "exit 1" << QStringList{} << LocalActionsStrings::string("script.error.failed")
                                          << false;
    // The approval window lists what is missing and how to get it.
    QTest::newRow("a program missing") << "true" << QStringList{"zz-absent-tool"} << "" << true;
}

void FinderCustomActionsTest::aFileScriptThatFailsSaysWhy()
{
    QFETCH(QString, source);
    QFETCH(QStringList, tools);
    QFETCH(QString, alert);
    QFETCH(bool, asksAgain);
    AppFixture f;
    QTemporaryDir folder;
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    writeFile(notes, "text");
    // A shell script that needs the `tools` programs.
    const ScriptAction script{ScriptLanguage::shell, source, tools};
    const AIActionTemplate action = AIActionTemplate::script(QStringLiteral("ai.custom.CHECK"), QStringLiteral("Check"),
                                                             QStringLiteral("terminal"), ActionScope::files, std::nullopt,
                                                             script, false);
    // Approved beforehand, so the hook is asked only when something else demands approval.
    ScriptApprovals(f.services.userDefaults).approve(script);
    QStringList asked;
    auto alerts = std::make_shared<OrderedAlerts>(f.workspace());
    FinderActionHandler handler(f.services, alerts,
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                     if (id == action.id)
                                         return action;
                                     return std::nullopt;
                                 },
                                 .approveScript = [&](const QString& title, const ScriptAction&, std::function<void()>) {
                                     asked << title;
                                 }});
    handler.perform(finderRequest(action.id, {notes}, folder.path()));
    if (!alert.isEmpty()) {
        // Exact list: one alert with exactly this text, within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(alerts->alerts, QStringList{alert}, 10000);
    } else {
        // The run has ended once its watcher is gone.
        QTRY_VERIFY_WITH_TIMEOUT(handler.findChildren<QFutureWatcherBase*>().isEmpty(), 10000);
        QVERIFY(alerts->alerts.isEmpty());
    }
    // Only the missing-tool row asks, once, with the action's title.
    QCOMPARE(asked, asksAgain ? QStringList{QStringLiteral("Check")} : QStringList{});
}

void FinderCustomActionsTest::aPromptActionAnswersInTheCardBesideThePointer()
{
    PromptFixture f;
    // Two screens; the user picked the action on the second.
    const QRectF second(1440, 0, 1920, 1080);
    // Each screen is listed with its full frame and its usable area; the second loses 25 points at
    // the bottom.
    f.screens().setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 60},
                            {second, second.adjusted(0, 0, 0, -25), 60}});
    // The pointer is on the second screen, at x 2300, y 700.
    const QPointF pointer(2300, 700);
    f.screens().setPointerLocation(pointer);
    // The reply opens with a code fence, which is stripped when the run ends.
    f.server.respond(heldReply({"```\n", "A short ", "note."}));
    f.choose({f.file("notes.txt")});

    QTRY_VERIFY(f.panel->currentRun());
    AIRun* run = f.panel->currentRun();
    QCOMPARE(run->title(), QStringLiteral("Describe"));
    QVERIFY(f.card());
    QVERIFY(f.panel->panel().isVisible());
    QCOMPARE(f.panel->panel().shape(), ToolbarPanel::Shape::card);
    const QRectF frame = f.panel->panel().screenFrame();
    // The frame lies inside the second screen's usable area.
    QVERIFY2(second.adjusted(0, 0, 0, -25).contains(frame), "the card stays on the pointer's screen");
    // Horizontally centred on the pointer's x of 2300.
    QCOMPARE(frame.center().x(), pointer.x());
    // The top is at or above y 700 and the bottom lower than 660, so the card sits over or just
    // beside the pointer.
    QVERIFY(frame.top() <= pointer.y() && pointer.y() - frame.bottom() < 40);

    // Raw while it streams, cleaned at the end; there is no selection to write back into.
    QTRY_COMPARE(run->output(), QStringLiteral("```\nA short note."));
    QVERIFY(run->isStreaming());
    QVERIFY(!f.card()->button("copy")->isEnabled());
    // With files chosen there is no text selection, so replace and append are not offered, before
    // or after the end.
    QVERIFY(!f.offers("replace"));
    QVERIFY(!f.offers("append"));
    // Lets the gated last step go, ending the stream.
    f.server.release();
    QTRY_VERIFY(!run->isStreaming());
    QCOMPARE(run->output(), QStringLiteral("A short note."));
    QVERIFY(!run->failureKey());
    QVERIFY(f.offers("copy"));
    QVERIFY(f.offers("close"));
    QVERIFY(!f.offers("replace"));
    QVERIFY(!f.offers("append"));
    // The template's system prompt is sent as the system message.
    QCOMPARE(AIFixture::systemMessage(f.server.lastRequest()), QStringLiteral("Be brief."));

    // Copy puts the cleaned answer on the general pasteboard and hides the panel.
    f.card()->button("copy")->click();
    QCOMPARE(f.app.services.pasteboards->general()->string(), std::optional(QStringLiteral("A short note.")));
    QVERIFY(!f.panel->panel().isVisible());
    QVERIFY(f.app.alerts->alerts.isEmpty());
}

void FinderCustomActionsTest::thePromptGetsTheChosenFiles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    // `filename` drops only the last extension, as in "Report.final". A name that starts with a
    // dot and has no other dot has no extension. With several files, the first one names them.
    QTest::newRow("one file") << QStringList{"Report.final.pdf"} << "Report.final" << "pdf";
    QTest::newRow("no extension") << QStringList{"README"} << "README" << "";
    QTest::newRow("hidden file") << QStringList{".profile"} << ".profile" << "";
    QTest::newRow("several, the first names them") << QStringList{"b.txt", "a.md"} << "b" << "txt";
}

void FinderCustomActionsTest::thePromptGetsTheChosenFiles()
{
    QFETCH(QStringList, names);
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    PromptFixture f;
    f.server.respond(AIFixture::reply({"Fine."}));
    QStringList paths;
    for (const QString& name : names)
        paths << f.file(name);
    // Paths are passed in `names` order, which is also the order the selection lists.
    f.choose(paths);
    QTRY_VERIFY(f.panel->currentRun() && !f.panel->currentRun()->isStreaming());
    QCOMPARE(f.panel->currentRun()->output(), QStringLiteral("Fine."));
    // The selection is every path, one per line, in the chosen order.
    QCOMPARE(AIFixture::userMessage(f.server.lastRequest()),
             QStringLiteral("Name %1, type %2. Files:\n%3").arg(filename, extension, paths.join(u'\n')));
}

void FinderCustomActionsTest::withoutAnAIThePromptSaysSo_data()
{
    QTest::addColumn<bool>("hasModel");
    QTest::addColumn<AIError>("error");
    // With a model made but no key, the error names the missing key. With no model at all, it is
    // the plain not-configured error.
    QTest::newRow("no key stored") << true << AIError::notConfigured(MissingSetting::key);
    QTest::newRow("no AI model at all") << false << AIError::notConfigured();
}

void FinderCustomActionsTest::withoutAnAIThePromptSaysSo()
{
    QFETCH(bool, hasModel);
    QFETCH(AIError, error);
    // Without connecting, `ai` stays null.
    PromptFixture f(false);
    if (hasModel)
        f.ai = &f.model.make(); // OpenRouter chosen, no key stored
    f.choose({f.file("a.txt")});
    QTRY_VERIFY(f.panel->currentRun());
    AIRun* run = f.panel->currentRun();
    // Once the keychain has said there is no key.
    QTRY_VERIFY(!run->isStreaming());
    const QString key = error.messageKey();
    // The run fails with the error's message key.
    QCOMPARE(run->failureKey(), std::optional<QString>(key));
    // The toolbar's text for it, never the key.
    auto* failure = f.card()->findChild<QLabel*>("failure");
    QVERIFY(failure);
    QCOMPARE(failure->text(), AIProvidersStrings::string(key));
    QVERIFY(failure->text() != key);
    QVERIFY(!f.offers("copy"));
    QVERIFY(f.offers("close"));
    QVERIFY(f.panel->panel().isVisible());
    // No request reached the server.
    QVERIFY(f.server.requests().isEmpty());
    QVERIFY(f.app.alerts->alerts.isEmpty());
}

void FinderCustomActionsTest::aFailedAnswerOffersRetryAndCloseEndsTheRun()
{
    PromptFixture f;
    // A 503 with an error body answers the first request.
    f.server.respond(Response::withStatus(503, R"({"error":{"message":"busy"}})"));
    // The second answer is held back until the test lets it go.
    Response late = AIFixture::reply({"Late."});
    // This gate comes first, so nothing of the second reply arrives until release.
    late.steps.prepend(LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
    f.server.respond(late);
    f.choose({f.file("a.txt")});
    QTRY_VERIFY(f.panel->currentRun() && !f.panel->currentRun()->isStreaming());
    // A 503 is reported as a server error.
    QCOMPARE(f.panel->currentRun()->failureKey(), std::optional<QString>("ai.error.serverError"));
    QVERIFY(f.offers("retry"));

    // Retry asks again about the same files, in a new run.
    QPointer<AIRun> first = f.panel->currentRun();
    f.card()->button("retry")->click();
    // The new run starts at the click, without waiting for the event loop.
    QVERIFY(f.panel->currentRun() != first.data());
    QTRY_COMPARE(f.server.requests().size(), 2);
    // The retry sends the same user message.
    QCOMPARE(AIFixture::userMessage(f.server.requests().at(1)), AIFixture::userMessage(f.server.requests().at(0)));
    QVERIFY(f.panel->currentRun()->isStreaming());

    // Close hides the card and drops the answer still on its way.
    f.card()->button("close")->click();
    QVERIFY(!f.panel->panel().isVisible());
    f.server.release();
    // Gives the released reply 300 ms to arrive. The closed run must not take it in or show the
    // card again.
    QTest::qWait(300);
    QVERIFY(f.panel->currentRun()->output().isEmpty());
    QVERIFY(!f.panel->panel().isVisible());
}

void FinderCustomActionsTest::theDelegateAnswersAPromptFromTheFileManager()
{
    AppFixture f;
    LoopbackHttpServer server;
    server.respond(AIFixture::reply({"Two notes."}));
    QTemporaryDir folder;
    writeFile(folder.filePath("a.txt"), "a");
    auto model = f.makeModel();
    // The delegate is launched before any AI is set. The answer below then depends on the settings
    // made after launch.
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();
    // An OpenAI-compatible provider pointed at the loopback server's /v1, with a model id and a
    // saved key.
    model->ai().selectProvider(AIProviderID::openAICompatible);
    model->ai().setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
    model->ai().setModelID(QStringLiteral("test-model"));
    model->ai().setPendingKey(QStringLiteral("sk-test"));
    model->ai().saveKey();
    AIActionTemplate action = describeFiles();
    // The action is found among the user's custom actions under its id.
    model->ai().setCustomActions({action});

    QVERIFY(f.enqueue(finderRequest(action.id, {folder.filePath("a.txt")}, folder.path())));
    FinderActionHandoff::signal(*f.services.notifications);
    QTRY_VERIFY(delegate.finderAIPanel().currentRun() && !delegate.finderAIPanel().currentRun()->isStreaming());
    QCOMPARE(delegate.finderAIPanel().currentRun()->output(), QStringLiteral("Two notes."));
    QVERIFY(delegate.finderAIPanel().panel().isVisible());
    // With one file, the prompt ends with the selection: the file's path.
    QVERIFY(AIFixture::userMessage(server.lastRequest()).endsWith(folder.filePath("a.txt")));
    QVERIFY(f.alerts->alerts.isEmpty());
}

// QTEST_MAIN creates the application object before the tests run, needed for the widgets they
// show.
QTEST_MAIN(FinderCustomActionsTest)
#include "tst_FinderCustomActions.moc"
