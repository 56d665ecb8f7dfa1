/*
 * Tests the rename flow against real temporary folders. proposedName turns a model's reply into a
 * base name. candidates judges each file's reply against its folder and against the other replies
 * in the batch. apply moves only the selected candidates that have no problem key, and undo moves
 * the renamed items back in reverse order. Candidates come from DiskFileOperations or
 * FaultyFileOperations, and apply and undo take the same operations object, whose recorded calls
 * show which moves ran. The Result that apply returns is what undo needs as input.
 */
#include "FaultyFileOperations.h"
#include "LocalActions/Files/SmartRename.h"
#include "LocalActions/LocalActionsStrings.h"
#include "SecurityCore/ModuleStrings.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

// Creates or truncates the file and writes the given bytes. If the file cannot be opened, nothing
// happens and no error is reported, so a caller that needs the file must check for it separately.
void touch(const QString& path, const QByteArray& contents = "x")
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

// Returns the whole file, or an empty array when it cannot be opened. A missing file and an empty
// file therefore read back the same.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QDir::Hidden makes dot-names show up in the listing, and QDir::Name sorts the entries by name.
// The expected lists in the tests are written in that order, e.g. "Alpha.txt" comes before "b.txt"
// because uppercase sorts first.
QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// name / problem key or "ok" / selected
QString describe(const SmartRename::Candidate& c)
{
    // Builds "name|problem|on/off", so one string comparison checks all three outcomes. For
    // example, a candidate whose resulting name is "x.txt", with no problem and deselected, gives
    // "x.txt|ok|off".
    return QStringLiteral("%1|%2|%3").arg(c.resultingName(), c.problemKey.value_or(QStringLiteral("ok")),
                                          c.isSelected ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace

// Every slot runs with its own QTemporaryDir, so files from one row never affect another row.
class SmartRenameTest : public QObject {
    Q_OBJECT

private slots:
    void stripsExtensions_data();
    void stripsExtensions();
    void buildsCandidates_data();
    void buildsCandidates();
    void judgesTheListAsAWhole_data();
    void judgesTheListAsAWhole();
    void appliesWhatIsApplicable();
    void appliesTrustingTheCaller();
    void undoesInReverse();
    void undoGoesOnAfterAFailure();
    void hasTextsForItsKeys();
};

// The rows pin down the extension rule. The reply's suffix after its last dot is dropped only when
// it is 2 to 5 letters of any script and the file itself has an extension. "pdf" and "final" (5
// letters) go; "b" (1 letter), "jpegxl" (6 letters) and "a1" (has a digit) stay. The reply's
// suffix does not have to match the file's own: "tar" is dropped from a ".gz" file. A name whose
// only dot is the first character, and a trailing dot, are both kept.
void SmartRenameTest::stripsExtensions_data()
{
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("proposed");

    QTest::newRow("own extension") << "Quarterly Report.pdf" << "/f/x.pdf" << "Quarterly Report";
    QTest::newRow("other extension") << "Quarterly Report.pdf" << "/f/x.txt" << "Quarterly Report";
    QTest::newRow("digit is no letter") << "notes.a1" << "/f/x.txt" << "notes.a1";
    QTest::newRow("six letters") << "photo.jpegxl" << "/f/x.jpg" << "photo.jpegxl";
    QTest::newRow("one letter") << "plan.b" << "/f/x.txt" << "plan.b";
    QTest::newRow("letters of any script") << "报告.文档" << "/f/x.docx" << "报告";
    QTest::newRow("accented letters") << "résumé.résu" << "/f/x.txt" << "résumé";
    QTest::newRow("tar taken for an extension") << "archive.tar" << "/f/x.gz" << "archive";
    QTest::newRow("only dot first") << ".hidden" << "/f/x.txt" << ".hidden";
    QTest::newRow("file without extension") << "readme.md" << "/f/README" << "readme.md";
    // Surrounding spaces and the newline are trimmed before the suffix is looked at, so ".txt" is
    // still found and removed.
    QTest::newRow("trimmed") << "  spaced name.txt \n" << "/f/x.txt" << "spaced name";
    QTest::newRow("last dot decides") << "v1.2.final" << "/f/x.txt" << "v1.2";
    QTest::newRow("trailing dot") << "name." << "/f/x.txt" << "name.";
}

// Only the file URL's extension is used here; the files under "/f" are never created, so
// proposedName does not need the path to exist.
void SmartRenameTest::stripsExtensions()
{
    QFETCH(QString, suggestion);
    QFETCH(QString, file);
    QFETCH(QString, proposed);
    QCOMPARE(SmartRename::proposedName(suggestion, QUrl::fromLocalFile(file)), proposed);
}

// expected is the describe() string of the single candidate, and proposed is the base name before
// the file's extension is appended.
void SmartRenameTest::buildsCandidates_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("proposed");

    const QString a255(255, QLatin1Char('a'));
    // The resulting name is the proposed name plus the file's own extension: "Quarterly Report" +
    // ".pdf".
    QTest::newRow("plain") << "old.pdf" << "Quarterly Report.pdf" << QStringList() << "Quarterly Report.pdf|ok|on"
                           << "Quarterly Report";
    // A "Suggested name:" prefix and the surrounding quotes are removed from the reply.
    QTest::newRow("model wrapping cleaned") << "old.pdf" << "Suggested name: \"Tax Return 2024\"" << QStringList()
                                            << "Tax Return 2024.pdf|ok|on" << "Tax Return 2024";
    // A fenced block is reduced to the line inside it, and its ".txt" is then stripped as an
    // extension.
    QTest::newRow("fenced") << "old.txt" << "```\nmeeting-notes.txt\n```" << QStringList() << "meeting-notes.txt|ok|on"
                            << "meeting-notes";
    // A reply of only spaces trims to an empty name. The resulting name is then just ".txt", and
    // the candidate is flagged and deselected.
    QTest::newRow("empty") << "old.txt" << "   " << QStringList() << ".txt|rename.problem.empty|off" << "";
    QTest::newRow("slash") << "old.txt" << "a/b" << QStringList() << "a/b.txt|rename.problem.illegalCharacters|off"
                           << "a/b";
    // The name also begins with a dot, but the illegal-character problem is the one reported for
    // it.
    QTest::newRow("colon before dot") << "old.txt" << ".a:b" << QStringList()
                                      << ".a:b.txt|rename.problem.illegalCharacters|off" << ".a:b";
    QTest::newRow("leading dot") << "old.txt" << ".hidden" << QStringList() << ".hidden.txt|rename.problem.leadingDot|off"
                                 << ".hidden";
    // The length is that of the name the file would have: its extension counts.
    const QString a251(251, QLatin1Char('a'));
    // 251 'a' characters + ".txt" = 255 bytes, which is the largest length that passes.
    QTest::newRow("255 bytes with the extension pass") << "old.txt" << a251 << QStringList() << a251 + ".txt|ok|on" << a251;
    // 252 + 4 = 256 bytes is one byte too many. The limit is measured on the name with its
    // extension, not on the reply alone.
    QTest::newRow("256 bytes with the extension fail")
        << "old.txt" << a251 + "a" << QStringList() << a251 + "a.txt|rename.problem.tooLong|off" << a251 + "a";
    QTest::newRow("a 253-byte reply, 257 with the extension")
        << "old.txt" << a251 + "aa" << QStringList() << a251 + "aa.txt|rename.problem.tooLong|off" << a251 + "aa";
    // With no extension to add, the 255-byte limit applies to the reply alone.
    QTest::newRow("255 bytes without an extension pass") << "README" << a255 << QStringList() << a255 + "|ok|on" << a255;
    QTest::newRow("256 bytes without an extension fail")
        << "README" << a255 + "a" << QStringList() << a255 + "a|rename.problem.tooLong|off" << a255 + "a";
    // U+00E9 takes 2 bytes in UTF-8, so 128 of them are 256 bytes before ".txt" is added. The
    // limit is counted in bytes, not in characters.
    QTest::newRow("128 two-byte letters fail") << "old.txt" << QString(128, QChar(0xe9)) << QStringList()
                                               << QString(128, QChar(0xe9)) + ".txt|rename.problem.tooLong|off"
                                               << QString(128, QChar(0xe9));
    // A resulting name equal to the current one is not a problem, but the candidate starts
    // unselected because there is nothing to do.
    QTest::newRow("unchanged") << "same.txt" << "same" << QStringList() << "same.txt|ok|off" << "same";
    // The precomposed é and "e" plus a combining accent compare as the same name, so this counts
    // as unchanged rather than as a rename.
    QTest::newRow("unchanged, other normal form") << QStringLiteral("Caf\u00e9.txt") << QStringLiteral("Cafe\u0301")
                                                  << QStringList() << QStringLiteral("Cafe\u0301.txt|ok|off")
                                                  << QStringLiteral("Cafe\u0301");
    // Only the letter case differs, yet it counts as a real rename and stays selected.
    QTest::newRow("case change is a change") << "same.txt" << "Same" << QStringList() << "Same.txt|ok|on" << "Same";
    // Entries passed in present are created next to the file first. A name already in the folder
    // flags the candidate with the exists key.
    QTest::newRow("name taken in the folder") << "old.txt" << "taken" << QStringList{"taken.txt"}
                                              << "taken.txt|rename.problem.exists|off" << "taken";
    // A name that differs from one in the folder only in its Unicode form looks the same there.
    QTest::newRow("taken in the other normal form") << "old.txt" << QStringLiteral("Cafe\u0301")
                                                    << QStringList{QStringLiteral("Caf\u00e9.txt")}
                                                    << QStringLiteral("Cafe\u0301.txt|rename.problem.exists|off")
                                                    << QStringLiteral("Cafe\u0301");
    QTest::newRow("taken in the other normal form, the other way")
        << "old.txt" << QStringLiteral("Caf\u00e9") << QStringList{QStringLiteral("Cafe\u0301.txt")}
        << QStringLiteral("Caf\u00e9.txt|rename.problem.exists|off") << QStringLiteral("Caf\u00e9");
    // A trailing "/" makes the entry a directory. It blocks the name just as a file would, even in
    // the other normal form.
    QTest::newRow("a folder in the other normal form")
        << "old.txt" << QStringLiteral("Cafe\u0301") << QStringList{QStringLiteral("Caf\u00e9.txt/")}
        << QStringLiteral("Cafe\u0301.txt|rename.problem.exists|off") << QStringLiteral("Cafe\u0301");
    // The comparison with names in the folder is case-sensitive, so "café.txt" does not collide
    // with "Café.txt".
    QTest::newRow("other letter case is another name here")
        << "old.txt" << QStringLiteral("caf\u00e9") << QStringList{QStringLiteral("Caf\u00e9.txt")}
        << QStringLiteral("caf\u00e9.txt|ok|on") << QStringLiteral("caf\u00e9");
    // A reply over two lines is no name; nor one holding a tab.
    QTest::newRow("a line break") << "old.txt" << "line1\nline2" << QStringList()
                                  << "line1\nline2.txt|rename.problem.controlCharacters|off" << "line1\nline2";
    // A tab counts as a control character, just like the line break in the previous row.
    QTest::newRow("a tab") << "old.txt" << "a\tb" << QStringList() << "a\tb.txt|rename.problem.controlCharacters|off"
                           << "a\tb";
    QTest::newRow("folder taken too") << "old.txt" << "dir" << QStringList{"dir.txt/"}
                                      << "dir.txt|rename.problem.exists|off" << "dir";
    // README has no extension, so ".md" is kept and nothing is appended to the resulting name.
    QTest::newRow("no extension, nothing stripped") << "README" << "read me.md" << QStringList() << "read me.md|ok|on"
                                                    << "read me.md";
}

// The row's file is created in a fresh folder, followed by the row's present entries. The
// comparison then takes place on the real disk.
void SmartRenameTest::buildsCandidates()
{
    QFETCH(QString, file);
    QFETCH(QString, suggestion);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QFETCH(QString, proposed);

    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    // The file being renamed must exist, because the unchanged and exists checks look at the
    // folder around it.
    touch(path);
    for (const QString& name : present) {
        if (name.endsWith(QLatin1Char('/')))
            QDir(dir.path()).mkdir(name.chopped(1));
        else
            touch(dir.filePath(name));
    }
    DiskFileOperations disk;
    // One URL is paired with one reply, so exactly one candidate is expected.
    const auto list = SmartRename::candidates({QUrl::fromLocalFile(path)}, {suggestion}, disk);
    QCOMPARE(list.size(), 1);
    QCOMPARE(describe(list.first()), expected);
    QCOMPARE(list.first().proposedName, proposed);
    // A candidate's id is the file's local path, and originalName is the file name within it.
    QCOMPARE(list.first().id, path);
    QCOMPARE(list.first().originalName(), file);
}

// Rows check how the replies in one batch affect each other, with no extra files in the folder.
void SmartRenameTest::judgesTheListAsAWhole_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("suggestions");
    QTest::addColumn<QStringList>("expected");

    // A file with no matching reply gets an empty name and is flagged, so the list keeps one
    // candidate for each file.
    QTest::newRow("fewer suggestions than files")
        << QStringList{"a.txt", "b.txt", "c.txt"} << QStringList{"one", "two"}
        << QStringList{"one.txt|ok|on", "two.txt|ok|on", ".txt|rename.problem.empty|off"};
    // The list follows the files; any reply beyond the last file is ignored.
    QTest::newRow("extra suggestions ignored") << QStringList{"a.txt"} << QStringList{"one", "two"}
                                               << QStringList{"one.txt|ok|on"};
    // Within the batch, names collide regardless of letter case. The first candidate claims the
    // name and the later one gets the duplicate key.
    QTest::newRow("same name in other case") << QStringList{"a.txt", "b.txt"} << QStringList{"Report", "REPORT"}
                                             << QStringList{"Report.txt|ok|on", "REPORT.txt|rename.problem.duplicate|off"};
    // The same base name on files with different extensions produces different resulting names, so
    // there is no duplicate.
    QTest::newRow("same name, other extensions") << QStringList{"a.txt", "b.pdf"} << QStringList{"Report", "report"}
                                                 << QStringList{"Report.txt|ok|on", "report.pdf|ok|on"};
    // Case and Unicode form are both folded when names in the batch are compared.
    QTest::newRow("same name in other normal forms")
        << QStringList{"a.txt", "b.txt"} << QStringList{QStringLiteral("Caf\u00e9"), QStringLiteral("CAFE\u0301")}
        << QStringList{QStringLiteral("Caf\u00e9.txt|ok|on"), QStringLiteral("CAFE\u0301.txt|rename.problem.duplicate|off")};
    // An unchanged candidate does not claim its name, so a later "Keep" is not a duplicate of it.
    // "Keep" does not collide with keep.txt on disk either, because that comparison is
    // case-sensitive.
    QTest::newRow("an unchanged file claims nothing")
        << QStringList{"keep.txt", "b.txt"} << QStringList{"keep", "Keep"}
        << QStringList{"keep.txt|ok|off", "Keep.txt|ok|on"}; // names on disk are case-sensitive here
    // A refused candidate does not claim its name either, so the second one reports the same
    // illegal characters instead of the duplicate key.
    QTest::newRow("a refused name claims nothing") << QStringList{"a.txt", "b.txt"} << QStringList{"x/y", "x/y"}
                                                   << QStringList{"x/y.txt|rename.problem.illegalCharacters|off",
                                                                  "x/y.txt|rename.problem.illegalCharacters|off"};
    QTest::newRow("no files") << QStringList() << QStringList{"one"} << QStringList();
}

