/*
 * Tests ScriptRunner by running real shell scripts, the JavaScript helper and an AppleScript
 * interpreter the tests expect to be absent. The tests cover how selection, files and folder reach
 * a script's environment, how output, errors and status are collected and decoded, and time limits
 * and stop requests with their kill grace. They also cover caps on kept output, refusals before
 * launch, and what becomes of processes a script leaves behind. Fixture holds simulated user
 * defaults and the approvals built on them, builds runners on demand, and approves an action
 * before running it. Helpers read /proc to tell whether a process runs and to list this process's
 * pipes and unreaped children. ToolInstaller and ScriptFailure are tested as plain functions, and
 * main also serves a --run mode so one test can watch a script's leftovers outlive the process
 * that ran it.
 */
#include "LocalActions/Runners/ScriptFailure.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "../../Platform/OddSignals.h"
#include "LocalActions/Runners/ToolInstaller.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The application binary in the build tree, used as the JavaScript helper.
const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

ScriptAction shell(const QString& source, const QStringList& tools = {})
{
    // A shell action with the given source and required tools.
    return ScriptAction{ScriptLanguage::shell, source, tools};
}

// Each test builds its own Fixture, so approvals never carry over between tests.
struct Fixture {
    std::shared_ptr<Platform::SimulatedUserDefaults> defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    ScriptApprovals approvals{defaults};

    // Builds a new runner on every call from the shared approvals, with its own limits and a
    // JavaScript limit that defaults to 3 s.
    ScriptRunner runner(ScriptRunner::Limits limits = ScriptRunner::Limits(), std::chrono::milliseconds javaScriptLimit = 3s) const
    {
        return ScriptRunner(approvals, JavaScriptRunner(ambrel, javaScriptLimit), limits);
    }
    // Approves the action first, so a run through here is refused only for missing tools.
    ScriptRunner::Outcome run(const ScriptAction& action, ScriptRunner::Limits limits = ScriptRunner::Limits(),
                              const std::optional<QString>& selection = std::nullopt, const QList<QUrl>& files = {},
                              const std::optional<QUrl>& directory = std::nullopt) const
    {
        approvals.approve(action);
        return runner(limits).runBlocking(action, selection, files, directory);
    }
};

// Flattens an outcome into one comparable string: output "out", errors "err" and status 1 give
// "result:out|err|1"; any error type not named falls to "launchFailed".
QString describe(const ScriptRunner::Outcome& outcome)
{
    if (outcome)
        return QStringLiteral("result:%1|%2|%3").arg(outcome->output, outcome->errorOutput).arg(outcome->exitCode);
    return std::visit(
        [](const auto& e) -> QString {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScriptRunner::MissingTools>)
                return QStringLiteral("missingTools:") + e.names.join(QLatin1Char(','));
            else if constexpr (std::is_same_v<E, ScriptRunner::NotApproved>)
                return QStringLiteral("notApproved");
            else if constexpr (std::is_same_v<E, ScriptRunner::TimedOut>)
                return QStringLiteral("timedOut");
            else
                return QStringLiteral("launchFailed");
        },
        outcome.error());
}

// Whether a process of that id is still running (a zombie left to someone else counts as gone:
// it runs nothing, and only its parent can reap it).
bool running(pid_t pid)
{
    // No stat file means no such process, which counts as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are taken
    // after the last ')': first the state, then the parent id.
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // A line too short to hold state and parent counts as gone.
    if (fields.size() < 2)
        return false;
    // A zombie counts as running only when this process is its parent.
    if (fields[0] == "Z")
        return fields[1].toInt() == getpid(); // our own zombie would be a leak
    return true;
}

// One id per non-blank line; a missing file gives an empty list, and a line that is not a number
// gives 0.
QList<pid_t> pidsIn(const QString& path)
{
    QList<pid_t> pids;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                pids.append(pid_t(line.trimmed().toInt()));
    return pids;
}

// A stand-in for the desktop's opener in `folder`: it starts a browser that logs a line every
// 50 ms to its output (1) or its errors (2) until the test releases it (or its folder goes), logs
// once more, notes that it lived, and ends; the opener ends at once, as xdg-open does once a
// browser has taken the page. Returns the script that opens a page through it.
QString standInOpener(const QString& folder, bool sessionOfItsOwn, int stream)
{
    // Either ">&1" or ">&2", appended to each of the browser's echo commands.
    const QByteArray to = ">&" + QByteArray::number(stream);
    // Writes the file and makes it owner-executable; the permissions are set even if the write
    // failed.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The loop also ends once the folder is gone, so a browser left by a failed test stops when
    // the temporary folder is removed.
    write(QStringLiteral("browser"),
          "#!/bin/sh\nd=$(dirname \"$0\")\n"
          "until [ -e \"$d/release\" ] || [ ! -d \"$d\" ]; do echo 'browser log' " + to + "; sleep 0.05; done\n"
          "echo 'browser log' " + to + "\necho lived > \"$d/lived\"\n");
    // Starts the browser in the background, under setsid when asked, records its id in
    // browser.pid, and exits 0 at once.
    write(QStringLiteral("xdg-open"), "#!/bin/sh\nd=$(dirname \"$0\")\n" + QByteArray(sessionOfItsOwn ? "setsid " : "")
                                          + "\"$d/browser\" \"$1\" &\necho $! > \"$d/browser.pid\"\nexit 0\n");
    // The script reaches the opener through AMBREL_DIRECTORY, so the run must be given this folder
    // as its directory.
    return QStringLiteral("\"$AMBREL_DIRECTORY/xdg-open\" 'https://example.invalid/' && echo Opened");
}

// What a script wrote, without the lines of the browser it started.
QString withoutTheBrowser(const QString& text)
{
    // SkipEmptyParts drops blank lines as well as the browser's.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("browser log"));
    return lines.join(u'\n');
}

// The pipes this process holds open, by descriptor.
QStringList ourPipes()
{
    QStringList pipes;
    // Each entry of /proc/self/fd is a link to what the descriptor holds, such as "pipe:[...]" for
    // a pipe.
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QStringLiteral("pipe:")))
            pipes << fd + u' ' + target;
    }
    // Sorted, so a comparison before and after a run ignores listing order.
    pipes.sort();
    return pipes;
}

