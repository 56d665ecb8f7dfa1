#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/Desktop/LockFile.h"
#include "Platform/Desktop/IniFormat.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "PipeGuard.h"
#include "SettingsLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>

using Platform::UserDefaults;

namespace {

// Spins the event loop until what the store changed is in its file (or could not be saved): the
// store saves on a thread of its own a moment after a change.
bool allSaved(const Platform::DesktopUserDefaults& d, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return !d.hasPendingChanges(); }, timeoutMs);
}

// The same, where something under the settings' names could hold a save up (a pipe): false when
// the save did not end within 10 s, after which a writer that comes and goes lets it go.
bool savedWithoutWaitingOn(const Platform::DesktopUserDefaults& d, const QString& pipe)
{
    if (allSaved(d, 10000))
        return true;
    for (int i = 0; i < 100 && d.hasPendingChanges(); ++i) {
        pokePipe(pipe);
        allSaved(d, 100);
    }
    return false;
}

} // namespace

class UserDefaultsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void roundTrips_data();
    void roundTrips();
    void wrongTypesReadAsAbsent_data();
    void wrongTypesReadAsAbsent();
    void removeAndChangeSignal_data();
    void removeAndChangeSignal();
    void suitesAreSeparate_data();
    void suitesAreSeparate();
    void desktopValuesSurviveReopening();
    void corruptDesktopValuesReadAsAbsent();
    void whatIsNoSettingsFileIsSetAside_data();
    void whatIsNoSettingsFileIsSetAside();
    void aLinkIsFollowedAndStays_data();
    void aLinkIsFollowedAndStays();
    void aValueSetAsideIsSaid_data();
    void aValueSetAsideIsSaid();
    void theFileReadsAsItAlwaysHas_data();
    void theFileReadsAsItAlwaysHas();
    void whatIsWrittenReadsBackTheSame_data();
    void whatIsWrittenReadsBackTheSame();
    void aChangeThatCannotBeSavedIsNotKept();
    void whatTheFileHoldsIsNotWrittenAgain();
    void processesWritingAtOnceLoseNothing_data();
    void processesWritingAtOnceLoseNothing();
    void onlyWhatThisStoreChangedIsWritten_data();
    void onlyWhatThisStoreChangedIsWritten();
    void theFileKeepsItsMode_data();
    void theFileKeepsItsMode();
    void whatStandsUnderTheLockName_data();
    void whatStandsUnderTheLockName();
    void theEarlierReleaseHonoursThisLock();
    void aLockFileItsWriterMayNotReadIsSetAside();
    void anEndSavesWhatWaits_data();
    void anEndSavesWhatWaits();
    void whatTheEndGaveUpIsNotWaitedForAgain();
    void aWaitingWriterGetsItsTurn_data();
    void aWaitingWriterGetsItsTurn();
    void aStoppedWriterHoldsNobodyBack_data();
    void aStoppedWriterHoldsNobodyBack();
    void heldChangesAreWrittenOnce_data();
    void heldChangesAreWrittenOnce();
    void aChangeWhileASaveWaitsIsKept_data();
    void aChangeWhileASaveWaitsIsKept();
    void changesOfAMomentAreOneSave();

private:
    std::shared_ptr<UserDefaults> make(const QString& kind);
    void addKinds();
    std::unique_ptr<QTemporaryDir> m_dir;
};

void UserDefaultsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

std::shared_ptr<UserDefaults> UserDefaultsTest::make(const QString& kind)
{
    if (kind == u"desktop")
        return std::make_shared<Platform::DesktopUserDefaults>(m_dir->filePath("defaults.ini"));
    return std::make_shared<Platform::SimulatedUserDefaults>();
}

void UserDefaultsTest::addKinds()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("simulated") << "simulated";
    QTest::newRow("desktop") << "desktop";
}

void UserDefaultsTest::roundTrips_data()
{
    addKinds();
}

void UserDefaultsTest::roundTrips()
{
    QFETCH(QString, kind);
    auto d = make(kind);
    d->setBool("a.bool", true);
    d->setInt("a.int", -9007199254740000LL);
    d->setDouble("a.double", 0.1);
    d->setString("a.string", QString::fromUtf8("tab\tnew\nline, comma; 中文 \"q\""));
    d->setStringList("a.list", {"com.example.a", "with, comma", ""});
    d->setStringList("a.empty", {});
    d->setData("a.data", QByteArray("\x00\x01{\"k\":1}\xff", 11));

    QCOMPARE(d->boolValue("a.bool"), std::optional(true));
    QCOMPARE(d->intValue("a.int"), std::optional<qint64>(-9007199254740000LL));
    QCOMPARE(d->doubleValue("a.double"), std::optional(0.1));
    QCOMPARE(d->stringValue("a.string"), std::optional(QString::fromUtf8("tab\tnew\nline, comma; 中文 \"q\"")));
    QCOMPARE(d->stringListValue("a.list"), std::optional(QStringList{"com.example.a", "with, comma", ""}));
    QCOMPARE(d->stringListValue("a.empty"), std::optional(QStringList{}));
    QCOMPARE(d->dataValue("a.data"), std::optional(QByteArray("\x00\x01{\"k\":1}\xff", 11)));
    QVERIFY(d->contains("a.bool"));
    QVERIFY(!d->contains("missing"));
    QCOMPARE(d->boolValue("missing"), std::nullopt);
    QCOMPARE(d->stringValue("missing"), std::nullopt);
}

void UserDefaultsTest::wrongTypesReadAsAbsent_data()
{
    addKinds();
}

void UserDefaultsTest::wrongTypesReadAsAbsent()
{
    QFETCH(QString, kind);
    auto d = make(kind);
    d->setString("s", "true");
    d->setInt("i", 3);
    d->setDouble("d", 2.5);
    d->setBool("b", true);
    QCOMPARE(d->boolValue("s"), std::nullopt);
    QCOMPARE(d->intValue("s"), std::nullopt);
    QCOMPARE(d->stringListValue("s"), std::nullopt);
    QCOMPARE(d->stringValue("i"), std::nullopt);
    QCOMPARE(d->boolValue("i"), std::nullopt);
    QCOMPARE(d->intValue("b"), std::nullopt);
    // Numbers convert only without loss.
    QCOMPARE(d->doubleValue("i"), std::optional(3.0));
    QCOMPARE(d->intValue("d"), std::nullopt);
    d->setDouble("d", 4.0);
    QCOMPARE(d->intValue("d"), std::optional<qint64>(4));
}

void UserDefaultsTest::removeAndChangeSignal_data()
{
    addKinds();
}

void UserDefaultsTest::removeAndChangeSignal()
{
    QFETCH(QString, kind);
    auto d = make(kind);
    QSignalSpy spy(d.get(), &UserDefaults::changed);
    d->setBool("selection.autoShow", false);
    d->remove("selection.autoShow");
    QVERIFY(!d->contains("selection.autoShow"));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[0][0].toString(), QStringLiteral("selection.autoShow"));
}

void UserDefaultsTest::suitesAreSeparate_data()
{
    addKinds();
}

void UserDefaultsTest::suitesAreSeparate()
{
    QFETCH(QString, kind);
    auto d = make(kind);
    auto suite = d->suite("com.corvish.shared");
    d->setString("k", "main");
    suite->setString("k", "suite");
    QCOMPARE(d->stringValue("k"), std::optional(QStringLiteral("main")));
    QCOMPARE(suite->stringValue("k"), std::optional(QStringLiteral("suite")));
    QCOMPARE(d->suite("com.corvish.shared"), suite);
}

void UserDefaultsTest::desktopValuesSurviveReopening()
{
    {
        Platform::DesktopUserDefaults d(m_dir->filePath("defaults.ini"));
        d.setStringList("selection.blockedApps", {"a", "b"});
        d.suite("other")->setBool("x", true);
    }
    Platform::DesktopUserDefaults d(m_dir->filePath("defaults.ini"));
    QCOMPARE(d.stringListValue("selection.blockedApps"), std::optional(QStringList{"a", "b"}));
    QCOMPARE(d.suite("other")->boolValue("x"), std::optional(true));
    QVERIFY(QFile::exists(m_dir->filePath("other.ini")));
}

