// Requests of the file manager's menu performed end to end: each goes through a real queue file,
// is drained, becomes a snapshot as the application builds it, and is performed in a temporary
// folder.

#include "ContextCore/ContextClassifier.h"
#include "LocalActions/Finder/FinderActionCatalog.h"
#include "LocalActions/Finder/FinderActionExecutor.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/Finder/FinderMenuPreferences.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Executor = FinderActionExecutor;
using Outcome = FinderActionExecutor::Outcome;

// QTest calls this to print an Outcome when a QCOMPARE fails. The qstrdup copy is the heap string
// that QTest frees after printing it.
char* toString(const Outcome& outcome)
{
    const QString text = std::visit(
        [](const auto& o) -> QString {
            using T = std::decay_t<decltype(o)>;
            // Each alternative of the variant is rendered with the parts that tell outcomes apart.
            // For example, a Transferred shows its moved, skipped and failed counts.
            if constexpr (std::is_same_v<T, Executor::Created>)
                return QStringLiteral("created(%1)").arg(o.file.toLocalFile());
            else if constexpr (std::is_same_v<T, Executor::Transferred>)
                return QStringLiteral("transferred(moved %1, skipped %2, failed %3)")
                    .arg(o.result.moved.size())
                    .arg(o.result.skipped.size())
                    .arg(o.result.failed.size());
            else if constexpr (std::is_same_v<T, Executor::Failed>)
                return QStringLiteral("failed(%1)").arg(o.reasonKey);
            else if constexpr (std::is_same_v<T, Executor::Done>)
                return QStringLiteral("done");
            else if constexpr (std::is_same_v<T, Executor::NothingToDo>)
                return QStringLiteral("nothingToDo");
            else
                return QStringLiteral("needsHelper");
        },
        outcome);
    return qstrdup(text.toUtf8().constData());
}

namespace {

// The real disk, except for the steps a test makes fail.
class ScriptedFiles final : public FileOperations {
public:
    // Keyed by the absolute folder path, which is what createFile derives from each new file's
    // path.
    QHash<QString, int> createErrorIn; // folder -> error of every file created in it
    // Each path listed here makes moveItem fail with EIO, without touching the disk.
    QSet<QString> unmovable;           // sources whose move fails
    // Each path listed here is deleted just before its move, so the real move finds no source.
    QSet<QString> vanishing;           // sources deleted by someone else just before their move

    bool exists(const QString& path) const override { return m_disk.exists(path); }
    bool isDirectory(const QString& path) const override { return m_disk.isDirectory(path); }
    bool isFile(const QString& path) const override { return m_disk.isFile(path); }
    QString canonicalPath(const QString& path) const override { return m_disk.canonicalPath(path); }
    FileResult createFile(const QString& path, const QByteArray& contents) override
    {
        // The injected error is returned before anything reaches the disk, so no file is created
        // in that folder.
        if (auto it = createErrorIn.constFind(QFileInfo(path).absolutePath()); it != createErrorIn.cend())
            return std::unexpected(FileError{*it});
        return m_disk.createFile(path, contents);
    }
    FileResult copyItem(const QString& from, const QString& to) override { return m_disk.copyItem(from, to); }
    FileResult moveItem(const QString& from, const QString& to) override
    {
        if (unmovable.contains(from))
            return std::unexpected(FileError{EIO});
        // The file is removed, and the move still goes to the disk. The result is whatever the
        // disk returns for a missing source.
        if (vanishing.contains(from))
            QFile::remove(from);
        return m_disk.moveItem(from, to);
    }
    FileResult trashItem(const QString& path) override { return m_disk.trashItem(path); }

private:
    // Every operation that is not scripted goes to this real disk.
    DiskFileOperations m_disk;
};

// Ids entered into the simulated workspace in init; the terminal tests expect these ids in the
// open requests.
const QString kitty = QStringLiteral("kitty");
const QString systemTerminal = QStringLiteral("com.apple.Terminal");

// Builds a request with an empty base name and no template or terminal; tests set those fields on
// the returned value.
FinderActionRequest request(const QString& action, const QStringList& selected, const std::optional<QString>& folder)
{
    return {.actionID = action, .selectedPaths = selected, .directoryPath = folder, .baseName = QString()};
}

} // namespace