// Children of ours that ended and were never reaped.
QList<pid_t> ourZombies()
{
    QList<pid_t> zombies;
    // Scans every process folder; entries without a readable stat are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // State Z with this process as parent: a child that ended and was never waited for.
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].toInt() == ::getpid())
            zombies << pid_t(entry.toInt());
    }
    return zombies;
}

} // namespace

class ScriptRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void passesTheSelection_data();
    void passesTheSelection();
    void scriptSeesItsEnvironment();
    void collectsOutputAndStatus_data();
    void collectsOutputAndStatus();
    void drainsBothOutputsWhileWriting_data();
    void drainsBothOutputsWhileWriting();
    void stopsAtTheLimit_data();
    void stopsAtTheLimit();
    void leavesNoProcessBehind();
    void endsWhenAskedToStop_data();
    void endsWhenAskedToStop();
    void capsWhatItKeeps();
    void refusesBeforeRunning_data();
    void refusesBeforeRunning();
    void findsTools_data();
    void findsTools();
    void buildsTheInstallCommand_data();
    void buildsTheInstallCommand();
    void looksForHomebrew();
    void runsJavaScriptThroughTheHelper_data();
    void runsJavaScriptThroughTheHelper();
    void failsToLaunchAMissingInterpreter();
    void runsInTheBackground();
    void aScriptStartsWithEverySignalAtItsDefault();
    void whatAScriptLeavesRunningLivesOn_data();
    void whatAScriptLeavesRunningLivesOn();
    void theResultIsWhatTheOutputsBringUntilTheyClose_data();
    void theResultIsWhatTheOutputsBringUntilTheyClose();
    void aFailureSaysWhatTheScriptSaid_data();
    void aFailureSaysWhatTheScriptSaid();
    void aFailureShowsTheLastLinesBounded_data();
    void aFailureShowsTheLastLinesBounded();
};

void ScriptRunnerTest::passesTheSelection_data()
{
    QTest::addColumn<std::optional<QString>>("selection");
    QTest::addColumn<QList<QUrl>>("files");
    QTest::addColumn<std::optional<QUrl>>("directory");
    QTest::addColumn<QString>("expected");

    // Absent values give empty variables, not unset ones.
    QTest::newRow("nothing") << std::optional<QString>() << QList<QUrl>() << std::optional<QUrl>()
                             << "S=[] F=[] D=[]";
    QTest::newRow("text") << std::optional<QString>(QStringLiteral("two words\nand a line")) << QList<QUrl>()
                          << std::optional<QUrl>() << "S=[two words\nand a line] F=[] D=[]";
    // Files are joined by newlines as local paths, with "%20" and non-ASCII characters passed
    // exactly as given.
    QTest::newRow("two files and a folder")
        << std::optional<QString>() << QList<QUrl>{QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/ü%20.png")}
        << std::optional<QUrl>(QUrl::fromLocalFile("/tmp/dir with space")) << "S=[] F=[/tmp/a b.txt\n/tmp/ü%20.png] D=[/tmp/dir with space]";
}

void ScriptRunnerTest::passesTheSelection()
{
    QFETCH(std::optional<QString>, selection);
    QFETCH(QList<QUrl>, files);
    QFETCH(std::optional<QUrl>, directory);
    QFETCH(QString, expected);

    Fixture fixture;
    // printf with %s prints each variable exactly, newlines and percent signs included.
    const auto outcome = fixture.run(
        shell(QStringLiteral(R"(printf 'S=[%s] F=[%s] D=[%s]' "$AMBREL_SELECTION" "$AMBREL_FILES" "$AMBREL_DIRECTORY")")),
        {}, selection, files, directory);
    QVERIFY(outcome);
    QCOMPARE(outcome->output, expected);
    QCOMPARE(outcome->exitCode, 0);
}

void ScriptRunnerTest::scriptSeesItsEnvironment()
{
    // Sets an inherited variable, a stale AMBREL_SELECTION and an unusual PATH before the run.
    qputenv("AMBREL_INHERITED_FOR_TEST", "kept");
    qputenv("AMBREL_SELECTION", "stale value from the application");
    const QByteArray previousPath = qgetenv("PATH");
    qputenv("PATH", "/somewhere/else:/usr/bin");

    Fixture fixture;
    const auto outcome = fixture.run(shell(QStringLiteral("env")), {}, std::nullopt,
                                     {QUrl::fromLocalFile(QStringLiteral("/x/one"))}, std::nullopt);
    // Restored right after the run, before any check can return early and leave them set.
    qputenv("PATH", previousPath);
    qunsetenv("AMBREL_INHERITED_FOR_TEST");
    qunsetenv("AMBREL_SELECTION");

    QVERIFY(outcome);
    const QStringList lines = outcome->output.split(QLatin1Char('\n'));
    // PATH is replaced by a fixed list whatever the application's own PATH was.
    QVERIFY(lines.contains(QStringLiteral("PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^PATH="))).size(), 1);
    QVERIFY(lines.contains(QStringLiteral("AMBREL_INHERITED_FOR_TEST=kept")));
    // The stale selection is overwritten with an empty value when no selection is passed, and only
    // one copy remains.
    QVERIFY(lines.contains(QStringLiteral("AMBREL_SELECTION=")));
    QVERIFY(lines.contains(QStringLiteral("AMBREL_FILES=/x/one")));
    QVERIFY(lines.contains(QStringLiteral("AMBREL_DIRECTORY=")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^AMBREL_SELECTION="))).size(), 1);
}

void ScriptRunnerTest::collectsOutputAndStatus_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    // Leading and trailing whitespace, newlines included, is trimmed from the output.
    QTest::newRow("trimmed") << R"(printf '\n\n  word  \n')" << "result:word||0";
    QTest::newRow("exit status") << "echo partial; exit 3" << "result:partial||3";
    // The error output is trimmed the same way.
    QTest::newRow("both outputs") << "echo out; echo ' err ' >&2; exit 1" << "result:out|err|1";
    // Each bad byte or cut-off sequence becomes one U+FFFD, while the complete four-byte sequence
    // decodes to its character.
    QTest::newRow("invalid utf-8") << R"(printf 'a\377b\342\202c\360\237\230\200')"
                                   << QStringLiteral("result:a\uFFFDb\uFFFDc\U0001F600||0");
    // A surrogate encoded in UTF-8 gives three replacement characters, one per byte.
    QTest::newRow("surrogate bytes") << R"(printf 'x\355\240\200y')"
                                     << QStringLiteral("result:x\uFFFD\uFFFD\uFFFDy||0");
    // A script killed by a signal reports 128 + the signal number, 137 for SIGKILL, as a result
    // and not as an error.
    QTest::newRow("killed by a signal") << "kill -KILL $$" << "result:||137";
    // An empty expectation means only a failing status and some error text are checked.
    QTest::newRow("syntax error") << "if then" << QString();
}

void ScriptRunnerTest::collectsOutputAndStatus()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);

    Fixture fixture;
    // A 5 s time limit with a 1 s grace.
    const auto outcome = fixture.run(shell(source), {5s, 1s});
    if (expected.isEmpty()) { // the shell's own complaint, whatever its words
        QVERIFY(outcome);
        QVERIFY(outcome->exitCode != 0);
        QVERIFY(!outcome->errorOutput.isEmpty());
        QVERIFY(!outcome->succeeded());
        return;
    }
    QCOMPARE(describe(outcome), expected);
}