void UserDefaultsTest::corruptDesktopValuesReadAsAbsent()
{
    QFile f(m_dir->filePath("defaults.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\n"
            "plain=hello\n"
            "badbool=b:yes\n"
            "badint=i:12abc\n"
            "badlist=\"l:[1,2]\"\n"
            "baddata=x:@@@\n"
            "good=i:7\n");
    f.close();
    Platform::DesktopUserDefaults d(m_dir->filePath("defaults.ini"));
    QCOMPARE(d.stringValue("plain"), std::nullopt);
    QCOMPARE(d.boolValue("badbool"), std::nullopt);
    QCOMPARE(d.intValue("badint"), std::nullopt);
    QCOMPARE(d.stringListValue("badlist"), std::nullopt);
    QCOMPARE(d.dataValue("baddata"), std::nullopt);
    QCOMPARE(d.intValue("good"), std::optional<qint64>(7));
}

// Whatever stands under the settings file's name that is no plain file of settings is neither
// waited on nor read whole: it is set aside under a new name, kept as it was, and the settings
// start from their defaults and are saved as usual.
void UserDefaultsTest::whatIsNoSettingsFileIsSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a device") << "device";
    QTest::newRow("link to a pipe") << "linked fifo";
    QTest::newRow("a file of 1 GiB") << "huge";
}

void UserDefaultsTest::whatIsNoSettingsFileIsSetAside()
{
    QFETCH(QString, kind);
    const QString path = m_dir->filePath("defaults.ini");
    const QString fifo = kind == u"fifo" ? path : m_dir->filePath("pipe");
    if (kind.contains(u"fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == u"folder")
        QVERIFY(QDir().mkpath(path + "/inside"));
    if (kind == u"device")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    if (kind == u"linked fifo")
        QVERIFY(QFile::link(fifo, path));
    constexpr qint64 huge = qint64(1) << 30;
    if (kind == u"huge") {
        // Settings a hand or a program made far larger than any the application writes; holes
        // read as zeros, and take no room.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nkept=s:mine\n");
        QVERIFY(f.resize(huge));
    }

    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    std::unique_ptr<Platform::DesktopUserDefaults> d;
    QVERIFY(endsByItself(
        [&] {
            d = std::make_unique<Platform::DesktopUserDefaults>(path);
            // Its saves are the main thread's to start.
            d->moveToThread(QCoreApplication::instance()->thread());
        },
        fifo));
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Nothing of it was read into memory (the peak counts in KiB).
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024, qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
    QCOMPARE(d->boolValue("scroll.enabled"), std::nullopt);
    QVERIFY(d->keys().isEmpty());

    // Set aside whole under a new name beside it; what a link pointed at is untouched.
    QStringList aside = QDir(m_dir->path()).entryList({"defaults.ini.set-aside-*"}, QDir::AllEntries | QDir::System);
    QCOMPARE(aside.size(), 1);
    const QFileInfo kept(m_dir->filePath(aside.first()));
    QCOMPARE(kept.isSymLink(), kind == u"device" || kind == u"linked fifo");
    QCOMPARE(kept.isDir(), kind == u"folder");
    if (kind == u"huge")
        QCOMPARE(kept.size(), huge);
    if (kind == u"folder")
        QVERIFY(QFileInfo::exists(kept.filePath() + "/inside"));
    if (kind == u"fifo")
        QVERIFY(!kept.isFile() && kept.exists());

    QSignalSpy failed(d.get(), &UserDefaults::saveFailed);
    d->setBool("scroll.enabled", true);
    QVERIFY(savedWithoutWaitingOn(*d, fifo));
    QCOMPARE(failed.size(), 0);
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QCOMPARE(Platform::DesktopUserDefaults(path).boolValue("scroll.enabled"), std::optional(true));
}

// Settings kept in a collection of the user's files are reached through a link, which stays: the
// file it leads to is read and written, and made when it is not there yet. Each link is resolved as
// the system resolves it, from the real folder that holds it: ".." in a link that lies in a linked
// folder leads out of the folder linked to, not out of the link's name.
void UserDefaultsTest::aLinkIsFollowedAndStays_data()
{
    QTest::addColumn<bool>("linkedFolder"); // the settings' folder is itself a link, to dotfiles/ambrel
    QTest::addColumn<QString>("link");      // at the settings file's name, as written ("$dir": the test's folder)
    QTest::addColumn<QString>("second");    // a second link in the settings' folder named "second", if any
    QTest::addColumn<QString>("real");      // the file the settings are in, under the test's folder
    QTest::addColumn<bool>("made");         // the file is there before
    QTest::newRow("to a file") << false << "../../dotfiles/ambrel.ini" << "" << "dotfiles/ambrel.ini" << true;
    QTest::newRow("dangling: to a file not yet made") << false << "../../dotfiles/ambrel.ini" << "" << "dotfiles/ambrel.ini" << false;
    QTest::newRow("into a folder not yet made") << false << "../../dotfiles/new/ambrel.ini" << "" << "dotfiles/new/ambrel.ini" << false;
    QTest::newRow("a chain of links") << false << "second" << "../../dotfiles/ambrel.ini" << "dotfiles/ambrel.ini" << false;
    QTest::newRow("an absolute link") << false << "$dir/dotfiles/ambrel.ini" << "" << "dotfiles/ambrel.ini" << true;
    QTest::newRow("through .. inside a linked folder") << true << "../shared.ini" << "" << "dotfiles/shared.ini" << true;
    QTest::newRow("through .. inside a linked folder, not yet made") << true << "../shared.ini" << "" << "dotfiles/shared.ini" << false;
    QTest::newRow("a chain through .. inside a linked folder") << true << "second" << "../shared.ini" << "dotfiles/shared.ini" << true;
    QTest::newRow("through .. into a folder not yet made, inside a linked folder")
        << true << "../new/shared.ini" << "" << "dotfiles/new/shared.ini" << false;
    QTest::newRow("an absolute link inside a linked folder") << true << "$dir/dotfiles/shared.ini" << "" << "dotfiles/shared.ini" << true;
}

void UserDefaultsTest::aLinkIsFollowedAndStays()
{
    QFETCH(bool, linkedFolder);
    QFETCH(QString, link);
    QFETCH(QString, second);
    QFETCH(QString, real);
    QFETCH(bool, made);
    link.replace(QStringLiteral("$dir"), m_dir->path());
    second.replace(QStringLiteral("$dir"), m_dir->path());
    const QString folder = m_dir->filePath("config/ambrel");
    QVERIFY(QDir().mkpath(m_dir->filePath("config")));
    QVERIFY(QDir().mkpath(m_dir->filePath("dotfiles/ambrel")));
    if (linkedFolder)
        QVERIFY(QFile::link("../dotfiles/ambrel", folder));
    else
        QVERIFY(QDir().mkpath(folder));
    const QString realPath = m_dir->filePath(real);
    if (made) {
        Platform::DesktopUserDefaults d(realPath);
        d.setString("ai.provider", "ollama");
    }
    if (!second.isEmpty())
        QVERIFY(QFile::link(second, folder + "/second"));
    const QString path = folder + "/defaults.ini";
    QVERIFY(QFile::link(link, path));
    {
        Platform::DesktopUserDefaults d(path);
        QCOMPARE(d.stringValue("ai.provider"), made ? std::optional(QStringLiteral("ollama")) : std::nullopt);
        QSignalSpy failed(&d, &UserDefaults::saveFailed);
        d.setBool("selection.autoShow", false);
        d.setString("ai.model", "m");
        d.saveBeforeEnding();
        QCOMPARE(failed.size(), 0);
    }
    // Still the same link, and the file it leads to holds the settings: nothing went elsewhere.
    char target[4096] = {};
    QCOMPARE(::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1), qsizetype(QFile::encodeName(link).size()));
    QCOMPARE(QString::fromLocal8Bit(target), link);
    QVERIFY(QFileInfo(realPath).isFile() && !QFileInfo(realPath).isSymLink());
    const QStringList strays = QDir(m_dir->filePath("config")).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(u' ')));
    Platform::DesktopUserDefaults atTheFile(realPath);
    QCOMPARE(atTheFile.boolValue("selection.autoShow"), std::optional(false));
    QCOMPARE(atTheFile.stringValue("ai.model"), std::optional(QStringLiteral("m")));
    QCOMPARE(atTheFile.stringValue("ai.provider"), made ? std::optional(QStringLiteral("ollama")) : std::nullopt);
    // A start after this one reads what was saved, through the link.
    Platform::DesktopUserDefaults restarted(path);
    QCOMPARE(restarted.boolValue("selection.autoShow"), std::optional(false));
    QCOMPARE(restarted.stringValue("ai.model"), std::optional(QStringLiteral("m")));
}

