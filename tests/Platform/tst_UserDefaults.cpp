#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/Desktop/IniFormat.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "PipeGuard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

using Platform::UserDefaults;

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
    void aLinkToAPlainFileIsFollowed();
    void theFileReadsAsItAlwaysHas_data();
    void theFileReadsAsItAlwaysHas();
    void whatIsWrittenReadsBackTheSame_data();
    void whatIsWrittenReadsBackTheSame();
    void aChangeThatCannotBeSavedIsNotKept();
    void whatTheFileHoldsIsNotWrittenAgain();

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
    QVERIFY(endsByItself([&] { d = std::make_unique<Platform::DesktopUserDefaults>(path); }, fifo));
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
    QVERIFY(endsByItself([&] { d->setBool("scroll.enabled", true); }, fifo));
    QCOMPARE(failed.size(), 0);
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QCOMPARE(Platform::DesktopUserDefaults(path).boolValue("scroll.enabled"), std::optional(true));
}

// Settings kept in a collection of the user's files are reached through a link, which stays.
void UserDefaultsTest::aLinkToAPlainFileIsFollowed()
{
    const QString real = m_dir->filePath("dotfiles/ambrel.ini");
    QVERIFY(QDir().mkpath(m_dir->filePath("dotfiles")));
    {
        Platform::DesktopUserDefaults d(real);
        d.setString("ai.provider", "ollama");
    }
    const QString path = m_dir->filePath("defaults.ini");
    QVERIFY(QFile::link(real, path));
    Platform::DesktopUserDefaults d(path);
    QCOMPARE(d.stringValue("ai.provider"), std::optional(QStringLiteral("ollama")));
    d.setBool("selection.autoShow", false);
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(Platform::DesktopUserDefaults(real).boolValue("selection.autoShow"), std::optional(false));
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
    QCOMPARE(failed.size(), 3);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("kept"));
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
    QVERIFY(stillInPlace());
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("ai.provider"));

    // Same text, other type: a change.
    d.setString("selection.autoShow", "b:true");
    QVERIFY(!stillInPlace());
    QCOMPARE(d.stringValue("selection.autoShow"), std::optional(QStringLiteral("b:true")));

    Platform::DesktopUserDefaults other(path);
    other.setString("ai.provider", "ollama");
    d.setString("ai.provider", "openRouter"); // what d last saw, no longer what the file holds
    QCOMPARE(Platform::DesktopUserDefaults(path).stringValue("ai.provider"), std::optional(QStringLiteral("openRouter")));
    QCOMPARE(changed.size(), 5);
}

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_UserDefaults.moc"