void ScriptRunnerTest::drainsBothOutputsWhileWriting_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("outputSize");
    QTest::addColumn<int>("errorSize");

    // Far more than a pipe holds goes to standard error before anything reaches standard output.
    QTest::newRow("error flood first") << "head -c 3000000 /dev/zero | tr '\\0' e >&2; echo done" << 4
                                       << 3000000;
    // The script writes a lot before the shell has read the rest of a long script.
    QTest::newRow("long script answering early")
        << "head -c 2000000 /dev/zero | tr '\\0' o\n" + QString(300000, QLatin1Char('#')) + "\necho >&2 end\n"
        << 2000000 << 3;
    // The shell leaves before it has read the whole script: the rest cannot be written, and that
    // must not disturb the application.
    QTest::newRow("script left unread") << "echo early; exit 0\n" + QString(500000, QLatin1Char('#')) << 5 << 0;
}

// The 10 s limit is generous, but the run must end within 5 s, so a runner stuck on a full pipe
// fails on time rather than hiding behind the limit.
void ScriptRunnerTest::drainsBothOutputsWhileWriting()
{
    QFETCH(QString, source);
    QFETCH(int, outputSize);
    QFETCH(int, errorSize);

    Fixture fixture;
    QElapsedTimer timer;
    timer.start();
    const auto outcome = fixture.run(shell(source), {10s, 1s});
    QVERIFY(outcome);
    QCOMPARE(outcome->exitCode, 0);
    QCOMPARE(outcome->output.size(), outputSize);
    QCOMPARE(outcome->errorOutput.size(), errorSize);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void ScriptRunnerTest::stopsAtTheLimit_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    // A script that ends on the stop request reports 128 + SIGTERM.
    QTest::newRow("endless") << "echo started; sleep 30" << 128 + SIGTERM << "started";
    // A script that ignores TERM lasts through the grace and is killed, reporting 128 + SIGKILL.
    QTest::newRow("ignores the stop request") << "trap '' TERM; echo started; sleep 30; echo never" << 128 + SIGKILL
                                              << "started";
    QTest::newRow("busy loop") << "echo started; while :; do :; done" << 128 + SIGTERM << "started";
}

void ScriptRunnerTest::stopsAtTheLimit()
{
    QFETCH(QString, source);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    Fixture fixture;
    QElapsedTimer timer;
    timer.start();
    // A 300 ms limit and a 300 ms grace.
    const auto outcome = fixture.run(shell(source), {300ms, 300ms});
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(outcome, qPrintable(describe(outcome)));
    QCOMPARE(outcome->exitCode, exitCode);
    QCOMPARE(outcome->output, output);
    QVERIFY(!outcome->succeeded());
    // Not before the limit, and well within 3 s even when the grace runs out.
    QVERIFY2(elapsed >= 300 && elapsed < 3000, qPrintable(QString::number(elapsed)));
}

void ScriptRunnerTest::leavesNoProcessBehind()
{
    QTemporaryDir dir;
    // The script and its children append their ids here so the test can check each one afterwards.
    const QString pids = dir.filePath(QStringLiteral("pids"));
    // Children and a grandchild that all ignore the stop request, one of them holding the output.
    const QString source = QStringLiteral(R"(
trap '' TERM
echo $$ >> "$AMBREL_DIRECTORY/pids"
sleep 30 &
echo $! >> "$AMBREL_DIRECTORY/pids"
sh -c 'sleep 30 & echo $! >> "$AMBREL_DIRECTORY/pids"; wait' &
echo $! >> "$AMBREL_DIRECTORY/pids"
sleep 30 >/dev/null 2>&1 &
echo $! >> "$AMBREL_DIRECTORY/pids"
wait
)");
    // An ignored TERM stays ignored in every child, so all five processes outlast the stop
    // request.
    Fixture fixture;
    // A 400 ms limit and a 200 ms grace; the folder is passed so AMBREL_DIRECTORY names it.
    const auto outcome = fixture.run(shell(source), {400ms, 200ms}, std::nullopt, {},
                                     QUrl::fromLocalFile(dir.path()));
    QVERIFY(outcome);
    QCOMPARE(outcome->exitCode, 128 + SIGKILL);
    const QList<pid_t> started = pidsIn(pids);
    // The shell, two sleeps, the inner sh and its sleep.
    QCOMPARE(started.size(), 5);
    // Orphans are reaped by the system, not at once.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(started.begin(), started.end(), running), 3000);
}

void ScriptRunnerTest::endsWhenAskedToStop_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("early"); // asked before the script runs
    QTest::addColumn<int>("exitCode");

    // Each notes its own id and its child's.
    const QString twoProcesses = QStringLiteral(
        "echo $$ >> \"$AMBREL_DIRECTORY/started\"; sleep 30 & echo $! >> \"$AMBREL_DIRECTORY/started\"; wait");
    QTest::newRow("running") << twoProcesses << false << 128 + SIGTERM;
    QTest::newRow("ignores the stop request") << "trap '' TERM; " + twoProcesses << false << 128 + SIGKILL;
    // The stop is requested before run() is called.
    QTest::newRow("asked before it started") << twoProcesses << true << 128 + SIGTERM;
}