// A value in the file that reads as absent is not dropped without a word: the log names the key
// and why, once, and never the value.
void UserDefaultsTest::aValueSetAsideIsSaid_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("read"); // as what
    QTest::addColumn<QString>("why");
    QTest::newRow("a text read as a switch") << QByteArray("k=s:secretvalue") << "bool" << "it holds a text where a switch is read";
    QTest::newRow("a switch read as a text") << QByteArray("k=b:true") << "string" << "it holds a switch where a text is read";
    QTest::newRow("a list read as a number") << QByteArray("k=\"l:[\\\"secretvalue\\\"]\"") << "int" << "it holds a list of texts where a whole number is read";
    QTest::newRow("a whole number too large") << QByteArray("k=i:99999999999999999999999") << "int" << "a whole number out of range";
    QTest::newRow("a number too large for a whole one") << QByteArray("k=d:1e300") << "int" << "it holds a number that is no whole number in range";
    QTest::newRow("a number out of range") << QByteArray("k=d:1e999") << "double" << "a number that is no number, or out of range";
    QTest::newRow("a whole number that is words") << QByteArray("k=i:secretvalue") << "int" << "a whole number that is no number";
    QTest::newRow("a switch that is neither") << QByteArray("k=b:secretvalue") << "bool" << "a switch is neither true nor false";
    QTest::newRow("no type") << QByteArray("k=secretvalue") << "string" << "it has no type";
    QTest::newRow("an unknown type") << QByteArray("k=z:secretvalue") << "string" << "its type is unknown";
    QTest::newRow("a list of numbers") << QByteArray("k=\"l:[1,2]\"") << "list" << "a list of texts holding something else";
    QTest::newRow("data that is not base64") << QByteArray("k=x:@@secretvalue") << "data" << "data that is not base64";
    QTest::newRow("a list of the earlier kind") << QByteArray("k=secretvalue, b") << "list" << "it is no text";
}

void UserDefaultsTest::aValueSetAsideIsSaid()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, read);
    QFETCH(QString, why);
    QFile f(m_dir->filePath("defaults.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\ngood=i:7\n" + line + '\n');
    f.close();
    QList<QByteArray> said;
    static QList<QByteArray>* sink = nullptr;
    sink = &said;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && QByteArray(context.category) == "com.corvish.app.UserDefaults")
            sink->append(message.toUtf8());
    });
    bool absent = false;
    {
        Platform::DesktopUserDefaults d(m_dir->filePath("defaults.ini"));
        for (int twice = 0; twice < 2; ++twice) {
            if (read == u"bool")
                absent = !d.boolValue("k");
            else if (read == u"int")
                absent = !d.intValue("k");
            else if (read == u"double")
                absent = !d.doubleValue("k");
            else if (read == u"string")
                absent = !d.stringValue("k");
            else if (read == u"list")
                absent = !d.stringListValue("k");
            else
                absent = !d.dataValue("k");
        }
        QCOMPARE(d.intValue("good"), std::optional<qint64>(7));
    }
    qInstallMessageHandler(previous);
    QVERIFY(absent);
    QCOMPARE(said.size(), 1);
    QCOMPARE(QString::fromUtf8(said.first()), QStringLiteral("the setting \"k\" is set aside: %1; its default is used").arg(why));
    QVERIFY(!said.first().contains("secretvalue"));
}

namespace {

// What QSettings, which wrote and read the settings file so far, reads of the text: each key with
// its text, or "<not a string>".
QMap<QString, QString> asQSettingsReadsIt(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    QMap<QString, QString> out;
    for (const QString& key : settings.allKeys()) {
        const QVariant v = settings.value(key);
        if (!key.isEmpty()) // a value without a name, which nothing can ask for
            out.insert(key, v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("<not a string>"));
    }
    return out;
}

QMap<QString, QString> asReadHere(const QByteArray& text)
{
    QMap<QString, QString> out;
    const IniFormat::Entries entries = IniFormat::parse(text);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        out.insert(it.key(), IniFormat::stringOf(it.value()).value_or(QStringLiteral("<not a string>")));
    return out;
}

} // namespace

// Files written by earlier versions (with QSettings) or by hand read here as they read there.
void UserDefaultsTest::theFileReadsAsItAlwaysHas_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("tagged values") << QByteArray("[General]\nonboarding.completed=b:true\nradial.settings=\"s:{\\\"a\\\":1,\\\"b\\\":[2,3]}\"\n");
    QTest::newRow("quotes, blanks and a comment")
        << QByteArray("[General]\na = \"  s:padded  \"  \nb=s:trailing   \t\nc=s:x ; a comment\n; c=s:commented\nd=\"s:a;b=c\"\n");
    QTest::newRow("escapes") << QByteArray("[General]\ne=s:\\t\\n\\\\\\\"\\x41\\101\\0\\x4e2d\\q\\?\n");
    QTest::newRow("escapes at the end") << QByteArray("[General]\nf=s:a  \\\ng=s:b  \\x\nh=s:c\\x20\n");
    QTest::newRow("lists and other types")
        << QByteArray("[General]\nl=s:a, b\nq=\"s:a\", \"b\"\nv=@Variant(\\0\\0\\0\\x1)\nba=@ByteArray(x)\n"
                      "w=@String(s:w)\nat=@@s\nin=@Invalid()\n");
    QTest::newRow("sections and escaped keys")
        << QByteArray("[General]\ntop=s:1\n\n[scroll]\napps=s:2\n[%General]\nx=s:3\n[general]\ny=s:4\n"
                      "[sp%20ace]\nk%U4E2Dz=s:5\nslash\\key=s:6\n");
    QTest::newRow("a key given twice") << QByteArray("[General]\nk=s:first\nk=s:second\n[General]\nk=s:third\n");
    QTest::newRow("line breaks of other systems") << QByteArray("\xef\xbb\xbf[General]\r\na=s:1\r\nb=s:2\rc=\"s:multi\nline\"\r\n");
    QTest::newRow("a continued line and lines without a value")
        << QByteArray("[General]\na=s:one \\\n  two\nnot a setting\n=s:no key\nz=s:\xe4\xb8\xad\xe6\x96\x87\n");
    QTest::newRow("keys before any section") << QByteArray("early=s:1\n[General]\nlate=s:2\n");
}

void UserDefaultsTest::theFileReadsAsItAlwaysHas()
{
    QFETCH(QByteArray, text);
    const QString path = m_dir->filePath("written.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QCOMPARE(asReadHere(text), asQSettingsReadsIt(path));
}

// What is written here reads back the same here and as QSettings reads it, and what QSettings
// wrote reads the same here.
void UserDefaultsTest::whatIsWrittenReadsBackTheSame_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "selection.autoShow" << "b:true";
    QTest::newRow("empty") << "a.b" << "";
    QTest::newRow("blanks at the ends") << "a.b" << " s: both ends \t";
    QTest::newRow("separators") << "a.b" << "s:a,b;c=d";
    QTest::newRow("quotes and backslashes") << "a.b" << "s:\"q\" \\ \\x41 \\n";
    QTest::newRow("control characters before digits")
        << "a.b" << QString(QStringLiteral("s:")) + QChar(0) + QStringLiteral("1") + QChar(1) + QStringLiteral("f\x7f") + QChar(0x1f);
    QTest::newRow("line breaks") << "a.b" << "s:one\ntwo\r\nthree";
    QTest::newRow("an at sign first") << "a.b" << "@String(x)";
    QTest::newRow("two at signs first") << "a.b" << "@@x";
    QTest::newRow("beyond ASCII") << "a.b" << QString::fromUtf8("s:中文 \xf0\x9f\x98\x80 é");
    QTest::newRow("a key with blanks and signs") << "k e;y=%\\" << "s:v";
    QTest::newRow("a key beyond ASCII") << QString::fromUtf8("中.é") << "s:v";
    QTest::newRow("a key in a section") << "scroll/apps" << "s:v";
    QTest::newRow("a key in a section named General") << "General/x" << "s:v";
}

