// The built-in text actions: which are candidates for a selection, and what a press does.
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Selection/CurrencyPreference.h"
#include "Selection/SelectionStrings.h"
#include "Selection/TextActionCatalog.h"

#include "Platform/Desktop/DesktopWorkspace.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUrlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Platform;
namespace Catalog = TextActionCatalog;

namespace {
// Builds a selected-text snapshot; a null optional stands for a selection whose text could not be
// read, which the "no text" rows use.
ContextSnapshot text(std::optional<QString> t)
{
    ContextSnapshot s;
    s.kind = ContextKind::selectedText;
    s.selectedText = std::move(t);
    return s;
}

// Keeps the catalogue's order, so every comparison of these lists checks order as well as
// membership.
QStringList ids(const QList<ActionDefinition>& actions)
{
    QStringList out;
    for (const auto& a : actions)
        out << a.id;
    return out;
}

Catalog::Settings settings()
{
    // Google for search and translation, English as the target, and USD as the home currency: the
    // currency row expects "to USD" in its address because of this last value.
    return {SearchEngine::google(), TranslationService::google(), TranslationTarget::english(), QStringLiteral("USD")};
}

// Everything this process writes on its standard output and error while it lives, whichever
// library writes it; the streams are given back at its end.
class WrittenLines {
public:
    // If the temporary file cannot be opened, nothing is redirected, both saved descriptors stay
    // -1, and giveBack only tries to read the file.
    WrittenLines()
    {
        if (!m_file.open())
            return;
        // Flushing first sends output buffered before the capture to the real streams rather than
        // into the file.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            // dup keeps the original stream so it can be put back; fd - 1 maps standard output and
            // error to slots 0 and 1.
            m_saved[fd - 1] = ::dup(fd);
            ::dup2(m_file.handle(), fd);
        }
    }
    // Restores the streams if the test never called giveBack; after an earlier call, the -1 slots
    // leave the streams alone.
    ~WrittenLines() { giveBack(); }
    QByteArray giveBack()
    {
        // Flushes again so lines buffered during the capture reach the file before the descriptors
        // are switched back.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            if (m_saved[fd - 1] >= 0) {
                ::dup2(m_saved[fd - 1], fd);
                ::close(m_saved[fd - 1]);
                // Marks the slot restored, so a later call (the destructor) never calls dup2 on a
                // descriptor that is already closed.
                m_saved[fd - 1] = -1;
            }
        }
        // Reads the file afresh by name, from its start, whatever m_file's own position is.
        QFile written(m_file.fileName());
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }

private:
    QTemporaryFile m_file;
    // The saved copies of descriptors 1 and 2; -1 means nothing is saved or the stream has already
    // been given back.
    int m_saved[2] = {-1, -1};
};

// The desktop's opener, alone on the PATH while it lives: a script that writes its arguments into
// "argument" beside it, then runs `then`; a `then` that is a "#!" line is all of it, and no
// `then` leaves no opener at all.
class StandInOpener {
public:
    // The old PATH is saved in the initializer, before the constructor body replaces it.
    explicit StandInOpener(const QByteArray& then)
        : m_path(qgetenv("PATH"))
    {
        QFile opener(m_folder.filePath(QStringLiteral("xdg-open")));
        // An empty then writes no file, so the folder on the PATH has no opener at all.
        if (!then.isEmpty() && opener.open(QIODevice::WriteOnly)) {
            // The script writes to argument.tmp and then renames it, so argument() never sees a
            // half-written file. It resets its own PATH because the process's PATH holds only this
            // folder, and mv would otherwise not be found.
            opener.write(then.startsWith("#!") ? then + '\n'
                                               : "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s' \"$1\" > '" + QFile::encodeName(m_folder.path())
                                                     + "/argument.tmp' && mv '" + QFile::encodeName(m_folder.path())
                                                     + "/argument.tmp' '" + QFile::encodeName(m_folder.path()) + "/argument'\n"
                                                     + then + '\n');
            opener.close();
            // Owner-only execute permission lets the workspace start the script.
            opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_folder.path()));
    }
    ~StandInOpener() { qputenv("PATH", m_path); }
    QString folder() const { return m_folder.path(); }
    // Gives nothing until the script has run and renamed its file, so tests can poll it with QTRY.
    std::optional<QByteArray> argument() const
    {
        QFile file(m_folder.filePath(QStringLiteral("argument")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_path;
};
} // namespace

class TextActionCatalogTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the default locale for the whole run, so formatted results such as 0.333333 and long
    // integers come out the same on any machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void catalogueIsFixed();
    void availability_data();
    void availability();
    void perform_data();
    void perform();
    void localCurrency_data();
    void localCurrency();
    void aPageNothingOpensKeepsTheTextOutOfTheLog_data();
    void aPageNothingOpensKeepsTheTextOutOfTheLog();
    void aPageOpensWithWhatItTakesOrSaysWhyNot_data();
    void aPageOpensWithWhatItTakesOrSaysWhyNot();
};