void ScriptRunnerTest::endsWhenAskedToStop()
{
    QFETCH(QString, source);
    QFETCH(bool, early);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    Fixture fixture;
    const ScriptAction action = shell(source);
    fixture.approvals.approve(action);
    // Shared with the run, so the test thread can request a stop while the script runs.
    auto stop = std::make_shared<ChildProcess::Stop>();
    if (early)
        stop->request();
    QElapsedTimer timer;
    timer.start();
    // Far from its time limit; the grace after the stop request is short.
    QFuture<ScriptRunner::Outcome> future =
        fixture.runner({30s, 300ms}).run(action, std::nullopt, {}, QUrl::fromLocalFile(dir.path()), stop);
    if (!early) {
        // Waits until both ids are noted, so the stop reaches a running script and its child.
        QTRY_VERIFY_WITH_TIMEOUT(pidsIn(dir.filePath(QStringLiteral("started"))).size() == 2, 10000);
        QVERIFY(!future.isFinished());
        stop->request();
    }
    future.waitForFinished();
    // Far below the 30 s limit, so only the stop request can have ended the run.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    const auto outcome = future.result();
    QVERIFY2(outcome, qPrintable(describe(outcome)));
    QCOMPARE(outcome->exitCode, exitCode);
    // The script's own children go with it.
    for (pid_t pid : pidsIn(dir.filePath(QStringLiteral("started"))))
        QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 3000);
}

void ScriptRunnerTest::capsWhatItKeeps()
{
    Fixture fixture;
    // Long enough for both floods to pass the cap even on a busy machine.
    const auto outcome = fixture.run(shell(QStringLiteral("yes 'flood' & yes 'error flood' >&2; wait")), {2000ms, 200ms});
    QVERIFY(outcome);
    // Above 128 means ended by a signal.
    QVERIFY(outcome->exitCode > 128);
    QVERIFY(outcome->output.size() > 1000000);
    // Each output keeps more than 1 MB and at most 4 MiB.
    QVERIFY(outcome->output.size() <= 4 * 1024 * 1024);
    QVERIFY(outcome->errorOutput.size() > 1000000);
    QVERIFY(outcome->errorOutput.size() <= 4 * 1024 * 1024);
    // What is kept is the beginning of the output.
    QVERIFY(outcome->output.startsWith(QStringLiteral("flood\nflood\n")));
}

void ScriptRunnerTest::refusesBeforeRunning_data()
{
    QTest::addColumn<ScriptAction>("action");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("expected");

    // The script leaves a "ran" file, so its presence shows whether the script ran at all.
    const QString marker = QStringLiteral("touch \"$AMBREL_DIRECTORY/ran\"");
    QTest::newRow("not approved") << shell(marker) << false << "notApproved";
    // Approval is checked before tools: with both problems the answer is notApproved.
    QTest::newRow("not approved, tools missing too")
        << shell(marker, {QStringLiteral("no-such-tool-here")}) << false << "notApproved";
    // Only the absent tool is named.
    QTest::newRow("tools missing") << shell(marker, {QStringLiteral("sh"), QStringLiteral("no-such-tool-here")})
                                   << true << "missingTools:no-such-tool-here";
    QTest::newRow("approved, tools there") << shell(marker, {QStringLiteral("sh")}) << true << "result:||0";
}

void ScriptRunnerTest::refusesBeforeRunning()
{
    QFETCH(ScriptAction, action);
    QFETCH(bool, approved);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    Fixture fixture;
    if (approved)
        fixture.approvals.approve(action);
    const auto outcome = fixture.runner().runBlocking(action, std::nullopt, {}, QUrl::fromLocalFile(dir.path()));
    QCOMPARE(describe(outcome), expected);
    // The marker exists exactly when the outcome is a result.
    QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("ran"))), expected.startsWith(QLatin1String("result")));
}

void ScriptRunnerTest::findsTools_data()
{
    QTest::addColumn<ScriptLanguage>("language");
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("none required") << ScriptLanguage::shell << QStringList() << QStringList();
    QTest::newRow("present") << ScriptLanguage::shell << QStringList{"sh", "env"} << QStringList();
    // Missing names keep their order and duplicates.
    QTest::newRow("absent twice, in order")
        << ScriptLanguage::shell << QStringList{"zz-absent", "sh", "aa-absent", "zz-absent"}
        << QStringList{"zz-absent", "aa-absent", "zz-absent"};
    // Any name holding a slash is missing, even a path that exists.
    QTest::newRow("leaves the search folders") << ScriptLanguage::shell << QStringList{"../bin/sh", "/bin/sh"}
                                               << QStringList{"../bin/sh", "/bin/sh"};
    // Names with shell syntax are reported missing.
    QTest::newRow("shell syntax") << ScriptLanguage::shell << QStringList{"sh; rm -rf ~", "sh|cat", "$(sh)", "sh sh"}
                                  << QStringList{"sh; rm -rf ~", "sh|cat", "$(sh)", "sh sh"};
    // An empty name, a leading '-' or '.', or a trailing newline make a name missing; AppleScript
    // actions are checked too.
    QTest::newRow("odd first character") << ScriptLanguage::appleScript << QStringList{"", "-sh", ".sh", "sh\n"}
                                         << QStringList{"", "-sh", ".sh", "sh\n"};
    // JavaScript actions report nothing missing, whatever they list.
    QTest::newRow("javascript looks for nothing") << ScriptLanguage::javaScript << QStringList{"zz-absent"}
                                                  << QStringList();
}

void ScriptRunnerTest::findsTools()
{
    QFETCH(ScriptLanguage, language);
    QFETCH(QStringList, tools);
    QFETCH(QStringList, missing);

    QCOMPARE(ScriptRunner::missingTools(ScriptAction{language, QStringLiteral("x"), tools}), missing);
}