void UserDefaultsTest::whatIsWrittenReadsBackTheSame()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    IniFormat::Entries entries{{QStringLiteral("other.key"), IniFormat::valueOf(QStringLiteral("s:x"))}};
    entries.insert(key, IniFormat::valueOf(value));
    const QByteArray written = IniFormat::text(entries);
    const QString ours = m_dir->filePath("ours.ini");
    QFile f(ours);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(written);
    f.close();
    const QMap<QString, QString> expected{{QStringLiteral("other.key"), QStringLiteral("s:x")}, {key, value}};
    QCOMPARE(asQSettingsReadsIt(ours), expected);
    QCOMPARE(asReadHere(written), expected);

    const QString theirs = m_dir->filePath("theirs.ini");
    {
        QSettings settings(theirs, QSettings::IniFormat);
        settings.setValue(QStringLiteral("other.key"), QStringLiteral("s:x"));
        settings.setValue(key, value);
    }
    QFile t(theirs);
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(asReadHere(t.readAll()), expected);
}

void UserDefaultsTest::aChangeThatCannotBeSavedIsNotKept()
{
    const QString folder = m_dir->filePath("config");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/defaults.ini";
    {
        Platform::DesktopUserDefaults d(path);
        d.setBool("kept", true);
        d.setInt("gone", 1);
    }
    Platform::DesktopUserDefaults d(path);
    QCOMPARE(d.boolValue("kept"), std::optional(true));
    // The folder can no longer be written (a file stands in its place: this holds even for root).
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QSignalSpy failed(&d, &UserDefaults::saveFailed);
    QSignalSpy changed(&d, &UserDefaults::changed);
    d.setBool("kept", false);
    d.setBool("new", true);
    d.remove("gone");
    // Read as made until the save fails; then taken back, each key said again.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(d.boolValue("new"), std::optional(true));
    QVERIFY(allSaved(d));
    QCOMPARE(failed.size(), 3);
    QCOMPARE(changed.size(), 6);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("gone"));
    QCOMPARE(d.boolValue("kept"), std::optional(true));
    QCOMPARE(d.boolValue("new"), std::nullopt);
    QCOMPARE(d.intValue("gone"), std::optional<qint64>(1));
}

// Each save rewrites and flushes the whole file: storing what it holds already writes nothing,
// yet still announces the key. A file another writer changed meanwhile is written as asked.
void UserDefaultsTest::whatTheFileHoldsIsNotWrittenAgain()
{
    const QString path = m_dir->filePath("defaults.ini");
    {
        Platform::DesktopUserDefaults first(path);
        first.setString("ai.provider", "openRouter");
        first.setBool("selection.autoShow", true);
    }
    // Every save puts a new file in place: the one held open here is then unlinked.
    QFile held(path);
    QVERIFY(held.open(QIODevice::ReadOnly));
    const auto stillInPlace = [&] {
        struct stat st {};
        return ::fstat(held.handle(), &st) == 0 && st.st_nlink == 1;
    };
    Platform::DesktopUserDefaults d(path);
    QSignalSpy changed(&d, &UserDefaults::changed);
    d.setString("ai.provider", "openRouter");
    d.setBool("selection.autoShow", true);
    d.remove("never.stored");
    QVERIFY(allSaved(d));
    QVERIFY(stillInPlace());
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("ai.provider"));

    // Same text, other type: a change.
    d.setString("selection.autoShow", "b:true");
    QVERIFY(allSaved(d));
    QVERIFY(!stillInPlace());
    QCOMPARE(d.stringValue("selection.autoShow"), std::optional(QStringLiteral("b:true")));

    Platform::DesktopUserDefaults other(path);
    other.setString("ai.provider", "ollama");
    QVERIFY(allSaved(other));
    d.setString("ai.provider", "openRouter"); // what d last saw, no longer what the file holds
    QVERIFY(allSaved(d));
    QCOMPARE(Platform::DesktopUserDefaults(path).stringValue("ai.provider"), std::optional(QStringLiteral("openRouter")));
    QCOMPARE(changed.size(), 5);
}


namespace {

// This executable started again as another process of the same user (see main()).
QProcess* startChild(QObject* parent, const QStringList& arguments)
{
    auto* child = new QProcess(parent);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--settings-child")} + arguments);
    return child;
}

// Waits for a line from the child; empty when it ended or said nothing for a minute.
QByteArray lineFrom(QProcess& child)
{
    const QDeadlineTimer deadline(60000);
    while (!child.canReadLine() && child.state() != QProcess::NotRunning && !deadline.hasExpired())
        child.waitForReadyRead(50);
    return child.canReadLine() ? child.readLine().trimmed() : QByteArray();
}

// The keys a writer child makes: "<prefix>.k<i>" for each i below the count, every fifth one
// after the fourth removed again right after the next was written (a removal is a change too).
bool removedByWriter(int i)
{
    return i % 5 == 3;
}

// The child's side: writes `count` keys one per turn of its event loop, as settings change in
// the application, once told to start.
int writeKeys(const QString& how, const QString& path, const QString& prefix, int count)
{
    std::unique_ptr<Platform::DesktopUserDefaults> ours;
    std::unique_ptr<QSettings> theirs;
    if (how == u"qsettings")
        theirs = std::make_unique<QSettings>(path, QSettings::IniFormat);
    else
        ours = std::make_unique<Platform::DesktopUserDefaults>(path);
    const auto key = [&](int i) { return prefix + QStringLiteral(".k") + QString::number(i); };
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 2;
    int i = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (ours) {
            ours->setString(key(i), QString::number(i));
            if (i % 5 == 4)
                ours->remove(key(i - 1));
        } else {
            // As the previous release stored a string, and with the sync its writes came with.
            theirs->setValue(key(i), QStringLiteral("s:") + QString::number(i));
            theirs->sync();
            if (i % 5 == 4) {
                theirs->remove(key(i - 1));
                theirs->sync();
            }
        }
        if (++i == count)
            QCoreApplication::quit();
    });
    step.start(0);
    return QCoreApplication::exec();
}

// Holds the lock of the file until a line or the end of the input comes. "ours-stopping" stops
// this process (as a debugger, a frozen session or an overloaded machine holds a writer up) right
// after it made the lock file, before it locked it.
int holdLock(const QString& how, const QString& path)
{
    QLockFile earlier(path + QStringLiteral(".lock"));
    if (how == u"ours-stopping")
        Platform::LockFile::afterMaking = [] {
            Platform::LockFile::afterMaking = nullptr;
            ::raise(SIGSTOP);
        };
    Platform::LockFile ours(path);
    if (how == u"qlockfile" ? !earlier.tryLock(10000) : ours.lock(std::chrono::seconds(10)) != Platform::LockFile::Outcome::held)
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    return 0;
}

// Takes the lock and lets it go again and again, as a writer whose saves follow one another does,
// holding it `holdMs` each time (a save on a slow disk takes that long), until told to end. Says
// "churning" once it held the lock, and how often it held it when asked ("count").
int churnLock(const QString& path, int holdMs)
{
    Platform::LockFile lock(path);
    qint64 held = 0;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char line[16];
            if (!std::fgets(line, sizeof line, stdin) || std::strcmp(line, "count\n") != 0)
                return 0;
            std::printf("%lld\n", static_cast<long long>(held));
            std::fflush(stdout);
        }
        if (lock.lock(std::chrono::milliseconds(200)) != Platform::LockFile::Outcome::held)
            continue;
        QThread::msleep(holdMs);
        lock.unlock();
        if (++held == 1) {
            std::printf("churning\n");
            std::fflush(stdout);
        }
    }
}

// Makes one change and ends at once, with whatever still waits for the lock.
int setAndEnd(const QString& path, const QString& key)
{
    Platform::DesktopUserDefaults d(path);
    d.setString(key, QStringLiteral("ollama"));
    std::printf("set\n");
    std::fflush(stdout);
    return 0;
}

int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(2);
    if (a.value(0) == u"write" && a.size() == 5)
        return writeKeys(a[1], a[2], a[3], a[4].toInt());
    if (a.value(0) == u"hold" && a.size() == 3)
        return holdLock(a[1], a[2]);
    if (a.value(0) == u"churn" && a.size() == 3)
        return churnLock(a[1], a[2].toInt());
    if (a.value(0) == u"set-and-end" && a.size() == 3)
        return setAndEnd(a[1], a[2]);
    return 3;
}

} // namespace