void TextActionCatalogTest::catalogueIsFixed()
{
    // Exactly seven built-in actions, in this order.
    QCOMPARE(ids(Catalog::all()), (QStringList{"text.openLink", "text.calculate", "text.convertCurrency", "text.copy",
                                               "text.copyPlain", "text.translate", "text.search"}));
    for (const auto& a : Catalog::all()) {
        QVERIFY(!a.requiresAI);
        QCOMPARE(a.riskLevel, RiskLevel::safe);
    }
    // Calculate is given rank 1 by default.
    QCOMPARE(Catalog::calculate().defaultRank, 1);
    QVERIFY(Catalog::openLink().supports(ContextKind::selectedURL));
    QVERIFY(!Catalog::openLink().supports(ContextKind::selectedText));
    QVERIFY(Catalog::copy().supports(ContextKind::selectedURL));
    QVERIFY(!Catalog::search().supports(ContextKind::selectedURL));
}

void TextActionCatalogTest::availability_data()
{
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<QStringList>("offered");
    // The five actions offered for any text; the rows below add calculate or currency conversion,
    // after openLink, only when the text qualifies.
    const QStringList plain{"text.openLink", "text.copy", "text.copyPlain", "text.translate", "text.search"};
    QTest::newRow("arithmetic") << std::optional<QString>("12*(3+4)")
                                << QStringList{"text.openLink", "text.calculate", "text.copy", "text.copyPlain",
                                               "text.translate", "text.search"};
    QTest::newRow("money") << std::optional<QString>("25 EUR")
                           << QStringList{"text.openLink", "text.convertCurrency", "text.copy", "text.copyPlain",
                                          "text.translate", "text.search"};
    QTest::newRow("words") << std::optional<QString>("plain words") << plain;
    // A missing text is offered the same list as plain words.
    QTest::newRow("no text") << std::optional<QString>() << plain;
}

void TextActionCatalogTest::availability()
{
    QFETCH(std::optional<QString>, selected);
    QFETCH(QStringList, offered);
    QCOMPARE(ids(Catalog::availableActions(text(selected))), offered);
}