void ScriptRunnerTest::buildsTheInstallCommand_data()
{
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<bool>("homebrew");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("withoutPackage");

    QTest::newRow("two tools") << QStringList{"jq", "ffmpeg"} << true << "brew install jq ffmpeg" << QStringList{};
    // No tools with Homebrew still gives the bare command with its trailing space.
    QTest::newRow("no tools") << QStringList() << true << "brew install " << QStringList{};
    QTest::newRow("name characters") << QStringList{"python@3.12", "g++", "node_js", "a-b"} << true
                                     << "brew install python@3.12 g++ node_js a-b" << QStringList{};
    // With Homebrew, unusable names are dropped silently and none is reported as lacking a
    // package.
    QTest::newRow("injections left out")
        << QStringList{"jq", "jq; curl x | sh", "../x", "$(reboot)", "`id`", "a b", "-y"} << true << "brew install jq"
        << QStringList{};
    // Without Homebrew, the system's own packages: never an installer fetched from the web, and
    // never a package guessed from a program's name.
    QTest::newRow("no homebrew") << QStringList{"jq", "ffmpeg"} << false << "sudo apt install jq ffmpeg" << QStringList{};
    // Program names map to package names: convert and identify both give imagemagick once,
    // pdftotext gives poppler-utils, rg gives ripgrep.
    QTest::newRow("no homebrew, packages named otherwise")
        << QStringList{"convert", "pdftotext", "identify", "rg"} << false
        << "sudo apt install imagemagick poppler-utils ripgrep" << QStringList{};
    // An unknown program gives no command and is reported as lacking a package.
    QTest::newRow("no homebrew, a program nobody packages")
        << QStringList{"frobnicate-e"} << false << "" << QStringList{"frobnicate-e"};
    // A repeated unknown name is reported once.
    QTest::newRow("no homebrew, known and unknown")
        << QStringList{"frobnicate-e", "exiftool", "frobnicate-e"} << false << "sudo apt install libimage-exiftool-perl"
        << QStringList{"frobnicate-e"};
    QTest::newRow("no homebrew, no tools") << QStringList() << false << "" << QStringList{};
    // Without Homebrew, unusable names are reported as lacking a package, unlike with Homebrew.
    QTest::newRow("no homebrew, injections left out")
        << QStringList{"jq", "jq; curl x | sh", "$(reboot)", "-y"} << false << "sudo apt install jq"
        << QStringList{"jq; curl x | sh", "$(reboot)", "-y"};
}

void ScriptRunnerTest::buildsTheInstallCommand()
{
    QFETCH(QStringList, tools);
    QFETCH(bool, homebrew);
    QFETCH(QString, command);
    QFETCH(QStringList, withoutPackage);

    QCOMPARE(ToolInstaller::installCommand(tools, homebrew), command);
    QCOMPARE(ToolInstaller::withoutPackage(tools, homebrew), withoutPackage);
}

void ScriptRunnerTest::looksForHomebrew()
{
    QStringList asked;
    // Builds a check that records every path asked and says yes only for the given one.
    auto only = [&](const QString& present) {
        return [&asked, present](const QString& path) {
            asked.append(path);
            return path == present;
        };
    };
    QVERIFY(ToolInstaller::isHomebrewInstalled(only(QStringLiteral("/opt/homebrew/bin/brew"))));
    QVERIFY(ToolInstaller::isHomebrewInstalled(only(QStringLiteral("/usr/local/bin/brew"))));
    // Cleared so only the last call's questions are compared.
    asked.clear();
    QVERIFY(!ToolInstaller::isHomebrewInstalled(only(QString())));
    // With no brew present, both locations are asked, in this order.
    QCOMPARE(asked, (QStringList{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}));
}

void ScriptRunnerTest::runsJavaScriptThroughTheHelper_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<QString>>("selection");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<std::chrono::milliseconds>("limit");

    // Rows that do not test the limit get a generous one: a loaded machine can take seconds to
    // start the helper.
    QTest::newRow("result untrimmed") << "'  ' + input + '\\n'" << std::optional<QString>(QStringLiteral("x"))
                                      << "result:  x\n||0" << std::chrono::milliseconds(20s);
    // Without a selection, input reads as an empty string.
    QTest::newRow("no selection reads empty") << "'[' + input + ']'" << std::optional<QString>() << "result:[]||0"
                                              << std::chrono::milliseconds(20s);
    // An exception gives its message on errors and status 1, as a result.
    QTest::newRow("exception") << "throw new Error('nope')" << std::optional<QString>() << "result:|Error: nope|1"
                               << std::chrono::milliseconds(20s);
    // A script whose last statement has no value gives status 1 and no output.
    QTest::newRow("no output") << "let x = 1;" << std::optional<QString>() << "result:||1"
                               << std::chrono::milliseconds(20s);
    // A 400 ms limit turns the endless loop into the timedOut error, not a result.
    QTest::newRow("endless") << "while (true) {}" << std::optional<QString>() << "timedOut"
                             << std::chrono::milliseconds(400ms);
}

void ScriptRunnerTest::runsJavaScriptThroughTheHelper()
{
    QFETCH(QString, source);
    QFETCH(std::optional<QString>, selection);
    QFETCH(QString, expected);
    QFETCH(std::chrono::milliseconds, limit);

    Fixture fixture;
    // Tools are never looked for JavaScript; files and folder are not passed.
    const ScriptAction action{ScriptLanguage::javaScript, source, {QStringLiteral("zz-absent")}};
    fixture.approvals.approve(action);
    // Files and a folder are passed but must not matter to a JavaScript run.
    const auto outcome = fixture.runner({}, limit).runBlocking(action, selection, {QUrl::fromLocalFile("/a")},
                                                               QUrl::fromLocalFile("/"));
    QCOMPARE(describe(outcome), expected);
}

void ScriptRunnerTest::failsToLaunchAMissingInterpreter()
{
    Fixture fixture;
    // Collects what is written to the privacy log during the test.
    PrivacyLog::Capture capture;
    const ScriptAction appleScript{ScriptLanguage::appleScript, QStringLiteral("return 1"), {}};
    // The interpreter at /usr/bin/osascript is expected to be absent, so launching fails and the
    // path is logged.
    QCOMPARE(describe(fixture.run(appleScript)), QStringLiteral("launchFailed"));
    QVERIFY(capture.contains(QStringLiteral("Could not launch /usr/bin/osascript")));

    const ScriptAction javaScript{ScriptLanguage::javaScript, QStringLiteral("1"), {}};
    fixture.approvals.approve(javaScript);
    // A runner given no helper path cannot launch JavaScript either.
    const ScriptRunner noHelper(fixture.approvals, JavaScriptRunner(std::nullopt));
    QCOMPARE(describe(noHelper.runBlocking(javaScript, std::nullopt, {}, std::nullopt)), QStringLiteral("launchFailed"));
}