// Two processes of the user (two sessions of one user, or this release beside the previous one,
// which wrote the file through QSettings) write the file at the same moment: neither loses a key
// of the other, nor a removal, nor what neither of them touched; and a reader of the file at any
// moment finds it whole.
void UserDefaultsTest::processesWritingAtOnceLoseNothing_data()
{
    QTest::addColumn<QString>("second");
    QTest::newRow("two of this release") << "ours";
    QTest::newRow("this release and the previous one") << "qsettings";
}

void UserDefaultsTest::processesWritingAtOnceLoseNothing()
{
    QFETCH(QString, second);
    constexpr int count = 300;
    const QString path = m_dir->filePath("config/defaults.ini");
    {
        Platform::DesktopUserDefaults before(path);
        before.setString("kept.before", "yes");
    }
    QObject owner;
    QProcess* one = startChild(&owner, {"write", "ours", path, "one", QString::number(count)});
    QProcess* two = startChild(&owner, {"write", second, path, "two", QString::number(count)});
    QCOMPARE(lineFrom(*one), QByteArray("ready"));
    QCOMPARE(lineFrom(*two), QByteArray("ready"));
    for (QProcess* child : {one, two}) {
        child->write("go\n");
        QVERIFY(child->waitForBytesWritten(30000));
    }

    // Whenever it is read, the file is whole: what neither touched is in it.
    int reads = 0;
    const QDeadlineTimer deadline(240000);
    while ((one->state() != QProcess::NotRunning || two->state() != QProcess::NotRunning) && !deadline.hasExpired()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            QVERIFY2(IniFormat::parse(text).contains("kept.before"), text.constData());
            ++reads;
        }
        one->waitForFinished(2);
        two->waitForFinished(2);
    }
    for (QProcess* child : {one, two}) {
        QVERIFY2(child->state() == QProcess::NotRunning || child->waitForFinished(1000), "a writer did not end");
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0, child->readAllStandardError().constData());
    }
    QVERIFY(reads > 0);

    const Platform::DesktopUserDefaults after(path);
    QStringList lost, resurrected;
    for (const QString prefix : {"one", "two"}) {
        for (int i = 0; i < count; ++i) {
            const QString key = prefix + QStringLiteral(".k") + QString::number(i);
            const auto value = after.stringValue(key);
            if (removedByWriter(i) && value)
                resurrected << key;
            if (!removedByWriter(i) && value != QString::number(i))
                lost << key;
        }
    }
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 lost: %3").arg(lost.size()).arg(2 * count).arg(lost.mid(0, 10).join(u' '))));
    QVERIFY2(resurrected.isEmpty(), qPrintable(QStringLiteral("%1 removed keys back: %2").arg(resurrected.size()).arg(resurrected.mid(0, 10).join(u' '))));
    QCOMPARE(after.stringValue("kept.before"), std::optional(QStringLiteral("yes")));
}

namespace {

// What the file holds, read as another process would read it now.
std::optional<QString> inFile(const QString& path, const QString& key)
{
    return Platform::DesktopUserDefaults(path).stringValue(key);
}

// Changes the file where it lies, keeping its size and its time: as a tool that edits in place
// and keeps times (a restore, a synchronisation) leaves it.
bool editInPlace(const QString& path, const QByteArray& from, const QByteArray& to)
{
    struct stat before {};
    if (from.size() != to.size() || ::stat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = f.readAll();
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    if (!f.seek(0) || f.write(text) != text.size())
        return false;
    f.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// Another writer changes the file between this store's reads and writes: each write puts in only
// what this store changed or removed, into the file as it stands then, and this store reads back
// what the other changed. Steps: "A" is this store, "B" another, "E" an edit in place; "k=v" sets,
// "-k" removes.
void UserDefaultsTest::onlyWhatThisStoreChangedIsWritten_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected"); // the file at the end, and what A reads
    QTest::newRow("another's new key") << "B y=2; A z=3" << "x=1 y=2 z=3";
    QTest::newRow("another's removal") << "B -x; A z=3" << "z=3";
    QTest::newRow("another's change to a key not changed here") << "B x=9; A z=3" << "x=9 z=3";
    QTest::newRow("a removal here beside another's new key") << "B y=2; A -x" << "y=2";
    QTest::newRow("a key both changed: the last write holds") << "B x=9; A x=1" << "x=1";
    QTest::newRow("a removal here of a key another changed") << "B x=9; A -x" << "";
    QTest::newRow("changes made while another wrote twice") << "A z=3; B x=5; B -z; A w=4" << "x=5 w=4";
    QTest::newRow("a change in place of the same size and time") << "E x=2; A z=3" << "x=2 z=3";
}

void UserDefaultsTest::onlyWhatThisStoreChangedIsWritten()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    const QString path = m_dir->filePath("defaults.ini");
    {
        Platform::DesktopUserDefaults first(path);
        first.setString("x", "1");
    }
    Platform::DesktopUserDefaults a(path);
    Platform::DesktopUserDefaults b(path);
    for (const QString& step : steps.split(u';')) {
        const QString who = step.trimmed().left(1);
        const QString what = step.trimmed().mid(2);
        if (who == u"E") {
            const QStringList kv = what.split(u'=');
            QVERIFY(editInPlace(path, (kv[0] + "=s:1").toUtf8(), (kv[0] + "=s:" + kv[1]).toUtf8()));
            continue;
        }
        Platform::DesktopUserDefaults& store = who == u"A" ? a : b;
        if (what.startsWith(u'-'))
            store.remove(what.mid(1));
        else
            store.setString(what.section(u'=', 0, 0), what.section(u'=', 1));
        QVERIFY(allSaved(store));
    }
    QMap<QString, QString> wanted;
    for (const QString& kv : expected.split(u' ', Qt::SkipEmptyParts))
        wanted.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    const auto valuesOf = [](const UserDefaults& d) {
        QMap<QString, QString> out;
        for (const QString& key : d.keys())
            out.insert(key, d.stringValue(key).value_or(QStringLiteral("<none>")));
        return out;
    };
    QCOMPARE(valuesOf(Platform::DesktopUserDefaults(path)), wanted);
    QCOMPARE(valuesOf(a), wanted);
}

// The settings file keeps the mode it was given, also where a link leads to it; a new one is the
// user's alone.
void UserDefaultsTest::theFileKeepsItsMode_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::newRow("a new file") << "new" << 0600;
    QTest::newRow("a file readable by the group") << "plain" << 0640;
    QTest::newRow("through a link") << "link" << 0604;
}

void UserDefaultsTest::theFileKeepsItsMode()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    const QString path = m_dir->filePath("defaults.ini");
    QString real = path;
    if (kind == u"link") {
        real = m_dir->filePath("dotfiles.ini");
        QVERIFY(QFile::link(real, path));
    }
    if (kind != u"new") {
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nx=s:1\n");
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), mode_t(mode)), 0);
    }
    Platform::DesktopUserDefaults d(path);
    d.setString("y", "2");
    d.setString("x", "3");
    QVERIFY(allSaved(d));
    QCOMPARE(inFile(path, "y"), std::optional(QStringLiteral("2")));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(QFileInfo(path).isSymLink(), kind == u"link");
}

namespace {

// A child that holds the lock of `path` as the earlier release took it (QLockFile) or as this one
// does, until told to let go.
QProcess* startHolder(QObject* parent, const QString& how, const QString& path)
{
    QProcess* holder = startChild(parent, {"hold", how, path});
    return lineFrom(*holder) == "locked" ? holder : nullptr;
}

void endChild(QProcess* child)
{
    if (child && child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished(30000);
    }
}

QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

QString sideName(const QString& path)
{
    const QStringList aside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".set-aside-*"},
                                                                      QDir::AllEntries | QDir::System | QDir::Hidden);
    return aside.size() == 1 ? QFileInfo(path).path() + u'/' + aside.first() : QString();
}

} // namespace