void TextActionCatalogTest::perform_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<QString>("outcome"); // "text:…", "done", "nothing"
    QTest::addColumn<QString>("pasteboard");
    QTest::addColumn<QString>("opened");
    using S = std::optional<QString>;
    // 12*(3+4) = 12*7 = 84: the card shows "= 84" and the pasteboard holds the bare number.
    QTest::newRow("calculate") << "text.calculate" << S("12*(3+4)") << "text:= 84" << "84" << "";
    // Exact digits, on the card and on the pasteboard (the C locale groups nothing).
    QTest::newRow("calculate a product past a double's digits")
        << "text.calculate" << S("123456789*987654321") << "text:= 121932631112635269" << "121932631112635269" << "";
    // 10^22 − 1 has 22 nines, more digits than a double keeps exactly.
    QTest::newRow("calculate a difference past a double's digits")
        << "text.calculate" << S("10000000000000000000000-1") << "text:= 9999999999999999999999" << "9999999999999999999999" << "";
    // 2^53 + 1 is the first integer a double cannot hold, so the + 0 would round it if computed in
    // doubles.
    QTest::newRow("calculate an odd integer past 2^53")
        << "text.calculate" << S("9007199254740993+0") << "text:= 9007199254740993" << "9007199254740993" << "";
    // Shows 0.3 rather than a double's 0.30000000000000004.
    QTest::newRow("calculate decimals") << "text.calculate" << S("0.1+0.2") << "text:= 0.3" << "0.3" << "";
    // A non-terminating quotient is cut to six decimal places.
    QTest::newRow("calculate a division") << "text.calculate" << S("1/3") << "text:= 0.333333" << "0.333333" << "";
    QTest::newRow("calculate words") << "text.calculate" << S("hello") << "nothing" << "" << "";
    // Builds a search for "25 EUR to USD", using USD from settings(), with spaces encoded as %20.
    QTest::newRow("currency") << "text.convertCurrency" << S("25 EUR") << "done" << ""
                              << "https://www.google.com/search?q=25%20EUR%20to%20USD";
    QTest::newRow("currency without amount") << "text.convertCurrency" << S("words") << "nothing" << "" << "";
    QTest::newRow("copy") << "text.copy" << S(" a b ") << "done" << " a b " << "";
    QTest::newRow("copy plain") << "text.copyPlain" << S("x\ny") << "done" << "x\ny" << "";
    // Search keeps the surrounding spaces, whereas openLink below trims whitespace before opening.
    QTest::newRow("search untrimmed") << "text.search" << S(" qt ") << "done" << ""
                                      << "https://www.google.com/search?q=%20qt%20";
    QTest::newRow("search lone surrogate") << "text.search" << S(QString(QChar(0xDC00))) << "nothing" << "" << "";
    QTest::newRow("open trimmed link") << "text.openLink" << S("\n https://example.com/a \t") << "done" << ""
                                       << "https://example.com/a";
    QTest::newRow("open non-address") << "text.openLink" << S("not a link") << "nothing" << "" << "";
    // A file address is refused, even though it parses as an address.
    QTest::newRow("open file address") << "text.openLink" << S("file:///etc/passwd") << "nothing" << "" << "";
    QTest::newRow("no text") << "text.copy" << S() << "nothing" << "" << "";
    QTest::newRow("empty text") << "text.search" << S("") << "nothing" << "" << "";
    QTest::newRow("unknown id") << "text.unknown" << S("hello") << "nothing" << "" << "";
}

void TextActionCatalogTest::perform()
{
    QFETCH(QString, id);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QString, outcome);
    QFETCH(QString, pasteboard);
    QFETCH(QString, opened);
    SimulatedPasteboard board;
    SimulatedWorkspace workspace;
    ActionDefinition action;
    action.id = id;
    // Each row gets a fresh pasteboard and workspace, so what is found there comes from this press
    // alone.
    const auto result = Catalog::perform(action, text(selected), settings(), board, workspace);
    // mid(5) drops the "text:" prefix to get the card text.
    if (outcome.startsWith("text:"))
        QCOMPARE(result, Catalog::Outcome(Catalog::Text{outcome.mid(5), true})); // and on the pasteboard
    else if (outcome == "done")
        QCOMPARE(result, Catalog::Outcome(Catalog::Done{}));
    else
        QCOMPARE(result, Catalog::Outcome(Catalog::NothingToDo{}));
    // An empty expected string means the pasteboard must hold no string.
    QCOMPARE(board.string().value_or(""), pasteboard);
    if (!pasteboard.isEmpty())
        QCOMPARE(board.items().first().types(), QStringList{Pasteboard::typeString}); // plain text only
    // Compares only the first opened address, in its fully encoded form, or an empty string when
    // nothing was opened.
    QCOMPARE(workspace.openedURLs.isEmpty() ? QString() : workspace.openedURLs.first().toString(QUrl::FullyEncoded), opened);
}

void TextActionCatalogTest::localCurrency_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    // A locale's currency is used when supported; an unsupported one (es_MX) or a locale without
    // one (C) falls back to USD.
    QTest::newRow("Japan") << "ja_JP" << "JPY";
    QTest::newRow("China") << "zh_CN" << "CNY";
    QTest::newRow("Mexico, not supported") << "es_MX" << "USD";
    QTest::newRow("no currency") << "C" << "USD";
}

void TextActionCatalogTest::localCurrency()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    QCOMPARE(CurrencyPreference::localCode(QLocale(locale)), code);
}