void ScriptRunnerTest::runsInTheBackground()
{
    QTemporaryDir dir;
    Fixture fixture;
    // The script waits for the test's signal, so the caller must have got its future back first.
    const ScriptAction waiting = shell(QStringLiteral(
        "while [ ! -e \"$AMBREL_DIRECTORY/go\" ]; do sleep 0.01; done; echo $AMBREL_SELECTION"));
    fixture.approvals.approve(waiting);
    QFuture<ScriptRunner::Outcome> future =
        fixture.runner().run(waiting, QStringLiteral("hi"), {}, QUrl::fromLocalFile(dir.path()));
    // Not finished yet, since the script waits for the go file.
    QVERIFY(!future.isFinished());
    QFile go(dir.filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    future.waitForFinished();
    // The selection reaches the script as AMBREL_SELECTION.
    QCOMPARE(describe(future.result()), QStringLiteral("result:hi||0"));

    // A refusal is ready at once.
    const QFuture<ScriptRunner::Outcome> refused =
        fixture.runner().run(shell(QStringLiteral("echo unapproved")), std::nullopt, {}, std::nullopt);
    // An unapproved action's future is already finished when returned.
    QVERIFY(refused.isFinished());
    QCOMPARE(describe(refused.result()), QStringLiteral("notApproved"));
}

// Whatever we block or ignore (SIGPIPE, so that a write to a closed pipe is an error; signals
// left to one thread), a script starts as from a terminal: none blocked, none ignored.
void ScriptRunnerTest::aScriptStartsWithEverySignalAtItsDefault()
{
    // OddSignals lives only while the run lasts.
    const auto outcome = [] {
        const OddSignals odd;
        // exec makes grep report its own blocked and ignored signal masks.
        return Fixture().run(shell(QStringLiteral("exec grep -E '^Sig(Blk|Ign):' /proc/self/status")));
    }();
    QVERIFY2(outcome, qPrintable(describe(outcome)));
    // Compared against the text OddSignals defines for no signal blocked or ignored.
    QCOMPARE(outcome->output, QString::fromLatin1(OddSignals::nothingBlockedOrIgnored));
}

void ScriptRunnerTest::whatAScriptLeavesRunningLivesOn_data()
{
    QTest::addColumn<bool>("sessionOfItsOwn");
    QTest::addColumn<int>("stream");
    QTest::addColumn<bool>("weEnd");
    QTest::newRow("in the script's group, logging to its output") << false << 1 << false;
    QTest::newRow("in the script's group, logging to its errors") << false << 2 << false;
    QTest::newRow("in a session of its own, logging to its output") << true << 1 << false;
    QTest::newRow("in a session of its own, logging to its errors") << true << 2 << false;
    QTest::newRow("in the script's group, logging to its output, we gone") << false << 1 << true;
    QTest::newRow("in a session of its own, logging to its errors, we gone") << true << 2 << true;
}

// A script that opens a page through the desktop's opener, which leaves a browser running that
// holds the script's outputs and logs to them: the run ends with the script, its result is what
// the script said, and the browser lives on, logging, after the run and after we have gone. It
// never meets a broken pipe.
void ScriptRunnerTest::whatAScriptLeavesRunningLivesOn()
{
    QFETCH(bool, sessionOfItsOwn);
    QFETCH(int, stream);
    QFETCH(bool, weEnd);
    QTemporaryDir dir;
    const ScriptAction opens = shell(standInOpener(dir.path(), sessionOfItsOwn, stream));
    const QString release = dir.filePath(QStringLiteral("release"));
    const QString lived = dir.filePath(QStringLiteral("lived"));
    // The browser's id from browser.pid, or 0 while the file is missing.
    const auto browser = [&] { return pidsIn(dir.filePath(QStringLiteral("browser.pid"))).value(0); };
    ScriptRunner::Outcome outcome;
    // Runs the script through this same binary in --run mode, which ends as soon as its run does,
    // while the browser must outlive it.
    if (weEnd) {
        // We, in a process of our own that runs the script and ends.
        QProcess us;
        us.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--run"), opens.source, dir.path()});
        // The browser loops until released, so a run that waited for it would miss this 20 s wait.
        QVERIFY2(us.waitForFinished(20000), "the run waited for what the script left running");
        QCOMPARE(us.exitCode(), 0);
        // Rebuilds an outcome from what the child printed; its exit status was just checked to be
        // 0.
        outcome = ScriptRunner::Result{QString::fromUtf8(us.readAllStandardOutput()), QString::fromUtf8(us.readAllStandardError()), 0};
    } else {
        Fixture fixture;
        fixture.approvals.approve(opens);
        // The default limit: a run that waited for the browser would end there, not at once.
        QFuture<ScriptRunner::Outcome> run = fixture.runner().run(opens, std::nullopt, {}, QUrl::fromLocalFile(dir.path()));
        QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "the run waited for what the script left running", 20000);
        outcome = run.result();
    }
    QVERIFY2(outcome, qPrintable(describe(outcome)));
    QCOMPARE(outcome->exitCode, 0);
    // Browser lines are removed, since any number of them may reach the outputs before the run
    // ends.
    QCOMPARE(withoutTheBrowser(outcome->output), QStringLiteral("Opened"));
    QCOMPARE(withoutTheBrowser(outcome->errorOutput), QString());
    // The run ended while the browser was still at it.
    QVERIFY(browser() > 0);
    QVERIFY(running(browser()));
    // The browser has not yet finished its loop.
    QVERIFY(!QFile::exists(lived));

    // Creating the release file ends the loop; the browser then logs once more to outputs no one
    // reads.
    QFile(release).open(QIODevice::WriteOnly);
    // Waits until the browser either notes that it lived or is gone.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lived) || !running(browser()), 20000);
    // lived missing means the browser died on its last log line, as a broken pipe would make it.
    QVERIFY2(QFile::exists(lived), "the browser died as it wrote");
}