// What may stand under the lock's name when a change is made. A lock whose holder is gone, or
// that nobody has touched for long, or anything that is no lock file, does not stop the change: it
// is saved at once (what is no lock file is set aside, and nothing of it is waited on). A lock held
// by a live process is waited for only briefly: the change is kept, reads as made, and is saved
// once the holder lets go (or its lock grows old), without anything more from the user.
void UserDefaultsTest::whatStandsUnderTheLockName_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("then"); // for a lock that holds: what ends it
    QTest::newRow("left by a killed process of this release") << "killed ours" << "";
    QTest::newRow("left by a killed process of the earlier release") << "killed qlockfile" << "";
    QTest::newRow("naming a live process of another program") << "another program" << "";
    QTest::newRow("written before the machine started again") << "another boot" << "";
    QTest::newRow("naming nobody, untouched for a minute") << "old" << "";
    QTest::newRow("a named pipe") << "fifo" << "";
    QTest::newRow("a link to a named pipe") << "linked fifo" << "";
    QTest::newRow("a folder") << "folder" << "";
    QTest::newRow("a socket, which cannot be opened") << "socket" << "";
    QTest::newRow("held by a live process of this release") << "held ours" << "release";
    QTest::newRow("held by a live process of the earlier release") << "held qlockfile" << "release";
    QTest::newRow("held by a process of another host, until it is old") << "another host" << "age";
}