// On a desktop with no opener for web pages, each road to a page is told that nothing opened it,
// and nothing the process writes (our lines, Qt's, any library's) holds the selected text.
void TextActionCatalogTest::aPageNothingOpensKeepsTheTextOutOfTheLog_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("selected");
    // A piece of the selection that the built address would carry, so its absence from the output
    // shows the address was not written.
    QTest::addColumn<QByteArray>("telling"); // what of the selection its address carries
    QTest::newRow("search") << "text.search" << "quokka lantern" << QByteArray("quokka");
    QTest::newRow("translate") << "text.translate" << "quokka lantern" << QByteArray("quokka");
    QTest::newRow("convert") << "text.convertCurrency" << "25 EUR" << QByteArray("EUR");
    QTest::newRow("a selected address with its query") << "text.openLink" << "https://example.invalid/a?q=quokka%20lantern"
                                                       << QByteArray("quokka");
}

void TextActionCatalogTest::aPageNothingOpensKeepsTheTextOutOfTheLog()
{
    QFETCH(QString, id);
    QFETCH(QString, selected);
    QFETCH(QByteArray, telling);
    // An empty folder as the whole PATH, also given to the workspace as its search list, leaves no
    // opener to find.
    QTemporaryDir noOpener;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(noOpener.path()));
    // Turns on the application's logging categories, so any line they would write is produced and
    // can be checked.
    QLoggingCategory::setFilterRules(QStringLiteral("com.corvish.app.*=true"));
    // Puts PATH and the filter rules back, even when a check returns early.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        QLoggingCategory::setFilterRules(QString());
    });
    SimulatedPasteboard board;
    DesktopWorkspace workspace(QStringList{noOpener.path()});
    ActionDefinition action;
    action.id = id;
    bool notOpened = false;
    // Starts capturing only after setup, so the captured lines come from the press.
    WrittenLines written;
    // A known line: if it is missing, the capture failed, and the check on telling would otherwise
    // pass without having looked at anything.
    qWarning("canary of the capture");
    const auto result = Catalog::perform(action, text(selected), settings(), board, workspace,
                                         [&](Platform::OpenOutcome) { notOpened = true; });
    // Nothing fails while the streams are taken: a failure's own report would land there.
    const bool told = QTest::qWaitFor([&] { return notOpened; }, 10000);
    // The streams are given back before any check, so a failing check reports to the real output.
    const QByteArray lines = written.giveBack();
    QCOMPARE(result, Catalog::Outcome(Catalog::Done{}));
    QVERIFY(told);
    QVERIFY2(lines.contains("canary of the capture"), lines.constData());
    QVERIFY2(!lines.contains(telling), lines.constData());
}

// A selection longer than a search or translation page takes (20,000 Chinese characters come to
// 180 KB once encoded, past what the system hands a program in one argument) opens the page with
// the selection shortened at a character, and the card says how much went in. What keeps a page
// from opening is said with its own cause: no opener, an opener that cannot start, an address too
// long to hand over (a selected link is never shortened), or an opener that found no browser.
void TextActionCatalogTest::aPageOpensWithWhatItTakesOrSaysWhyNot_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<QString>("placeholder"); // the query's key in the address; empty: no page opens
    QTest::addColumn<int>("sent");            // characters of the selection in the address
    QTest::addColumn<QString>("said");        // on the card: the outcome's text, or why not opened

    // Repeats the sentence and cuts it to exactly 20,000 characters.
    QString chinese;
    const QString sentence = QStringLiteral("我们今天在图书馆里读了很多关于历史和文化的书，");
    while (chinese.size() < 20000)
        chinese += sentence;
    chinese.truncate(20000);
    QString words;
    // "lantern quokka " is 15 characters, so the text ends up a little over 100,000 characters;
    // the rows use words.size() and not a fixed count.
    while (words.size() < 100000)
        words += QStringLiteral("lantern quokka ");
    // About 140 KB of address; a selected link is never shortened, so it cannot be handed over.
    const QString link = QStringLiteral("https://example.invalid/?q=") + QString(140 * 1024, u'a');
    const QByteArray opens("exit 0");
    // Builds the expected card text from a string key, filled with the number of characters sent
    // and the total.
    const auto shortened = [](const char* key, int sent, int of) {
        return SelectionStrings::string(QString::fromLatin1(key)).arg(QString::number(sent), QString::number(of));
    };
    // 888 characters of three bytes each, nine once encoded: the most that fits in 8,000.
    QTest::newRow("search, 20,000 Chinese characters")
        << "text.search" << chinese << opens << "q" << 888 << shortened("result.shortenedSearch", 888, 20000);
    QTest::newRow("translate, 20,000 Chinese characters")
        << "text.translate" << chinese << opens << "text" << 888 << shortened("result.shortenedTranslation", 888, 20000);
    // Search takes 2,048 characters of words and translation 5,000.
    QTest::newRow("search, 100 KB of words")
        << "text.search" << words << opens << "q" << 2048 << shortened("result.shortenedSearch", 2048, int(words.size()));
    QTest::newRow("translate, 100 KB of words")
        << "text.translate" << words << opens << "text" << 5000
        << shortened("result.shortenedTranslation", 5000, int(words.size()));
    // A selection that fits is sent whole, and an empty said means the result is Done.
    QTest::newRow("search that fits") << "text.search" << sentence << opens << "q" << int(sentence.size()) << "";
    QTest::newRow("a link too long to hand over")
        << "text.openLink" << link << opens << "" << 0 << SelectionStrings::string("result.addressTooLong");
    QTest::newRow("no opener") << "text.search" << sentence << QByteArray() << "" << 0
                               << SelectionStrings::string("result.noOpener");
    // The interpreter does not exist, so starting the opener fails with ENOENT, and the message
    // carries the system's text for it.
    QTest::newRow("an opener that cannot start")
        << "text.search" << sentence << QByteArray("#!/nonexistent/interpreter") << "" << 0
        << SelectionStrings::string("result.openerNotStarted").arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    // The opener runs and records the address (888 characters under "text"), then exits with 3, so
    // the page counts as not opened.
    QTest::newRow("no browser") << "text.translate" << chinese << QByteArray("exit 3") << "text" << 888
                                << SelectionStrings::string("result.notOpened");
}