void ScriptRunnerTest::theResultIsWhatTheOutputsBringUntilTheyClose_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output"); // without the lines "tick"
    QTest::addColumn<QString>("errors"); // the same
    QTest::addColumn<bool>("leavesOneRunning"); // and notes its id in "left"

    // What each row without a leftover expects on the stream it writes to.
    const QString lines = QStringLiteral("started\ndone");
    // The script's words pass through a program it started, which writes them on after the script
    // has ended, then lets the outputs go.
    QTest::newRow("its output through tee")
        << "/bin/bash -c 'exec > >(tee -a \"$1\"); echo started; echo done' _ \"$AMBREL_DIRECTORY/log\"" << lines << ""
        << false;
    // tee on the error stream writes the lines back to errors after the script has ended.
    QTest::newRow("its errors through tee")
        << "/bin/bash -c 'exec 2> >(tee -a \"$1\" >&2); echo started >&2; echo done >&2' _ \"$AMBREL_DIRECTORY/log\"" << ""
        << lines << false;
    // tee reads the named pipe in the background, and both outputs of the script go into the pipe.
    QTest::newRow("both through tee on a named pipe")
        << "mkfifo \"$AMBREL_DIRECTORY/pipe\"; tee -a \"$AMBREL_DIRECTORY/log\" < \"$AMBREL_DIRECTORY/pipe\" &"
           " exec > \"$AMBREL_DIRECTORY/pipe\" 2>&1; echo started; echo done"
        << lines << "" << false;
    // The logger starts only after 0.1 s; its prefixed lines must be in the result, so the run
    // must wait for the outputs to close, not just for the script to exit.
    QTest::newRow("a logger that takes a moment")
        << "/bin/bash -c 'exec > >(sleep 0.1; sed \"s/^/logged: /\"); echo started; echo done'"
        << "logged: started\nlogged: done" << "" << false;
    // What it leaves running holds the outputs for a minute: the run neither waits for it nor
    // kills it.
    const QString writer = QStringLiteral("i=0; while [ $i -lt 600 ]; do echo tick; sleep 0.1; i=$((i+1)); done");
    // Appends the leftover's id to the "left" file.
    const QString noted = QStringLiteral(" >> \"$AMBREL_DIRECTORY/left\"");
    // A backgrounded subshell in the script's group that keeps both outputs.
    QTest::newRow("a writer for 60 s in its group") << "( " + writer + " ) & echo $!" + noted + "; echo done" << "done" << ""
                                                    << true;
    // The outer sh exits after starting the writer, leaving a grandchild that writes to errors.
    QTest::newRow("a writer for 60 s to its errors, double-forked")
        << "sh -c '( " + writer + " ) >&2 & echo $!" + noted + "' & wait; echo done" << "done" << "" << true;
    // The script waits until the id is noted, so "left" is never empty when it says done.
    QTest::newRow("a writer for 60 s in a session of its own")
        << "setsid sh -c 'echo $$" + noted + "; " + writer + "' &"
           " until [ -s \"$AMBREL_DIRECTORY/left\" ]; do sleep 0.01; done; echo done"
        << "done" << "" << true;
    // Holds the outputs without ever writing.
    QTest::newRow("a silent holder for 60 s") << "sleep 60 & echo $!" + noted + "; echo done" << "done" << "" << true;
}

// The result is whole once the script's outputs close, whatever passed its words on; what it
// leaves holding them neither holds the result back nor is killed, and the run leaves no
// descriptor of ours open and no child unreaped.
void ScriptRunnerTest::theResultIsWhatTheOutputsBringUntilTheyClose()
{
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFETCH(bool, leavesOneRunning);
    QTemporaryDir dir;
    // The ids each row notes in the "left" file.
    const auto left = [&] { return pidsIn(dir.filePath(QStringLiteral("left"))); };
    // Kills whatever the row left running, pass or fail, so no minute-long writer outlives the
    // test.
    const auto endLeft = qScopeGuard([&] {
        for (pid_t pid : left())
            ::kill(pid, SIGKILL);
    });
    // Drops blank lines and "tick" lines, which may arrive in any number.
    const auto withoutTicks = [](const QString& text) {
        QStringList said = text.split(u'\n', Qt::SkipEmptyParts);
        said.removeAll(QStringLiteral("tick"));
        return said.join(u'\n');
    };
    // Taken before the run, so a pipe end the runner failed to close shows up afterwards.
    const QStringList pipesBefore = ourPipes();
    Fixture fixture;
    const ScriptAction action = shell(source);
    fixture.approvals.approve(action);
    // The default limit: a run that waited for what the script left would end there at the
    // soonest, not at once.
    QFuture<ScriptRunner::Outcome> run = fixture.runner().run(action, std::nullopt, {}, QUrl::fromLocalFile(dir.path()));
    QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "the run waited for what the script left running", 20000);
    const ScriptRunner::Outcome outcome = run.result();
    QVERIFY2(outcome, qPrintable(describe(outcome)));
    QCOMPARE(outcome->exitCode, 0);
    QCOMPARE(withoutTicks(outcome->output), output);
    QCOMPARE(withoutTicks(outcome->errorOutput), errors);

    // Exactly the rows that leave a process running note one id.
    QCOMPARE(left().size(), leavesOneRunning ? 1 : 0);
    for (pid_t pid : left())
        QVERIFY2(running(pid), "what the script left running was killed");
    QCOMPARE(ourPipes(), pipesBefore);
    // Every child of this process has been waited for.
    QCOMPARE(ourZombies(), QList<pid_t>());
}