void UserDefaultsTest::whatStandsUnderTheLockName()
{
    QFETCH(QString, what);
    QFETCH(QString, then);
    const QString path = m_dir->filePath("defaults.ini");
    const QString lock = path + ".lock";
    const QString fifo = what == u"fifo" ? lock : m_dir->filePath("pipe");
    QObject owner;
    QProcess* holder = nullptr;
    auto d = std::make_unique<Platform::DesktopUserDefaults>(path);
    d->setString("before", "1");
    QVERIFY(allSaved(*d));

    const auto writeLock = [&](const QByteArray& text) {
        QFile f(lock);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QByteArray here = QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n';
    if (what.startsWith(u"killed") || what.startsWith(u"held")) {
        holder = startHolder(&owner, what.section(u' ', 1), path);
        QVERIFY(holder);
        if (what.startsWith(u"killed")) {
            endChild(holder);
            QVERIFY(QFileInfo::exists(lock));
        }
    } else if (what == u"another program") {
        QProcess* other = new QProcess(&owner);
        other->start("sleep", {"600"});
        QVERIFY(other->waitForStarted());
        QVERIFY(writeLock(QByteArray::number(other->processId()) + "\nambrel\n" + here + bootId() + '\n'));
    } else if (what == u"another boot") {
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(writeLock(QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program.toUtf8() + '\n' + here
                          + "00000000-0000-0000-0000-000000000000\n"));
    } else if (what == u"old" || what == u"another host") {
        QVERIFY(writeLock(what == u"old" ? QByteArray("not a lock") : QByteArray("1\nambrel\nsomewhere-else\nx\ny\n")));
    } else if (what.contains(u"fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (what == u"linked fifo")
            QVERIFY(QFile::link(fifo, lock));
    } else if (what == u"folder") {
        QVERIFY(QDir().mkpath(lock + "/inside"));
    } else if (what == u"socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(lock);
        QVERIFY(fd >= 0 && size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    const auto age = [&] {
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(lock).constData(), times, 0) == 0;
    };
    if (what == u"old")
        QVERIFY(age());

    QSignalSpy failed(d.get(), &UserDefaults::saveFailed);
    SettingsLog log;
    QElapsedTimer took;
    took.start();
    d->setString("ai.provider", "ollama");
    // The change never waits on the main thread.
    QVERIFY2(took.elapsed() < Platform::DesktopUserDefaults::changeWait.count(), qPrintable(QString::number(took.elapsed())));
    QCOMPARE(d->stringValue("ai.provider"), std::optional(QStringLiteral("ollama")));
    if (then.isEmpty()) {
        QVERIFY(savedWithoutWaitingOn(*d, fifo));
        QCOMPARE(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")));
    } else {
        // The save waits a moment for the lock; then the change waits for the holder, said once.
        QTRY_VERIFY_WITH_TIMEOUT(log.says("another process holds the settings file: the change is kept and saved when it lets go"), 30000);
        QVERIFY(d->hasPendingChanges());
        QCOMPARE(inFile(path, "ai.provider"), std::nullopt);
        // A change made meanwhile waits with the first.
        d->remove("before");
        QCOMPARE(d->stringValue("before"), std::nullopt);
        QCOMPARE(inFile(path, "before"), std::optional(QStringLiteral("1")));
        if (then == u"release") {
            holder->write("release\n");
            QVERIFY(holder->waitForBytesWritten(30000));
        } else {
            QVERIFY(age());
        }
        QTRY_COMPARE_WITH_TIMEOUT(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")), 30000);
        QCOMPARE(inFile(path, "before"), std::nullopt);
        QTRY_VERIFY(!d->hasPendingChanges());
        QTRY_VERIFY(log.says("the settings that waited for the file are saved"));
        QCOMPARE(log.text().count(u"another process holds"), 1);
    }
    QCOMPARE(failed.size(), 0);
    // Nothing is left under the lock's name; what was no lock file is kept beside it.
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(lock).constData(), &st) != 0);
    const QString aside = sideName(lock);
    QCOMPARE(aside.isEmpty(), !(what.contains(u"fifo") || what == u"folder" || what == u"socket"));
    if (what == u"linked fifo")
        QVERIFY(QFileInfo(aside).isSymLink() && QFileInfo(fifo).exists());
    if (what == u"folder")
        QVERIFY(QFileInfo::exists(aside + "/inside"));
    endChild(holder);
    for (QProcess* child : owner.findChildren<QProcess*>())
        endChild(child);
}

// A lock file that its writer may not read (left by another user, or by the user's own hand with
// no read permission) is no lock of anyone this writer could tell: it is set aside, said in the
// log, and the change is saved. Permission bits stop no root, so the writer runs as another user
// where the test runs as root.
void UserDefaultsTest::aLockFileItsWriterMayNotReadIsSetAside()
{
    const bool root = ::geteuid() == 0;
    const QString folder = m_dir->filePath("config");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/defaults.ini";
    const QString lock = path + ".lock";
    {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("written by someone else\n");
    }
    QCOMPARE(::chmod(QFile::encodeName(lock).constData(), 0), 0);
    if (root) {
        // The writer, another user, may go through the test's folder and write in the settings'.
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    QProcess writer;
    if (root)
        writer.setChildProcessModifier([] {
            const gid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(4);
        });
    writer.start(QCoreApplication::applicationFilePath(), {"--settings-child", "set-and-end", path, "ai.provider"});
    QVERIFY(writer.waitForFinished(60000));
    const QByteArray log = writer.readAllStandardError();
    QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0, log.constData());
    QVERIFY2(log.contains("\"defaults.ini.lock\" is no lock file and was set aside as"), log.constData());
    QCOMPARE(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")));
    // Kept as it was, beside.
    const QString aside = sideName(lock);
    QVERIFY(!aside.isEmpty());
    QCOMPARE(QFileInfo(aside).size(), qint64(24));
    QVERIFY(!QFileInfo::exists(lock));
}

// The earlier release, which takes the lock through QLockFile, waits while a process of this one
// holds it, and takes it at once when that process was killed holding it.
void UserDefaultsTest::theEarlierReleaseHonoursThisLock()
{
    const QString path = m_dir->filePath("defaults.ini");
    QObject owner;
    QProcess* holder = startHolder(&owner, "ours", path);
    QVERIFY(holder);
    QLockFile earlier(path + ".lock");
    QVERIFY(!earlier.tryLock(0));
    QCOMPARE(earlier.error(), QLockFile::LockFailedError);
    endChild(holder);
    QVERIFY(QFileInfo::exists(path + ".lock"));
    QVERIFY(earlier.tryLock(10000));
}

// The changes still waiting for the lock when the process ends are saved at its end: when the
// holder lets go or was killed meanwhile. One held to the end does not hold the end up past a
// short while, and the log says what was not saved.
void UserDefaultsTest::anEndSavesWhatWaits_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("saved");
    QTest::newRow("the holder lets go") << "release" << true;
    QTest::newRow("the holder is killed") << "kill" << true;
    QTest::newRow("the holder keeps it") << "keep" << false;
    // Left by a writer killed between making the lock and filling it, just before the start: no
    // live process holds it.
    QTest::newRow("an empty lock, just left") << "empty" << true;
    QTest::newRow("a lock cut short after the number") << "cut short" << true;
    QTest::newRow("a lock cut short in the host") << "cut in the host" << true;
}

void UserDefaultsTest::anEndSavesWhatWaits()
{
    QFETCH(QString, holder);
    QFETCH(bool, saved);
    const QString path = m_dir->filePath("defaults.ini");
    QObject owner;
    QProcess* held = nullptr;
    if (holder == u"empty" || holder.startsWith(u"cut")) {
        QFile lock(path + ".lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        if (holder == u"cut short")
            lock.write(pid);
        else if (holder != u"empty")
            lock.write(pid + "\ntst_Platform_UserDefaults\n" + QSysInfo::machineHostName().toUtf8().left(1));
    } else {
        held = startHolder(&owner, "qlockfile", path);
        QVERIFY(held);
    }
    QProcess* writer = startChild(&owner, {"set-and-end", path, "ai.provider"});
    QCOMPARE(lineFrom(*writer), QByteArray("set"));
    QCOMPARE(inFile(path, "ai.provider"), std::nullopt);
    if (holder == u"release") {
        held->write("release\n");
        QVERIFY(held->waitForBytesWritten(30000));
    } else if (holder == u"kill")
        endChild(held);
    QVERIFY(writer->waitForFinished(60000));
    const QByteArray log = writer->readAllStandardError();
    QVERIFY2(writer->exitStatus() == QProcess::NormalExit && writer->exitCode() == 0, log.constData());
    QCOMPARE(inFile(path, "ai.provider"), saved ? std::optional(QStringLiteral("ollama")) : std::nullopt);
    QCOMPARE(log.contains("another process held the settings file to the end: the changes waiting are not saved (1)"), !saved);
    QVERIFY(!QFileInfo::exists(path + ".lock") || held);
    endChild(held);
}

// Changes given up at the end are not waited for again when the store itself goes: the end is
// held up once, not twice.
void UserDefaultsTest::whatTheEndGaveUpIsNotWaitedForAgain()
{
    const QString path = m_dir->filePath("defaults.ini");
    auto d = std::make_unique<Platform::DesktopUserDefaults>(path);
    Platform::LockFile other(path);
    QCOMPARE(other.lock(std::chrono::milliseconds(0)), Platform::LockFile::Outcome::held);
    d->setString("ai.provider", "ollama");
    QVERIFY(d->hasPendingChanges());
    QTest::ignoreMessage(QtWarningMsg, "another process held the settings file to the end: the changes waiting are not saved (1)");
    d->saveBeforeEnding();
    QVERIFY(!d->hasPendingChanges());
    QElapsedTimer took;
    took.start();
    d.reset();
    QVERIFY2(took.elapsed() < Platform::DesktopUserDefaults::endWait.count(), qPrintable(QString::number(took.elapsed())));
    QCOMPARE(inFile(path, "ai.provider"), std::nullopt);
}

// A writer whose changes wait for the lock gets its turn from others that keep taking it and
// letting it go, however long each of their saves holds it: at its end what waits is saved, within
// the end's wait, and the others go on after it. Nor does the turn it claimed hold anyone back once
// its writer is gone or stopped, or when something else stands under the claim's name.
void UserDefaultsTest::aWaitingWriterGetsItsTurn_data()
{
    QTest::addColumn<int>("writers");     // others taking the lock again and again
    QTest::addColumn<int>("holdMs");      // how long each of their saves holds it
    QTest::addColumn<QString>("claim");   // what stands under the claim's name at the start
    QTest::newRow("another writer saving again and again") << 1 << 5 << "";
    QTest::newRow("another writer on a slow disk") << 1 << 300 << "";
    QTest::newRow("two other writers saving again and again") << 2 << 5 << "";
    QTest::newRow("the claim of a waiter killed while it waited") << 0 << 0 << "killed";
    QTest::newRow("the claim of a waiter stopped while it waited") << 0 << 0 << "stopped";
    QTest::newRow("a folder under the claim's name") << 0 << 0 << "folder";
}

void UserDefaultsTest::aWaitingWriterGetsItsTurn()
{
    QFETCH(int, writers);
    QFETCH(int, holdMs);
    QFETCH(QString, claim);
    const QString path = m_dir->filePath("defaults.ini");
    const QString claimLock = path + ".next.lock";
    QObject owner;
    QList<QProcess*> others;
    for (int i = 0; i < writers; ++i) {
        others << startChild(&owner, {"churn", path, QString::number(holdMs)});
        QCOMPARE(lineFrom(*others.last()), QByteArray("churning"));
    }
    QProcess* claimant = nullptr;
    if (claim == u"killed" || claim == u"stopped") {
        claimant = startHolder(&owner, "ours", path + ".next");
        QVERIFY(claimant);
        if (claim == u"killed") {
            endChild(claimant);
        } else {
            // Stopped longer than any wait for the lock lasts.
            QVERIFY(::kill(pid_t(claimant->processId()), SIGSTOP) == 0);
            const time_t made = ::time(nullptr) - 2 * Platform::LockFile::claimLasts.count() / 1000;
            const timespec times[2] = {{made, 0}, {made, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(claimLock).constData(), times, 0), 0);
        }
        QVERIFY(QFileInfo::exists(claimLock));
    } else if (claim == u"folder") {
        QVERIFY(QDir().mkpath(claimLock + "/inside"));
    }

    auto d = std::make_unique<Platform::DesktopUserDefaults>(path);
    d->setString("ai.provider", "ollama");
    d->setString("kept", "1");
    QElapsedTimer took;
    took.start();
    d->saveBeforeEnding();
    const qint64 ended = took.elapsed();
    QCOMPARE(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")));
    QCOMPARE(inFile(path, "kept"), std::optional(QStringLiteral("1")));
    // The end's wait is a bound on the main thread: a save after it is allowed for.
    QVERIFY2(ended < Platform::DesktopUserDefaults::endWait.count() + 1000, qPrintable(QString::number(ended)));
    if (claim == u"stopped")
        QVERIFY(::kill(pid_t(claimant->processId()), SIGCONT) == 0);
    if (claim == u"folder")
        QVERIFY(QFileInfo::exists(sideName(claimLock) + "/inside"));

    // The others take their turns again.
    for (QProcess* other : std::as_const(others)) {
        const auto count = [&] {
            other->write("count\n");
            return lineFrom(*other).toLongLong();
        };
        const qint64 before = count();
        QVERIFY(before > 0);
        QTRY_VERIFY_WITH_TIMEOUT(count() > before, 60000);
    }
    for (QProcess* child : owner.findChildren<QProcess*>())
        endChild(child);
}

namespace {

// Whether the process is stopped, as the system shows it.
bool isStopped(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd > 0 && stat.size() > nameEnd + 2 && (stat[nameEnd + 2] == 'T' || stat[nameEnd + 2] == 't');
}

} // namespace

// Another writer is stopped midway (by a debugger, a frozen session, a machine that holds it up):
// while it waits for the lock, having claimed the next turn, or between making the lock file and
// locking it. A claim whose writer does not take it up holds nobody back from the free lock: a
// change is saved at once and the quit loses none. A writer that made the lock file holds it as
// long as it lives: it is not taken over (the log says nothing of a lock left behind), nobody else
// holds the lock while it does, and what waited is saved once it lets go.
void UserDefaultsTest::aStoppedWriterHoldsNobodyBack_data()
{
    QTest::addColumn<QString>("stopped");
    QTest::newRow("a waiter stopped while it claims the next turn") << "claimant";
    QTest::newRow("a maker stopped between making the lock file and locking it") << "maker";
}

void UserDefaultsTest::aStoppedWriterHoldsNobodyBack()
{
    QFETCH(QString, stopped);
    const QString path = m_dir->filePath("defaults.ini");
    const QString lockPath = path + ".lock";
    QObject owner;
    QProcess* other = nullptr;
    if (stopped == u"claimant") {
        Platform::LockFile mine(path);
        QCOMPARE(mine.lock(std::chrono::milliseconds(0)), Platform::LockFile::Outcome::held);
        other = startChild(&owner, {"hold", "ours", path});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path + ".next.lock"), 30000);
        QVERIFY(::kill(pid_t(other->processId()), SIGSTOP) == 0);
        QTRY_VERIFY(isStopped(other->processId()));
    } else {
        other = startChild(&owner, {"hold", "ours-stopping", path});
        QTRY_VERIFY_WITH_TIMEOUT(isStopped(other->processId()), 30000);
        QVERIFY(QFileInfo::exists(lockPath));
        // Held up there for long: a minute, as far as anyone can tell.
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), times, 0), 0);
    }

    SettingsLog log;
    auto d = std::make_unique<Platform::DesktopUserDefaults>(path);
    QSignalSpy failed(d.get(), &UserDefaults::saveFailed);
    d->setString("ai.provider", "ollama");
    if (stopped == u"claimant") {
        // Saved while the application runs, well before the claim would run out.
        QTRY_COMPARE_WITH_TIMEOUT(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")),
                                  int(Platform::LockFile::claimLasts.count()) / 2);
    } else {
        QCOMPARE(inFile(path, "ai.provider"), std::nullopt);
        QVERIFY(QFileInfo::exists(lockPath));
        QVERIFY(::kill(pid_t(other->processId()), SIGCONT) == 0);
        QCOMPARE(lineFrom(*other), QByteArray("locked"));
        // The maker's lock is the one under the name: nobody else holds it beside it.
        Platform::LockFile probe(path);
        QCOMPARE(probe.lock(std::chrono::milliseconds(0)), Platform::LockFile::Outcome::busy);
        other->write("release\n");
        QVERIFY(other->waitForFinished(30000));
        QTRY_COMPARE_WITH_TIMEOUT(inFile(path, "ai.provider"), std::optional(QStringLiteral("ollama")), 30000);
    }
    // A change just before the quit is saved at the quit.
    d->setString("kept", "1");
    d->saveBeforeEnding();
    QCOMPARE(inFile(path, "kept"), std::optional(QStringLiteral("1")));
    QCOMPARE(failed.size(), 0);
    const QString told = log.text();
    QVERIFY2(!told.contains(u"not saved") && !told.contains(u"to the end"), qPrintable(told));
    if (stopped == u"maker")
        QVERIFY2(!told.contains(u"left behind"), qPrintable(told));
    if (stopped == u"claimant")
        QVERIFY(::kill(pid_t(other->processId()), SIGCONT) == 0);
    for (QProcess* child : owner.findChildren<QProcess*>())
        endChild(child);
}