void TextActionCatalogTest::aPageOpensWithWhatItTakesOrSaysWhyNot()
{
    QFETCH(QString, id);
    QFETCH(QString, selected);
    QFETCH(QByteArray, opener);
    QFETCH(QString, placeholder);
    QFETCH(int, sent);
    QFETCH(QString, said);
    StandInOpener standIn(opener);
    SimulatedPasteboard board;
    DesktopWorkspace workspace(QStringList{standIn.folder()});
    ActionDefinition action;
    action.id = id;
    std::optional<Platform::OpenOutcome> notOpened;
    const auto result = Catalog::perform(action, text(selected), settings(), board, workspace,
                                         [&](Platform::OpenOutcome outcome) { notOpened = outcome; });
    // No page action leaves anything on the pasteboard.
    QVERIFY(!board.string());
    const bool opens = !placeholder.isEmpty();
    if (opens) {
        // The stand-in ran on the address: the page's placeholder holds the start of the selection.
        QTRY_VERIFY_WITH_TIMEOUT(standIn.argument(), 20000);
        // StrictMode makes a badly encoded address fail the validity check.
        const QUrl address(QString::fromUtf8(*standIn.argument()), QUrl::StrictMode);
        QVERIFY(address.isValid());
        // Bounds the bytes actually handed to the opener, printing their count on failure.
        QVERIFY2(standIn.argument()->size() <= 8100, QByteArray::number(standIn.argument()->size()).constData());
        // The decoded value must be exactly sent characters long and a prefix of the selection, so
        // shortening keeps the start of the selection.
        const QString query = QUrlQuery(address).queryItemValue(placeholder, QUrl::FullyDecoded);
        QCOMPARE(query.size(), qsizetype(sent));
        QVERIFY(selected.startsWith(query));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(notOpened, 20000);
        // The script never ran, or ran without recording an address.
        QVERIFY(!standIn.argument());
    }
    // Only an opener that exits 0 counts as opened; the exit 3 row opens a page but is checked in
    // the else branch.
    if (opens && opener == "exit 0") {
        // Opened: a shortened selection is said on the card, a whole one closes the toolbar.
        QCOMPARE(result, said.isEmpty() ? Catalog::Outcome(Catalog::Done{}) : Catalog::Outcome(Catalog::Text{said, false}));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(notOpened, 20000);
        // The callback's outcome, turned into card text, must name the right cause.
        QCOMPARE(Catalog::notOpenedMessage(*notOpened), said);
    }
}

// Runs every test slot in order, starting with initTestCase.
QTEST_MAIN(TextActionCatalogTest)
#include "tst_TextActionCatalog.moc"