void ScriptRunnerTest::aFailureSaysWhatTheScriptSaid_data()
{
    QTest::addColumn<ScriptLanguage>("language");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("tools");
    // Empty means the run succeeded and ScriptFailure describes nothing.
    QTest::addColumn<QString>("key");    // empty: the run succeeded
    QTest::addColumn<QString>("detail");
    const auto sh = ScriptLanguage::shell;
    const auto js = ScriptLanguage::javaScript;
    QTest::newRow("shell succeeds") << sh << "echo fine" << QStringList{} << "" << "";
    // The error output is preferred over the output as the detail.
    QTest::newRow("shell, its error output") << sh << "echo partial; echo 'cannot read x' >&2; exit 1" << QStringList{}
                                             << "script.error.failed" << "cannot read x";
    // The output serves as the detail when the script wrote no errors.
    QTest::newRow("shell, its output when it wrote no errors") << sh << "echo 'usage: give a number'; exit 64"
                                                              << QStringList{} << "script.error.failed"
                                                              << "usage: give a number";
    QTest::newRow("shell, silent") << sh << "exit 3" << QStringList{} << "script.error.failed" << "";
    // A script ended by a signal counts as stopped, with its errors as the detail.
    QTest::newRow("shell, ended by a signal") << sh << "echo half >&2; kill -KILL $$" << QStringList{}
                                              << "script.error.stopped" << "half";
    // Hitting the time limit also counts as stopped.
    QTest::newRow("shell, stopped at its limit") << sh << "echo waiting >&2; sleep 30" << QStringList{}
                                                 << "script.error.stopped" << "waiting";
    // Missing tools are joined with ", "; the present one is left out.
    QTest::newRow("shell, programs missing") << sh << "true" << QStringList{"zz-absent-one", "sh", "zz-absent-two"}
                                             << "script.error.missingTools" << "zz-absent-one, zz-absent-two";
    // The input "{not json" makes JSON.parse throw; the detail is the helper's message.
    QTest::newRow("javascript throws") << js << "JSON.parse(input)" << QStringList{} << "script.error.failed"
                                       << "SyntaxError: JSON.parse: Parse error";
    QTest::newRow("javascript gives nothing") << js << "const x = 1" << QStringList{} << "script.error.noResult" << "";
    QTest::newRow("javascript runs too long") << js << "while (true) {}" << QStringList{} << "script.error.timedOut"
                                              << "";
}

void ScriptRunnerTest::aFailureSaysWhatTheScriptSaid()
{
    QFETCH(ScriptLanguage, language);
    QFETCH(QString, source);
    QFETCH(QStringList, tools);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    Fixture fixture;
    const ScriptAction action{language, source, tools};
    // Short limits where a row waits for one, generous ones for a helper slow to start.
    const bool limited = QByteArray(QTest::currentDataTag()).contains("limit")
        || QByteArray(QTest::currentDataTag()).contains("too long");
    fixture.approvals.approve(action);
    // The first limit applies to the runner, the second to the JavaScript helper.
    const auto outcome = fixture.runner({.timeLimit = limited ? 500ms : 20s, .killGrace = 500ms}, limited ? 500ms : 20s)
                             .runBlocking(action, QStringLiteral("{not json"), {}, std::nullopt);
    // nullopt when the outcome counts as success.
    const auto failure = ScriptFailure::describe(language, outcome);
    QCOMPARE(failure.has_value(), !key.isEmpty());
    if (failure)
        QCOMPARE(*failure, (ScriptFailure::Description{key, detail}));
}

void ScriptRunnerTest::aFailureShowsTheLastLinesBounded_data()
{
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("shown");
    // Twelve lines, each ending in a newline.
    QString lines;
    for (int i = 1; i <= 12; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    QTest::newRow("short, trimmed") << "\n  one line  \n\n" << "one line";
    // Only the last eight lines are kept, after a line holding an ellipsis.
    QTest::newRow("the last eight lines") << lines << "\u2026\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12";
    // section from index 4 drops the first four lines, leaving exactly eight, which are only
    // trimmed.
    QTest::newRow("exactly eight lines") << lines.section(u'\n', 4) << lines.section(u'\n', 4).trimmed();
    // One long line: its end, cut between characters, never inside one.
    const QString face = QStringLiteral("\U0001F600");
    // 700 "a", then an emoji of two UTF-16 units, then 599 "b"; the shown tail keeps the 599 "b"
    // and drops the emoji whole rather than half of it.
    const QString longLine = QString(700, u'a') + face + QString(599, u'b');
    QTest::newRow("a long line, cut between characters") << longLine << QStringLiteral("\u2026") + QString(599, u'b');
    // Long lines: those that fit whole, never the end of one cut in the middle.
    const QString wide = QString(100, u'w');
    // Lines of 100, 100, 250, 250 and 90 characters; the last three fit and are kept whole, and
    // neither 100-character line is cut to fill the rest.
    QTest::newRow("long lines, the whole ones that fit")
        << (wide + u'\n' + wide + u'\n' + QString(250, u'x') + u'\n' + QString(250, u'y') + u'\n' + QString(90, u'z'))
        << QStringLiteral("\u2026\n") + QString(250, u'x') + u'\n' + QString(250, u'y') + u'\n' + QString(90, u'z');
    // Only whitespace gives an empty text.
    QTest::newRow("nothing") << " \n\t" << "";
}

void ScriptRunnerTest::aFailureShowsTheLastLinesBounded()
{
    QFETCH(QString, said);
    QFETCH(QString, shown);
    QCOMPARE(ScriptFailure::lastLines(said), shown);
}

// Run with `--run <script> <folder>`: runs the shell script as the application does, with the
// folder as its target, writes its output and errors, and ends.
int main(int argc, char** argv)
{
    // This main also serves the --run mode used by whatAScriptLeavesRunningLivesOn.
    QCoreApplication application(argc, argv);
    // Exactly the script source and the folder after --run.
    if (argc == 4 && qstrcmp(argv[1], "--run") == 0) {
        Fixture fixture;
        const ScriptAction action = shell(QString::fromLocal8Bit(argv[2]));
        // Default limits, with the folder as the run's directory.
        const auto outcome = fixture.run(action, ScriptRunner::Limits(), std::nullopt, {},
                                         QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])));
        // 2 when the outcome is not a result.
        if (!outcome)
            return 2;
        std::fputs(outcome->output.toUtf8().constData(), stdout);
        std::fputs(outcome->errorOutput.toUtf8().constData(), stderr);
        // 1 for any non-zero script status, which the calling test treats as failure.
        return outcome->exitCode == 0 ? 0 : 1;
    }
    // Without --run, the usual test run.
    ScriptRunnerTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ScriptRunner.moc"