// The start's changes are held and written once, after what the user waits for, or at the end
// when it comes first: none is lost, and a value read meanwhile is the one set.
void UserDefaultsTest::heldChangesAreWrittenOnce_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("saved when let go") << "save";
    QTest::newRow("saved at the end") << "end";
    QTest::newRow("saved when the store goes") << "destroy";
}

void UserDefaultsTest::heldChangesAreWrittenOnce()
{
    QFETCH(QString, then);
    const QString path = m_dir->filePath("defaults.ini");
    {
        Platform::DesktopUserDefaults first(path);
        first.setString("kept", "1");
        first.setString("removed", "1");
    }
    QFile held(path);
    QVERIFY(held.open(QIODevice::ReadOnly));
    const auto replacedSince = [&] {
        struct stat st {};
        return ::fstat(held.handle(), &st) == 0 && st.st_nlink == 0;
    };
    auto d = std::make_unique<Platform::DesktopUserDefaults>(path);
    QSignalSpy changed(d.get(), &UserDefaults::changed);
    d->holdSaves();
    d->setBool("selection.autoShow", true);
    d->setString("launch.defaultApplied", "b");
    d->remove("removed");
    d->setInt("count", 5);
    QCOMPARE(changed.size(), 4);
    QCOMPARE(d->boolValue("selection.autoShow"), std::optional(true));
    QCOMPARE(d->stringValue("removed"), std::nullopt);
    QVERIFY(!replacedSince());
    QCOMPARE(inFile(path, "launch.defaultApplied"), std::nullopt);
    // Another process's change meanwhile is kept.
    Platform::DesktopUserDefaults(path).setString("theirs", "2");
    held.close();
    QVERIFY(held.open(QIODevice::ReadOnly));

    if (then == u"save") {
        d->saveHeld();
        QVERIFY(allSaved(*d));
    } else if (then == u"end")
        d->saveBeforeEnding();
    else
        d.reset();
    QVERIFY(replacedSince());
    for (const auto& [key, value] : {std::pair{"selection.autoShow", "b:true"}, {"launch.defaultApplied", "s:b"},
                                      {"count", "i:5"}, {"kept", "s:1"}, {"theirs", "s:2"}})
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(key).toString(), QString::fromLatin1(value));
    QCOMPARE(inFile(path, "removed"), std::nullopt);
    if (d) {
        // Written once: what follows is saved at once again.
        held.close();
        QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(!replacedSince());
        d->setInt("count", 6);
        QVERIFY(allSaved(*d));
        QVERIFY(replacedSince());
        QCOMPARE(changed.size(), 5);
    }
}

// Changes made while a save waits for the lock (another process holds it) are neither lost nor
// taken back by that save's end: they read as made, and are in the file once it lets go, or at
// the end of the process.
void UserDefaultsTest::aChangeWhileASaveWaitsIsKept_data()
{
    QTest::addColumn<bool>("ending");
    QTest::newRow("the other lets go") << false;
    QTest::newRow("the process ends") << true;
}

void UserDefaultsTest::aChangeWhileASaveWaitsIsKept()
{
    QFETCH(bool, ending);
    const QString path = m_dir->filePath("defaults.ini");
    {
        Platform::DesktopUserDefaults first(path);
        first.setString("gone", "1");
    }
    Platform::DesktopUserDefaults d(path);
    Platform::LockFile other(path);
    QCOMPARE(other.lock(std::chrono::milliseconds(0)), Platform::LockFile::Outcome::held);
    SettingsLog log;
    d.setString("k", "1");
    // The save waits for the lock: it claims the next turn.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path + ".next.lock"), 30000);
    d.setString("k", "2");
    d.remove("gone");
    d.setString("j", "x");
    other.unlock();
    if (ending)
        d.saveBeforeEnding();
    else
        QVERIFY(allSaved(d));
    QCOMPARE(d.stringValue("k"), std::optional(QStringLiteral("2")));
    QCOMPARE(d.stringValue("gone"), std::nullopt);
    QCOMPARE(inFile(path, "k"), std::optional(QStringLiteral("2")));
    QCOMPARE(inFile(path, "j"), std::optional(QStringLiteral("x")));
    QCOMPARE(inFile(path, "gone"), std::nullopt);
    QVERIFY2(!log.says("not saved") && !log.says("not kept"), qPrintable(log.text()));
}

// The main thread only records a change: the changes made in one moment go to the disk in one
// save, and a stream of them (a slider dragged) in at most one save per `saveDelay`.
void UserDefaultsTest::changesOfAMomentAreOneSave()
{
    const QString path = m_dir->filePath("defaults.ini");
    Platform::DesktopUserDefaults d(path);
    d.setString("before", "1");
    QVERIFY(allSaved(d));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_dir->path()).constData(), IN_MOVED_TO) >= 0);
    // How often the file was put in place since the last call.
    const auto saves = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && QByteArray(event->name) == "defaults.ini")
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };

    for (int i = 0; i < 50; ++i)
        d.setInt("slider", i);
    QVERIFY(allSaved(d));
    QCOMPARE(saves(), 1);
    QCOMPARE(inFile(path, "slider"), std::nullopt);
    QCOMPARE(Platform::DesktopUserDefaults(path).intValue("slider"), std::optional<qint64>(49));

    // One change a turn for a while, as a drag gives them.
    QElapsedTimer took;
    took.start();
    int i = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] { d.setInt("slider", ++i); });
    step.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(i >= 150, 60000);
    step.stop();
    QVERIFY(allSaved(d));
    const qint64 elapsed = took.elapsed();
    const int made = saves();
    QVERIFY2(made >= 1 && made <= elapsed / Platform::DesktopUserDefaults::saveDelay.count() + 2,
             qPrintable(QStringLiteral("%1 saves in %2 ms").arg(made).arg(elapsed)));
    QCOMPARE(Platform::DesktopUserDefaults(path).intValue("slider"), std::optional<qint64>(i));
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--settings-child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    UserDefaultsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_UserDefaults.moc"