// init rebuilds every member before each slot, so no state carries over between tests.
class FinderActionExecutorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    Platform::Folders m_folders;
    Platform::Services m_services;
    std::shared_ptr<Platform::ManualClock> m_clock;
    std::shared_ptr<Platform::SimulatedWorkspace> m_workspace;
    std::shared_ptr<ScriptedFiles> m_files;
    FinderMenuPreferences m_preferences;

    // cleanPath normalizes the result, so work("..") is the temporary root and work("") has no
    // trailing slash.
    QString work(const QString& relative = QString()) const
    {
        return QDir::cleanPath(m_root->path() + QStringLiteral("/work/") + relative);
    }

    // NewOnly makes a second makeFile of the same path fail the test instead of overwriting the
    // file.
    void makeFile(const QString& relative, const QByteArray& contents = "x")
    {
        QVERIFY(QDir().mkpath(QFileInfo(work(relative)).absolutePath()));
        QFile f(work(relative));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        f.write(contents);
    }

    QStringList listing(const QString& relative = QString()) const
    {
        return QDir(work(relative)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The same board that CutPasteboard::shared writes to, read here directly to check whether a
    // cut is stored.
    std::shared_ptr<Platform::Pasteboard> cutBoard() const
    {
        return m_services.pasteboards->named(CutPasteboard::sharedName);
    }

    // A new executor is built each time, but it shares the cut board, the services and the
    // scripted files. A cut made through one executor is therefore seen by the next.
    Executor executor() const
    {
        return Executor(CutPasteboard::shared(m_services.pasteboards, m_clock), m_services, m_files);
    }

    // What the application does with a drained request.
    Outcome perform(const FinderActionRequest& r)
    {
        // The snapshot mirrors what the application builds from a drained request: classified by
        // its URLs, not editable or secure, captured at the clock's current time.
        const ContextSnapshot snapshot{
            .sourceBundleID = QStringLiteral("com.apple.finder"),
            .kind = ContextClassifier::classifyFiles(r.selectedURLs(), r.directoryURL()),
            .selectedText = std::nullopt,
            .selectedFileURLs = r.selectedURLs(),
            .targetDirectoryURL = r.directoryURL(),
            .isEditable = false,
            .isSecure = false,
            .anchorRect = std::nullopt,
            .capturedAt = m_clock->now(),
        };
        // An id that is not in the catalog is still passed on as a definition holding only that
        // id. The executor then decides it has nothing to do.
        ActionDefinition action{.id = r.actionID};
        for (const auto& d : FinderActionCatalog::all())
            if (d.id == r.actionID)
                action = d;
        // A missing or unknown template id leaves fileTemplate empty.
        std::optional<FileTemplate> fileTemplate;
        for (const auto& t : m_preferences.allTemplates()) {
            if (r.templateID && t.id == *r.templateID) {
                fileTemplate = t;
                break;
            }
        }
        return executor().perform(action, snapshot, fileTemplate, r.terminalBundleID, r.baseName);
    }

    // Through a real queue file: written by the extension's side, drained by the application's.
    Outcome road(const FinderActionRequest& r)
    {
        // The request is written to a queue file, which makes the path the same as a request
        // coming from the file manager's side.
        const auto written = FinderActionHandoff::enqueue(r, m_folders, m_clock->now());
        // QVERIFY cannot be used in a function that returns a value, so qVerify records the
        // failure directly. NothingToDo is returned so the caller's comparison can still run.
        if (!QTest::qVerify(written.has_value(), "enqueue", "", __FILE__, __LINE__))
            return Executor::NothingToDo{};
        const auto drained = FinderActionHandoff::drain(m_folders);
        // Exactly one request must come back, equal to the one written, before it is performed.
        if (!QTest::qCompare(drained.size(), qsizetype(1), "drained", "1", __FILE__, __LINE__)
            || !QTest::qVerify(drained.first() == r, "same request", "", __FILE__, __LINE__))
            return Executor::NothingToDo{};
        return perform(drained.first());
    }

private slots:
    void init()
    {
        // Each slot gets a fresh temporary root with "work" for files and "home" for the
        // application's folders.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(work()));
        m_folders = Platform::Folders::under(m_root->path() + QStringLiteral("/home"));
        m_services = Platform::makeSimulatedServices(m_folders);
        // A fixed start time makes {date} in names and the cut stamps predictable.
        m_clock = std::make_shared<Platform::ManualClock>(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3)));
        m_services.clock = m_clock;
        // The cast gives access to setInstalled and openRequests, which the terminal tests rely
        // on.
        m_workspace = std::dynamic_pointer_cast<Platform::SimulatedWorkspace>(m_services.workspace);
        QVERIFY(m_workspace);
        // Exactly two terminals are installed. Tests that need no terminal replace this list with
        // an empty one.
        m_workspace->setInstalled({
            {.bundleIdentifier = systemTerminal, .name = QStringLiteral("Terminal"),
             .bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/com.apple.Terminal.desktop"))},
            {.bundleIdentifier = kitty, .name = QStringLiteral("kitty"),
             .bundleURL = QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/kitty.desktop"))},
        });
        m_files = std::make_shared<ScriptedFiles>();
        m_preferences = FinderMenuPreferences();
    }

    // New file

    void newFileFromTemplateWithNameVariables()
    {
        auto r = request(QStringLiteral("finder.newFile"), {}, work());
        r.templateID = QStringLiteral("template.markdown");
        r.baseName = QStringLiteral("Notes {date}");
        // "{date}" becomes the clock's day. The second request finds that name taken and gets " 2"
        // before the extension.
        QCOMPARE(road(r), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("Notes 2026-03-07.md")))}));
        QCOMPARE(road(r), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("Notes 2026-03-07 2.md")))}));
        QCOMPARE(listing(), (QStringList{"Notes 2026-03-07 2.md", "Notes 2026-03-07.md"}));
    }

    void newFileWithoutTemplateIsPlainText()
    {
        makeFile(QStringLiteral("existing.txt"));
        auto r = request(QStringLiteral("finder.newFile"), {work(QStringLiteral("existing.txt"))}, work());
        // A template id that matches nothing produces an empty ".txt" file instead of an error.
        r.templateID = QStringLiteral("template.unknown"); // matches no template
        r.baseName = QStringLiteral("Draft");
        // With a file selected, the window's folder receives the new file.
        QCOMPARE(road(r), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("Draft.txt")))}));
        QCOMPARE(QFileInfo(work(QStringLiteral("Draft.txt"))).size(), 0);
    }

    void newFileInsideTheOneSelectedFolder()
    {
        QVERIFY(QDir().mkpath(work(QStringLiteral("Inner"))));
        // With a single folder selected, the new file goes into that folder, not the window's
        // folder.
        auto r = request(QStringLiteral("finder.newFile"), {work(QStringLiteral("Inner"))}, work());
        r.templateID = QStringLiteral("template.json");
        r.baseName = QStringLiteral("data");
        QCOMPARE(road(r), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("Inner/data.json")))}));
        QFile f(work(QStringLiteral("Inner/data.json")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The built-in JSON template writes an empty object followed by a newline.
        QCOMPARE(f.readAll(), QByteArray("{\n}\n"));
    }

    void newFileFromAUserTemplate()
    {
        makeFile(QStringLiteral("models/letter.odt"), "model");
        // A user template takes its contents from a file on disk, so the new ".odt" is a copy of
        // that file.
        m_preferences.customTemplates = {FileTemplate{
            .id = QStringLiteral("user.letter"), .titleKey = QStringLiteral("Letter"), .isBuiltIn = false,
            .fileExtension = QStringLiteral("odt"), .symbolName = QStringLiteral("doc"),
            .source = FileTemplate::File{work(QStringLiteral("models/letter.odt"))}, .categoryKey = std::nullopt}};
        auto r = request(QStringLiteral("finder.newFile"), {}, work());
        r.templateID = QStringLiteral("user.letter");
        r.baseName = QStringLiteral("Letter");
        QCOMPARE(road(r), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("Letter.odt")))}));

        QVERIFY(QFile::remove(work(QStringLiteral("models/letter.odt"))));
        // Once the template file is gone, the request fails with the template-missing key and no
        // file is created.
        QCOMPARE(road(r), Outcome(Executor::Failed{QStringLiteral("finder.error.templateMissing")}));
    }

    void newFileFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("error"); // injected for files created in the folder, 0 for none
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<Outcome>("expected");
        // Permission errors ask for help from the application; a missing folder, a full disk and a
        // name that climbs out of its folder fail outright.
        QTest::newRow("folder does not exist") << "missing" << 0 << "a" << Outcome(Executor::Failed{"finder.error.createFailed"});
        QTest::newRow("write refused") << "" << EACCES << "a" << Outcome(Executor::NeedsHelper{});
        QTest::newRow("not permitted") << "" << EPERM << "a" << Outcome(Executor::NeedsHelper{});
        QTest::newRow("disk full") << "" << ENOSPC << "a" << Outcome(Executor::Failed{"finder.error.createFailed"});
        QTest::newRow("name climbs out") << "" << 0 << "../escape" << Outcome(Executor::Failed{"finder.error.createFailed"});
    }

    void newFileFailures()
    {
        QFETCH(QString, folder);
        QFETCH(int, error);
        QFETCH(QString, baseName);
        QFETCH(Outcome, expected);
        // The error is keyed to the same folder string that createFile will compute for the new
        // file.
        if (error)
            m_files->createErrorIn.insert(work(folder), error);
        auto r = request(QStringLiteral("finder.newFile"), {}, work(folder));
        r.baseName = baseName;
        QCOMPARE(road(r), expected);
        // A failure must leave nothing behind, neither in the work folder nor one level up, where
        // "../escape" would land.
        QVERIFY(listing().isEmpty());
        QVERIFY(QDir(m_root->path()).entryList(QDir::Files).isEmpty());
    }

    // Cut and paste

    void cutThenPasteMovesAndUsesTheCutOnce()
    {
        // Exercises a complete cut-then-paste, including a name clash in the destination and a
        // second paste once the cut has been used.
        makeFile(QStringLiteral("from/a.txt"), "a");
        makeFile(QStringLiteral("from/b.txt"), "b");
        makeFile(QStringLiteral("to/a.txt"), "older a");
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        const QStringList cut{work(QStringLiteral("from/a.txt")), work(QStringLiteral("from/b.txt"))};
        QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work(QStringLiteral("from")))), Outcome(Executor::Done{}));
        QVERIFY(!cutBoard()->items().isEmpty());
        QVERIFY(!m_services.pasteboards->general()->string()); // the user's clipboard is left alone

        const auto pasted = road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to"))));
        TransferResult expected;
        // The clash with the older a.txt gives the incoming file the name "a 2.txt". The result
        // lists each moved file's new URL in the order of the cut.
        expected.moved = {QUrl::fromLocalFile(work(QStringLiteral("to/a 2.txt"))), QUrl::fromLocalFile(work(QStringLiteral("to/b.txt")))};
        QCOMPARE(pasted, Outcome(Executor::Transferred{expected}));
        QCOMPARE(listing(QStringLiteral("to")), (QStringList{"a 2.txt", "a.txt", "b.txt"}));
        QVERIFY(listing(QStringLiteral("from")).isEmpty());
        // A paste uses up the cut, so the board is empty afterwards.
        QVERIFY(cutBoard()->items().isEmpty());

        // With the cut used up, a second paste moves nothing.
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("from")))), Outcome(Executor::NothingToDo{}));
        QVERIFY(listing(QStringLiteral("from")).isEmpty());
    }

    // Every cut replaces the pending one, with what it names or with nothing: a paste never moves
    // the files of a cut the user made before this one.
    void aCutOfNothingMovableVoidsThePreviousCut_data()
    {
        // None of these selections names anything that can be moved: nothing at all, the root, and
        // the root written with two slashes.
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("nothing selected") << QStringList();
        QTest::newRow("the root") << QStringList{"/"};
        QTest::newRow("the root twice over") << QStringList{"//"};
    }
    void aCutOfNothingMovableVoidsThePreviousCut()
    {
        QFETCH(QStringList, paths);
        makeFile(QStringLiteral("a.txt"));
        QVERIFY(QDir(work()).mkpath(QStringLiteral("into")));
        QCOMPARE(road(request(QStringLiteral("finder.cut"), {work(QStringLiteral("a.txt"))}, work())), Outcome(Executor::Done{}));
        // The second cut has nothing to store, but it still empties the board. The paste that
        // follows therefore finds nothing, and a.txt stays where it is.
        QCOMPARE(road(request(QStringLiteral("finder.cut"), paths, work())), Outcome(Executor::NothingToDo{}));
        QVERIFY(cutBoard()->items().isEmpty());
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("into")))), Outcome(Executor::NothingToDo{}));
        QVERIFY(QFile::exists(work(QStringLiteral("a.txt"))));
    }

    // A paste into the folder where the items already are moves nothing, reports Done and still
    // uses up the cut.
    void pasteIntoTheFolderTheItemsLieInIsDone()
    {
        makeFile(QStringLiteral("X.pdf"), "mine");
        makeFile(QStringLiteral("Y.pdf"), "also mine");
        const QStringList cut{work(QStringLiteral("X.pdf")), work(QStringLiteral("Y.pdf"))};
        QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work())), Outcome(Executor::Done{}));
        // Pasted through the window, and with the folder itself selected.
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work())), Outcome(Executor::Done{}));
        QCOMPARE(listing(), (QStringList{"X.pdf", "Y.pdf"}));
        QVERIFY(cutBoard()->items().isEmpty());

        QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work())), Outcome(Executor::Done{}));
        // When the selection is a single folder (here the work folder with a trailing slash), that
        // folder is the target rather than the window's folder one level up.
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {work() + u'/'}, work(QStringLiteral("..")))), Outcome(Executor::Done{}));
        QCOMPARE(listing(), (QStringList{"X.pdf", "Y.pdf"}));
    }

    // The moved list includes here.txt at its unchanged path next to far.txt, which really moved.
    // An item already in place is still reported as arrived.
    void pasteWhereOnlySomeItemsAlreadyLie()
    {
        makeFile(QStringLiteral("here.txt"));
        makeFile(QStringLiteral("there/far.txt"));
        const QStringList cut{work(QStringLiteral("here.txt")), work(QStringLiteral("there/far.txt"))};
        QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work())), Outcome(Executor::Done{}));
        TransferResult expected;
        expected.moved = {QUrl::fromLocalFile(work(QStringLiteral("here.txt"))), QUrl::fromLocalFile(work(QStringLiteral("far.txt")))};
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work())), Outcome(Executor::Transferred{expected}));
        QCOMPARE(listing(), (QStringList{"far.txt", "here.txt", "there"}));
    }

    void pasteOfAnExpiredCutDoesNothing()
    {
        makeFile(QStringLiteral("from/a.txt"));
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        QCOMPARE(road(request(QStringLiteral("finder.cut"), {work(QStringLiteral("from/a.txt"))}, work(QStringLiteral("from")))),
                 Outcome(Executor::Done{}));
        // Moving the clock 1800.5 s ahead is just past the expiry, so the paste finds no cut and
        // empties the board.
        m_clock->advance(1800.5);
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to")))), Outcome(Executor::NothingToDo{}));
        QVERIFY(cutBoard()->items().isEmpty());
        QCOMPARE(listing(QStringLiteral("from")), QStringList{"a.txt"});
    }

    // Shows that a cut stays on the board after a failed paste, so the user can try again.
    void pasteWithFailures()
    {
        makeFile(QStringLiteral("from/a.txt"));
        makeFile(QStringLiteral("from/b.txt"));
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        const QStringList cut{work(QStringLiteral("from/a.txt")), work(QStringLiteral("from/b.txt"))};
        QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work(QStringLiteral("from")))), Outcome(Executor::Done{}));

        // Every item fails: the application is asked for help, the cut stays.
        m_files->unmovable = {cut[0], cut[1]};
        // When every item fails, the outcome is NeedsHelper rather than a list of failures.
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to")))), Outcome(Executor::NeedsHelper{}));
        QCOMPARE(listing(QStringLiteral("from")), (QStringList{"a.txt", "b.txt"}));

        // One fails: the other moves, the failure is listed, and the cut stays for another try.
        m_files->unmovable = {cut[0]};
        TransferResult partial;
        partial.moved = {QUrl::fromLocalFile(work(QStringLiteral("to/b.txt")))};
        // A partial failure lists the failed source with the transfer.error.failed key. Only the
        // item that did not move stays in the cut.
        partial.failed = {{QUrl::fromLocalFile(cut[0]), QStringLiteral("transfer.error.failed")}};
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to")))), Outcome(Executor::Transferred{partial}));
        QCOMPARE(listing(QStringLiteral("from")), QStringList{"a.txt"});

        m_files->unmovable.clear();
        TransferResult rest;
        rest.moved = {QUrl::fromLocalFile(work(QStringLiteral("to/a.txt")))};
        // The last paste moves only a.txt, because b.txt already left with the previous paste.
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to")))), Outcome(Executor::Transferred{rest}));
        QCOMPARE(listing(QStringLiteral("to")), (QStringList{"a.txt", "b.txt"}));
    }

    // Files of the cut that are gone, before the paste or while it runs, were never part of it:
    // the rest moves, nothing counts as failed, and a cut of only such files is no cut at all. The
    // same for a board an earlier version wrote, and for a paste that counts arrivals instead of
    // listing them; the user's clipboard is never touched.
    void pasteLeavesOutWhatIsGone_data()
    {
        QTest::addColumn<QStringList>("deleted");   // of a.txt, b.txt, c.txt, before the paste
        QTest::addColumn<QStringList>("vanishing"); // gone as the paste reaches them
        QTest::addColumn<bool>("earlierBoard");
        QTest::addColumn<bool>("listsArrivals");
        QTest::addColumn<QStringList>("arrived"); // empty: nothing to do
        const QStringList none;
        QTest::newRow("one of three deleted") << QStringList{"b.txt"} << none << false << true << QStringList{"a.txt", "c.txt"};
        QTest::newRow("one of three vanishing") << none << QStringList{"b.txt"} << false << true << QStringList{"a.txt", "c.txt"};
        QTest::newRow("all deleted") << QStringList{"a.txt", "b.txt", "c.txt"} << none << false << true << none;
        QTest::newRow("all vanishing") << none << QStringList{"a.txt", "b.txt", "c.txt"} << false << true << none;
        QTest::newRow("earlier board, one deleted") << QStringList{"a.txt"} << none << true << true << QStringList{"b.txt", "c.txt"};
        QTest::newRow("earlier board, all deleted") << QStringList{"a.txt", "b.txt", "c.txt"} << none << true << true << none;
        QTest::newRow("arrivals counted, one deleted") << QStringList{"c.txt"} << none << false << false << QStringList{"a.txt", "b.txt"};
    }
    void pasteLeavesOutWhatIsGone()
    {
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, vanishing);
        QFETCH(bool, earlierBoard);
        QFETCH(bool, listsArrivals);
        QFETCH(QStringList, arrived);
        const QStringList names{"a.txt", "b.txt", "c.txt"};
        QStringList cut;
        for (const QString& name : names) {
            makeFile(QStringLiteral("from/") + name);
            cut << work(QStringLiteral("from/") + name);
        }
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        // The general pasteboard is given its own contents, so the test can check that the paste
        // leaves it alone.
        m_services.pasteboards->general()->setString(QStringLiteral("the user's clipboard"));
        const qint64 clipboard = m_services.pasteboards->general()->changeCount();
        // Writes the board in the one-URL-per-item form instead of going through a cut action.
        if (earlierBoard) {
            // One file URL an item, the time on the first.
            QList<Platform::PasteboardItem> items;
            for (const QString& path : cut) {
                Platform::PasteboardItem item;
                item.setData(QString::fromLatin1(Platform::Pasteboard::typeFileURL), QUrl::fromLocalFile(path).toEncoded());
                items << item;
            }
            // The stamp here is whole seconds, without the fractional part that write produces.
            items.first().setData(CutPasteboard::timestampType, QByteArray::number(m_clock->now().toMSecsSinceEpoch() / 1000));
            cutBoard()->writeItems(items);
        } else {
            QCOMPARE(road(request(QStringLiteral("finder.cut"), cut, work(QStringLiteral("from")))), Outcome(Executor::Done{}));
        }
        for (const QString& name : deleted)
            QVERIFY(QFile::remove(work(QStringLiteral("from/") + name)));
        for (const QString& name : vanishing)
            m_files->vanishing.insert(work(QStringLiteral("from/") + name));

        Executor paster = executor();
        // Without a list of arrivals, a successful paste still returns Transferred, but with an
        // empty moved list.
        if (!listsArrivals)
            paster.leaveArrivalsOut();
        const FinderActionRequest paste = request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("to")));
        const ContextSnapshot snapshot{.kind = ContextClassifier::classifyFiles({}, paste.directoryURL()),
                                       .targetDirectoryURL = paste.directoryURL(),
                                       .capturedAt = m_clock->now()};
        // The executor is called directly, because leaveArrivalsOut is set on this executor
        // instance, not on one built by road.
        const Outcome pasted = paster.perform(FinderActionCatalog::paste(), snapshot, std::nullopt, std::nullopt, QString());
        if (arrived.isEmpty()) {
            QCOMPARE(pasted, Outcome(Executor::NothingToDo{}));
        } else {
            TransferResult expected;
            if (listsArrivals)
                for (const QString& name : arrived)
                    expected.moved << QUrl::fromLocalFile(work(QStringLiteral("to/") + name));
            QCOMPARE(pasted, Outcome(Executor::Transferred{expected}));
        }
        QCOMPARE(listing(QStringLiteral("to")), arrived);
        // Nothing is left to paste again.
        QVERIFY(cutBoard()->items().isEmpty());
        // A fresh CutPasteboard on the same board also sees no pending cut.
        QVERIFY(!CutPasteboard::shared(m_services.pasteboards, m_clock).hasPendingCut());
        QCOMPARE(m_services.pasteboards->general()->changeCount(), clipboard);
        QCOMPARE(m_services.pasteboards->general()->string(), std::optional(QStringLiteral("the user's clipboard")));
    }

    void pasteIntoAFolderThatDoesNotExist()
    {
        makeFile(QStringLiteral("a.txt"));
        makeFile(QStringLiteral("plain"));
        QCOMPARE(road(request(QStringLiteral("finder.cut"), {work(QStringLiteral("a.txt"))}, work())), Outcome(Executor::Done{}));
        // Said as it is, not as a folder we may not write into; the cut stays for another paste.
        for (const QString& folder : {QStringLiteral("gone"), QStringLiteral("plain")})
            QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(folder))),
                     Outcome(Executor::Failed{Executor::destinationMissingKey}));
        QCOMPARE(listing(), (QStringList{"a.txt", "plain"}));
        // The cut stays after these failures, so a later paste can still use it.
        QVERIFY(!cutBoard()->items().isEmpty());
    }

    void pasteOfAFolderIntoItself()
    {
        makeFile(QStringLiteral("box/inner/x.txt"));
        QCOMPARE(road(request(QStringLiteral("finder.cut"), {work(QStringLiteral("box"))}, work())), Outcome(Executor::Done{}));
        // Pasting the folder into itself or into one of its own subfolders is refused before
        // anything moves.
        for (const QString& folder : {QStringLiteral("box"), QStringLiteral("box/inner")})
            QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(folder))),
                     Outcome(Executor::Failed{Executor::pastedIntoItselfKey}));
        QCOMPARE(listing(QStringLiteral("box")), QStringList{"inner"});
        QCOMPARE(listing(QStringLiteral("box/inner")), QStringList{"x.txt"});

        // A sibling whose name merely begins like the folder is somewhere else.
        QVERIFY(QDir().mkpath(work(QStringLiteral("boxes"))));
        // "boxes" only starts with "box" and is not inside it. The move is made to fail so the
        // test can show it was attempted rather than refused as a paste into itself.
        m_files->unmovable = {work(QStringLiteral("box"))};
        QCOMPARE(road(request(QStringLiteral("finder.paste"), {}, work(QStringLiteral("boxes")))), Outcome(Executor::NeedsHelper{}));
    }

    // Copy path and name

    void copies_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("selected"); // relative to the work folder
        QTest::addColumn<bool>("withFolder");
        // Several items are joined with newlines. With no selection, the window folder's path or
        // name is used instead.
        QTest::addColumn<QString>("expected");     // "{work}" is the work folder; empty: nothing to do
        QTest::newRow("paths of two") << "finder.copyPath" << QStringList{"a b.txt", "ü.md"} << true << "{work}/a b.txt\n{work}/ü.md";
        QTest::newRow("names of two") << "finder.copyName" << QStringList{"a b.txt", "ü.md"} << true << "a b.txt\nü.md";
        QTest::newRow("path of the window") << "finder.copyPath" << QStringList{} << true << "{work}";
        QTest::newRow("name of the window") << "finder.copyName" << QStringList{} << true << "work";
        // Without a folder or a selection, nothing is copied and the general pasteboard keeps its
        // text.
        QTest::newRow("nothing at all") << "finder.copyPath" << QStringList{} << false << "";
    }

    void copies()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, selected);
        QFETCH(bool, withFolder);
        QFETCH(QString, expected);
        QStringList paths;
        for (const QString& s : std::as_const(selected)) {
            makeFile(s);
            paths << work(s);
        }
        auto general = m_services.pasteboards->general();
        general->setString(QStringLiteral("before"));
        const auto outcome = road(request(action, paths, withFolder ? std::optional(work()) : std::nullopt));
        if (expected.isEmpty()) {
            QCOMPARE(outcome, Outcome(Executor::NothingToDo{}));
            QCOMPARE(general->string(), QStringLiteral("before"));
        } else {
            QCOMPARE(outcome, Outcome(Executor::Done{}));
            QCOMPARE(general->string(), QString(expected).replace(QStringLiteral("{work}"), work()));
            // The copied text ends up as a single item on the general pasteboard.
            QCOMPARE(general->items().size(), 1);
        }
    }

    // Terminal

    void openInTerminal_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("selectFolder");
        QTest::addColumn<Outcome>("expected");
        QTest::addColumn<QString>("openedWith");
        // With no preferred terminal, kitty is chosen, even though the system terminal comes first
        // in the installed list.
        QTest::newRow("first known terminal") << true << "" << false << Outcome(Executor::Done{}) << kitty;
        QTest::newRow("preferred terminal") << true << systemTerminal << false << Outcome(Executor::Done{}) << systemTerminal;
        // A preferred id that is not installed falls back to the same choice as having no
        // preference.
        QTest::newRow("preferred not installed") << true << "io.alacritty" << false << Outcome(Executor::Done{}) << kitty;
        QTest::newRow("selected folder") << true << "" << true << Outcome(Executor::Done{}) << kitty;
        // With nothing installed, the request fails with the no-terminal key and no open request
        // is made.
        QTest::newRow("no terminal") << false << "" << false << Outcome(Executor::Failed{"finder.error.noTerminal"}) << "";
    }

    void openInTerminal()
    {
        QFETCH(bool, installed);
        QFETCH(QString, preferred);
        QFETCH(bool, selectFolder);
        QFETCH(Outcome, expected);
        QFETCH(QString, openedWith);
        // Clears the two terminals installed by init.
        if (!installed)
            m_workspace->setInstalled({});
        QVERIFY(QDir().mkpath(work(QStringLiteral("project"))));
        auto r = request(QStringLiteral("finder.openInTerminal"), selectFolder ? QStringList{work(QStringLiteral("project"))} : QStringList{},
                         work());
        if (!preferred.isEmpty())
            r.terminalBundleID = preferred;
        QCOMPARE(road(r), expected);
        if (openedWith.isEmpty()) {
            QVERIFY(m_workspace->openRequests.isEmpty());
        } else {
            QCOMPARE(m_workspace->openRequests.size(), 1);
            // A single selected folder is opened in place of the window's folder.
            const QString folder = selectFolder ? work(QStringLiteral("project")) : work();
            QCOMPARE(m_workspace->openRequests.first(),
                     (Platform::SimulatedWorkspace::OpenRequest{{QUrl::fromLocalFile(folder)}, openedWith}));
        }
    }

    // A name that lost its bytes on the way (no UTF-8 on the disk, written with the replacement
    // character) names nothing that is there: copied, it would name another item; a terminal
    // handed it would start elsewhere. Nothing is copied or started, and the reason is said. So
    // for a folder that is gone. A name that really holds the replacement character is a name.
    void namesThatAreNotThere_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("selected"); // relative to the work folder
        QTest::addColumn<QString>("folder");       // relative to the work folder
        QTest::addColumn<Outcome>("expected");
        QTest::addColumn<QString>("copied");       // on the pasteboard afterwards
        // Two replacement characters: this is how the raw name on disk comes back once it has been
        // read as text.
        const QString lost = QStringLiteral("\uFFFD\uFFFD");
        const Outcome undecodable = Executor::Failed{QStringLiteral("finder.error.undecodableName")};
        QTest::newRow("copy name") << "finder.copyName" << QStringList{lost + ".txt"} << "" << undecodable << "before";
        QTest::newRow("copy path beside a good name")
            << "finder.copyPath" << QStringList{"a.txt", lost + ".txt"} << "" << undecodable << "before";
        // The same check applies when the bad name is the window's folder rather than a selected
        // item.
        QTest::newRow("copy path of the window's folder") << "finder.copyPath" << QStringList{} << lost << undecodable << "before";
        QTest::newRow("a name that holds the character")
            << "finder.copyName" << QStringList{QStringLiteral("\uFFFD.txt")} << "" << Outcome(Executor::Done{})
            << QStringLiteral("\uFFFD.txt");
        // The terminal is not started in a folder whose name does not match what is on disk.
        QTest::newRow("open in terminal") << "finder.openInTerminal" << QStringList{} << lost << undecodable << "before";
        QTest::newRow("open in terminal, a folder gone")
            << "finder.openInTerminal" << QStringList{} << "gone" << Outcome(Executor::Failed{QStringLiteral("finder.error.folderMissing")})
            << "before";
    }
    void namesThatAreNotThere()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, selected);
        QFETCH(QString, folder);
        QFETCH(Outcome, expected);
        QFETCH(QString, copied);
        // On the disk: the names as they really are.
        const QByteArray raw = QFile::encodeName(work()) + "/\xff\xfe";
        // O_EXCL makes the test fail at this point if an entry with the same name already exists.
        const int fd = ::open((raw + ".txt").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // The folder gets the same raw name, so the window-folder rows point at a directory that
        // really exists.
        QCOMPARE(::mkdir(raw.constData(), 0700), 0);
        makeFile(QStringLiteral("a.txt"));
        // This file really has U+FFFD in its name. Copying its name must succeed.
        makeFile(QStringLiteral("\uFFFD.txt"));
        QStringList paths;
        for (const QString& s : std::as_const(selected))
            paths << work(s);
        auto general = m_services.pasteboards->general();
        general->setString(QStringLiteral("before"));
        QCOMPARE(road(request(action, paths, work(folder))), expected);
        QCOMPARE(general->string(), std::optional(copied));
        // No row may start a terminal.
        QVERIFY(m_workspace->openRequests.isEmpty());
    }

    // With no window folder and only a file selected, the terminal has no folder to open in, so
    // nothing happens.
    void openInTerminalWithoutAFolder()
    {
        makeFile(QStringLiteral("a.txt"));
        QCOMPARE(road(request(QStringLiteral("finder.openInTerminal"), {work(QStringLiteral("a.txt"))}, std::nullopt)),
                 Outcome(Executor::NothingToDo{}));
        QVERIFY(m_workspace->openRequests.isEmpty());
    }

    // Paths in a request are not trusted: a folder that is relative, holds a NUL or ends in "." or
    // ".." is no folder, and such a selected item is no item. Nothing lands in the working folder.
    void untrustedPaths_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("selected"); // "{work}" is the work folder
        QTest::addColumn<QString>("folder");       // "<none>": no folder
        QTest::addColumn<QString>("copied");       // what "copy path" puts on the pasteboard; empty: nothing to do
        const QString nul = QString(QChar(0));
        const QStringList none;
        QTest::newRow("new file, empty folder") << "finder.newFile" << none << "" << "";
        QTest::newRow("new file, relative folder") << "finder.newFile" << none << "to" << "";
        QTest::newRow("new file, folder ending in /.") << "finder.newFile" << none << "{work}/to/." << "";
        QTest::newRow("new file, folder with a NUL") << "finder.newFile" << none << "{work}/to" + nul + "x" << "";
        QTest::newRow("new file, selected folder ending in /..") << "finder.newFile" << QStringList{"{work}/to/.."} << "{work}" << "";
        QTest::newRow("paste, empty folder") << "finder.paste" << none << "" << "";
        QTest::newRow("paste, relative folder") << "finder.paste" << none << "to" << "";
        QTest::newRow("terminal, relative folder") << "finder.openInTerminal" << none << "to" << "";
        QTest::newRow("terminal, folder ending in /..") << "finder.openInTerminal" << none << "{work}/to/.." << "";
        // The relative path, the path with a NUL and the one ending in ".." are dropped. The
        // doubled slash is accepted, and the copied path comes out with a single slash.
        QTest::newRow("copy path skips bad items")
            << "finder.copyPath" << QStringList{"from/a.txt", "{work}/from/a.txt" + nul, "{work}/from/..", "{work}/from//a.txt"}
            << "{work}" << "{work}/from/a.txt";
        // The only selected item is relative and is dropped, so the copy falls back to the folder.
        // The folder's "to/.." is resolved and its trailing slash removed.
        QTest::newRow("copy path of bad items only falls back to the folder")
            << "finder.copyPath" << QStringList{"from/a.txt"} << "{work}/to/../from/" << "{work}/from";
        // Both the item and the folder are relative, so nothing is copied.
        QTest::newRow("copy path of nothing usable") << "finder.copyPath" << QStringList{"from"} << "from" << "";
    }
    void untrustedPaths()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, selected);
        QFETCH(QString, folder);
        QFETCH(QString, copied);
        const auto expand = [this](QString p) { return p.replace(QStringLiteral("{work}"), work()); };

        makeFile(QStringLiteral("from/a.txt"));
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        // Paste rows need a pending cut, so one is made first. If the paste is refused, the cut
        // must still be there at the end.
        if (action == u"finder.paste")
            QCOMPARE(perform(request(QStringLiteral("finder.cut"), {work(QStringLiteral("from/a.txt"))}, work(QStringLiteral("from")))),
                     Outcome(Executor::Done{}));
        QStringList paths;
        for (const QString& s : std::as_const(selected))
            paths << expand(s);
        auto general = m_services.pasteboards->general();
        general->setString(QStringLiteral("before"));

        // The working folder holds a "to" and a "from" too, so a relative path would find them.
        const QString previous = QDir::currentPath();
        // A relative path would be resolved against the work folder, where "to" and "from" both
        // exist. This makes a wrongly accepted path visible in the listing.
        QVERIFY(QDir::setCurrent(work()));
        const auto outcome = perform(request(action, paths, folder == u"<none>" ? std::nullopt : std::optional(expand(folder))));
        // The working directory is restored before any comparison that could end the test early.
        QVERIFY(QDir::setCurrent(previous));

        if (copied.isEmpty()) {
            QCOMPARE(outcome, Outcome(Executor::NothingToDo{}));
            QCOMPARE(general->string(), QStringLiteral("before"));
        } else {
            QCOMPARE(outcome, Outcome(Executor::Done{}));
            QCOMPARE(general->string(), expand(copied));
        }
        // Nothing was created or moved, whatever the row was.
        QCOMPARE(listing(), (QStringList{"from", "to"}));
        QCOMPARE(listing(QStringLiteral("from")), QStringList{"a.txt"});
        QCOMPARE(listing(QStringLiteral("to")), QStringList{});
        QVERIFY(m_workspace->openRequests.isEmpty());
        if (action == u"finder.paste")
            QVERIFY(CutPasteboard::shared(m_services.pasteboards, m_clock).hasPendingCut());
    }

    // Not performed here

    void actionsPerformedElsewhereDoNothing_data()
    {
        // Each of these ids is left to another component, is unknown, or is empty. None of them
        // may touch files, the cut or the clipboard.
        QTest::addColumn<QString>("action");
        QTest::newRow("smart rename") << "finder.smartRename";
        QTest::newRow("custom") << "custom.toWebP";
        QTest::newRow("unknown") << "finder.format";
        QTest::newRow("empty") << "";
    }

    void actionsPerformedElsewhereDoNothing()
    {
        QFETCH(QString, action);
        makeFile(QStringLiteral("a.txt"));
        QCOMPARE(road(request(action, {work(QStringLiteral("a.txt"))}, work())), Outcome(Executor::NothingToDo{}));
        QCOMPARE(listing(), QStringList{"a.txt"});
        QVERIFY(cutBoard()->items().isEmpty());
        QVERIFY(!m_services.pasteboards->general()->string());
    }

    void secureSelectionDoesNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("secureKind");
        // Every catalog action appears twice: once with the secure flag set and once with a secure
        // kind instead.
        for (const auto& d : FinderActionCatalog::all()) {
            QTest::addRow("%s, secure flag", qPrintable(d.id)) << d.id << false;
            QTest::addRow("%s, secure kind", qPrintable(d.id)) << d.id << true;
        }
    }

    void secureSelectionDoesNothing()
    {
        QFETCH(QString, action);
        QFETCH(bool, secureKind);
        makeFile(QStringLiteral("a.txt"));
        // A cut is written directly to the board so that a paste would have something to move if
        // it wrongly went ahead.
        CutPasteboard(m_services.pasteboards, CutPasteboard::sharedName, m_clock).write({QUrl::fromLocalFile(work(QStringLiteral("a.txt")))});
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        // The selected folder "to" would receive a new file or a paste if the request were not
        // refused.
        ContextSnapshot snapshot{.sourceBundleID = QStringLiteral("com.apple.finder"),
                                 .kind = secureKind ? ContextKind::secureText : ContextKind::folder,
                                 .selectedFileURLs = {QUrl::fromLocalFile(work(QStringLiteral("to")))},
                                 .targetDirectoryURL = QUrl::fromLocalFile(work()),
                                 .isSecure = !secureKind,
                                 .capturedAt = m_clock->now()};
        const ActionDefinition* definition = nullptr;
        for (const auto& d : FinderActionCatalog::all())
            if (d.id == action)
                definition = &d;
        QVERIFY(definition);
        // No catalog action does anything while the selection is secure.
        QCOMPARE(executor().perform(*definition, snapshot, std::nullopt, std::nullopt, QStringLiteral("n")),
                 Outcome(Executor::NothingToDo{}));
        QCOMPARE(listing(), (QStringList{"a.txt", "to"}));
        QVERIFY(listing(QStringLiteral("to")).isEmpty());
        QVERIFY(m_workspace->openRequests.isEmpty());
        QVERIFY(!m_services.pasteboards->general()->string());
    }

    // A stuck request file is performed once, not at every notification.
    void aRequestIsNeverPerformedTwice()
    {
        makeFile(QStringLiteral("from/a.txt"));
        QVERIFY(QDir().mkpath(work(QStringLiteral("to"))));
        QCOMPARE(road(request(QStringLiteral("finder.cut"), {work(QStringLiteral("from/a.txt"))}, work(QStringLiteral("from")))),
                 Outcome(Executor::Done{}));
        auto r = request(QStringLiteral("finder.newFile"), {}, work(QStringLiteral("to")));
        r.baseName = QStringLiteral("once");
        // The request is queued once. Each of the three loops below stands for one notification
        // and drains the queue again.
        QVERIFY(FinderActionHandoff::enqueue(r, m_folders).has_value());
        // This callback is passed to every drain and answers false for every name it is asked
        // about.
        const auto keep = [](const QString&) { return false; };

        int performed = 0;
        for (int notification = 0; notification < 3; ++notification) {
            for (const auto& drained : FinderActionHandoff::drain(m_folders, keep)) {
                QCOMPARE(perform(drained), Outcome(Executor::Created{QUrl::fromLocalFile(work(QStringLiteral("to/once.txt")))}));
                ++performed;
            }
        }
        // Three drains produce only one performed request and one created file.
        QCOMPARE(performed, 1);
        QCOMPARE(listing(QStringLiteral("to")), QStringList{"once.txt"});
    }
};

QTEST_GUILESS_MAIN(FinderActionExecutorTest)
#include "tst_FinderActionExecutor.moc"