// Every file is created first, so candidates sees the whole batch in the folder before judging any
// of it.
void SmartRenameTest::judgesTheListAsAWhole()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, suggestions);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QList<QUrl> urls;
    for (const QString& name : files) {
        touch(dir.filePath(name));
        urls << QUrl::fromLocalFile(dir.filePath(name));
    }
    DiskFileOperations disk;
    QStringList actual;
    for (const auto& candidate : SmartRename::candidates(urls, suggestions, disk))
        actual << describe(candidate);
    QCOMPARE(actual, expected);
}

void SmartRenameTest::appliesWhatIsApplicable()
{
    QTemporaryDir dir;
    const QStringList names{"a.txt", "b.txt", "c.txt", "d.txt"};
    QList<QUrl> urls;
    for (const QString& name : names) {
        // Each file holds its own name as its contents, so after the rename Alpha.txt can be shown
        // to be the former a.txt.
        touch(dir.filePath(name), name.toUtf8());
        urls << QUrl::fromLocalFile(dir.filePath(name));
    }
    FaultyFileOperations files;
    auto list = SmartRename::candidates(urls, {"Alpha", "Beta", "Gamma", "Delta"}, files);
    // Deselecting a candidate keeps it in the list but out of apply.
    list[2].isSelected = false;             // the user unticked it
    // Beta.txt is created after candidates checked the folder. apply must not overwrite it, so
    // b.txt's rename fails instead.
    touch(dir.filePath(QStringLiteral("Beta.txt")), "someone else's"); // appeared after the check

    // The capture collects log entries written during apply so the failure message can be checked.
    PrivacyLog::Capture capture;
    const SmartRename::Result result = SmartRename::apply(list, files);
    // renamed holds (old URL, new URL) pairs in list order, and only for the moves that succeeded.
    QCOMPARE(result.renamed,
             (QList<SmartRename::Rename>{{urls[0], QUrl::fromLocalFile(dir.filePath("Alpha.txt"))},
                                         {urls[3], QUrl::fromLocalFile(dir.filePath("Delta.txt"))}}));
    QCOMPARE(result.failed, QList<QUrl>{urls[1]});
    QVERIFY(!result.isCompleteSuccess());
    // b.txt and c.txt keep their names: one failed and one was deselected.
    QCOMPARE(listing(dir.path()), (QStringList{"Alpha.txt", "Beta.txt", "Delta.txt", "b.txt", "c.txt"}));
    QCOMPARE(contents(dir.filePath("Beta.txt")), QByteArray("someone else's"));
    QCOMPARE(contents(dir.filePath("Alpha.txt")), QByteArray("a.txt"));

    // The single failed rename leads to exactly one critical entry, whose URL passes through
    // PrivacyLog::redact.
    const auto logged = capture.entries(QStringLiteral("SmartRename"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().type, QtCriticalMsg);
    QCOMPARE(logged.first().message, QStringLiteral("Rename failed for ") + PrivacyLog::redact(urls[1]));

    // Nothing applicable: nothing happens, and that is a complete success.
    for (auto& candidate : list)
        candidate.isSelected = false;
    // With no selected candidate, apply does nothing. The default Result it returns counts as
    // complete success.
    const SmartRename::Result nothing = SmartRename::apply(list, files);
    QCOMPARE(nothing, SmartRename::Result());
    QVERIFY(nothing.isCompleteSuccess());
}

// The candidates are built by hand instead of by candidates(). apply acts on the problem key and
// the selection as given, without judging the name again.
void SmartRenameTest::appliesTrustingTheCaller()
{
    QTemporaryDir dir;
    touch(dir.filePath("a.txt"));
    touch(dir.filePath("b.txt"));
    FaultyFileOperations files;
    // The fields are given in this order: id, URL, proposed name, problem key, selected.
    const QList<SmartRename::Candidate> list{
        {dir.filePath("a.txt"), QUrl::fromLocalFile(dir.filePath("a.txt")), "fine", SmartRename::existsKey, true},
        {dir.filePath("b.txt"), QUrl::fromLocalFile(dir.filePath("b.txt")), "edited by hand", std::nullopt, true},
    };
    const auto result = SmartRename::apply(list, files);
    // FaultyFileOperations records a "move <source>" entry for each move, which shows that only
    // b.txt was touched.
    QCOMPARE(files.calls, QStringList{QStringLiteral("move ") + dir.filePath("b.txt")});
    QCOMPARE(result.renamed.size(), 1);
    QCOMPARE(listing(dir.path()), (QStringList{"a.txt", "edited by hand.txt"}));
}

// Covers a file with an extension, a file without one and a folder, then undoes all three moves.
void SmartRenameTest::undoesInReverse()
{
    QTemporaryDir dir;
    touch(dir.filePath("a.txt"), "A");
    touch(dir.filePath("b"), "B");
    QDir(dir.path()).mkdir(QStringLiteral("folder.d"));
    // The folder's URL ends in "/", and its ".d" is treated as an extension, so "three" becomes
    // "three.d".
    const QList<QUrl> urls{QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl::fromLocalFile(dir.filePath("b")),
                           QUrl::fromLocalFile(dir.filePath("folder.d") + QLatin1Char('/'))};
    FaultyFileOperations files;
    const auto result = SmartRename::apply(SmartRename::candidates(urls, {"one", "two", "three"}, files), files);
    QCOMPARE(result.renamed.size(), 3);
    QCOMPARE(listing(dir.path()), (QStringList{"one.txt", "three.d", "two"}));

    files.calls.clear();
    QVERIFY(SmartRename::undo(result, files));
    // Moves are undone in the reverse order of renamed: the last rename is undone first.
    QCOMPARE(files.calls, (QStringList{"move " + dir.filePath("three.d"), "move " + dir.filePath("two"),
                                       "move " + dir.filePath("one.txt")}));
    QCOMPARE(listing(dir.path()), (QStringList{"a.txt", "b", "folder.d"}));
    // b holds its original contents again.
    QCOMPARE(contents(dir.filePath("b")), QByteArray("B"));
    // Undoing an empty Result does nothing and reports success.
    QVERIFY(SmartRename::undo(SmartRename::Result(), files));
}

// undo keeps going past a failed move and reports false only at the end.
void SmartRenameTest::undoGoesOnAfterAFailure()
{
    QTemporaryDir dir;
    touch(dir.filePath("a.txt"), "A");
    touch(dir.filePath("b.txt"), "B");
    const QList<QUrl> urls{QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl::fromLocalFile(dir.filePath("b.txt"))};
    FaultyFileOperations files;
    const auto result = SmartRename::apply(SmartRename::candidates(urls, {"first", "second"}, files), files);
    QCOMPARE(result.renamed.size(), 2);

    // The first file's old name was taken in the meantime: moving it back fails, the second
    // still goes back, and the answer is false.
    touch(dir.filePath("a.txt"), "new file");
    QVERIFY(!SmartRename::undo(result, files));
    // first.txt keeps its new name, while second.txt has gone back to b.txt.
    QCOMPARE(listing(dir.path()), (QStringList{"a.txt", "b.txt", "first.txt"}));
    QCOMPARE(contents(dir.filePath("a.txt")), QByteArray("new file"));
    QCOMPARE(contents(dir.filePath("b.txt")), QByteArray("B"));

    // An error from the disk counts the same.
    QFile::remove(dir.filePath("a.txt"));
    const auto again = SmartRename::apply(SmartRename::candidates({QUrl::fromLocalFile(dir.filePath("b.txt"))}, {"third"}, files), files);
    // The move back out of the renamed third.txt is made to fail with EACCES, so undo fails even
    // though nothing is in the way.
    files.failOn(FaultyFileOperations::Op::moveItem, QStringLiteral("/third.txt"), EACCES);
    QVERIFY(!SmartRename::undo(again, files));
    QVERIFY(QFile::exists(dir.filePath("third.txt")));
}

// Each supported language must have a real text for both keys, meaning neither empty nor the key
// returned as a fallback.
void SmartRenameTest::hasTextsForItsKeys()
{
    for (const QString& language : ModuleStrings::languages)
        for (const QString& key : {SmartRename::duplicateKey, SmartRename::existsKey}) {
            const QString text = ModuleStrings::lookup(QStringLiteral("LocalActions"), key, language);
            QVERIFY2(!text.isEmpty() && text != key, qPrintable(language + QLatin1Char(' ') + key));
        }
    // LocalActionsStrings must also resolve the exists key to a text rather than echo the key
    // back.
    QVERIFY(LocalActionsStrings::string(SmartRename::existsKey) != SmartRename::existsKey);
}

QTEST_GUILESS_MAIN(SmartRenameTest)
#include "tst_SmartRename.moc"
