/*
 * Data-driven Qt tests for file naming: filling date and time placeholders into a name pattern,
 * matching a pattern to a preset, finding a free name in a folder, and checking a name the user
 * typed. Each *_data slot builds a table of rows, and its twin slot fetches each row by column
 * name and compares the function's answer with the expected column. The uniqueName rows put real
 * files, folders and dangling links in a temporary folder, then also check that the listing is
 * unchanged, so finding a name may only look at the disk, never create anything.
 */
#include "LocalActions/Files/FileNameVariables.h"
#include "LocalActions/Files/FileNaming.h"

#include <QtTest>

using namespace FileNameVariables;

class TestFileNames : public QObject {
    Q_OBJECT

private:
    // Builds the moment in UTC so the expected strings do not depend on the machine's time zone;
    // expand reads the zone of the moment it is given, as expandReadsTheTimeZoneOfNow shows.
    static QDateTime at(int y, int mo, int d, int h, int mi, int s)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    }

    // Creates an empty file, or empties an existing one. QVERIFY returns from this helper only: a
    // failed open marks the test failed, but the caller's loop goes on.
    static void touch(const QString& path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void expand_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");

        // Hour, minute and second each have one digit here, so these rows show that every field is
        // padded to two: 9:05:03 becomes 09-05-03.
        const QDateTime march = at(2026, 3, 7, 9, 5, 3);
        QTest::newRow("date") << "{date}" << march << "2026-03-07";
        QTest::newRow("time uses hyphens") << "{time}" << march << "09-05-03";
        QTest::newRow("datetime") << "{datetime}" << march << "2026-03-07 09-05-03";
        QTest::newRow("year") << "{year}" << march << "2026";
        QTest::newRow("month") << "{month}" << march << "03";
        QTest::newRow("day") << "{day}" << march << "07";
        QTest::newRow("parts run together") << "Notes {year}{month}{day}" << march << "Notes 20260307";
        QTest::newRow("every occurrence") << "{date} and {date}" << march << "2026-03-07 and 2026-03-07";
        QTest::newRow("afternoon hour") << "{time}" << at(2026, 12, 31, 23, 59, 58) << "23-59-58";
        // Year 987 must be padded to four digits, 0987, so names sort by year as text.
        QTest::newRow("year below 1000 padded") << "{year}" << at(987, 1, 2, 0, 0, 0) << "0987";
        // Tokens match only in lower case and only with both braces, so these rows expect the text
        // back unchanged.
        QTest::newRow("capitals stay") << "{DATE} {Date}" << march << "{DATE} {Date}";
        QTest::newRow("unknown words in braces stay") << "{hour}-{name}" << march << "{hour}-{name}";
        QTest::newRow("no brace") << "report}" << march << "report}";
        QTest::newRow("empty") << "" << march << "";
        QTest::newRow("unclosed brace") << "{date" << march << "{date";
        QTest::newRow("non-ASCII text around") << "日记 {date}" << march << "日记 2026-03-07";
    }
    void expand()
    {
        QFETCH(QString, pattern);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        // The calendar is given explicitly here; the other tests use the two-argument form.
        QCOMPARE(FileNameVariables::expand(pattern, now, QCalendar(QCalendar::System::Gregorian)), expected);
    }

    void expandIsLocaleIndependent_data()
    {
        QTest::addColumn<QString>("localeName");
        QTest::newRow("Arabic (Egypt)") << "ar_EG";
        QTest::newRow("Persian") << "fa_IR";
        QTest::newRow("Chinese") << "zh_CN";
    }
    void expandIsLocaleIndependent()
    {
        QFETCH(QString, localeName);
        // The default locale is saved and restored before the comparison, because QCOMPARE returns
        // on failure and a leftover default would change the tests that follow. The expected ASCII
        // digits show the expansion ignores the locale's own number and date forms.
        const QLocale previous;
        QLocale::setDefault(QLocale(localeName));
        const QString out = FileNameVariables::expand(QStringLiteral("{datetime}"), at(2026, 3, 7, 9, 5, 3));
        QLocale::setDefault(previous);
        QCOMPARE(out, QStringLiteral("2026-03-07 09-05-03"));
    }

    void expandReadsTheTimeZoneOfNow()
    {
        // 23:30 UTC is already the next day eight hours east.
        const QDateTime utc = at(2026, 3, 7, 23, 30, 0);
        // toOffsetFromUtc keeps the instant and changes only the offset, so at +08:00 the
        // expansion has to print 07:30 on the 8th, not 23:30 on the 7th.
        const QDateTime east = utc.toOffsetFromUtc(8 * 3600);
        QCOMPARE(FileNameVariables::expand(QStringLiteral("{date} {time}"), east), QStringLiteral("2026-03-08 07-30-00"));
    }

    void tokens()
    {
        QStringList raws;
        // The comparison below checks both the spelling of each raw form and the order allTokens
        // lists them in.
        for (const auto t : allTokens)
            raws << toRaw(t);
        QCOMPARE(raws, (QStringList{"{date}", "{time}", "{datetime}", "{year}", "{month}", "{day}"}));
        QCOMPARE(tokenFromRaw(QStringLiteral("{datetime}")), std::optional(Token::dateTime));
        // tokenFromRaw needs the braces and the exact case, so the bare word and the capitalised
        // form give no token.
        QCOMPARE(tokenFromRaw(QStringLiteral("date")), std::nullopt);
        QCOMPARE(tokenFromRaw(QStringLiteral("{Date}")), std::nullopt);
        // example renders one token for a given moment: the month of a March date gives 03.
        QCOMPARE(example(Token::month, at(2026, 3, 7, 9, 5, 3)), QStringLiteral("03"));
    }

    void presets_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("preset"); // raw value, empty for none
        // Only a pattern equal to a preset's own text finds that preset. An empty pattern is
        // untitled, {date} followed by one blank already counts as dateAndName, and {time} alone
        // has no preset.
        QTest::newRow("empty is untitled") << "" << "untitled";
        QTest::newRow("date") << "{date}" << "date";
        QTest::newRow("date with a trailing blank") << "{date} " << "dateAndName";
        QTest::newRow("datetime") << "{datetime}" << "dateTime";
        QTest::newRow("time is none") << "{time}" << "";
        QTest::newRow("identifier is not a pattern") << "date" << "";
    }
    void presets()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, preset);
        const auto found = matching(pattern);
        // A row with no preset expects an empty raw value, so a missing result is compared as an
        // empty string.
        QCOMPARE(found ? toRaw(*found) : QString(), preset);
        if (found) {
            // For a found preset, the title key is built from its raw value, and reading that raw
            // value back must give the same preset.
            QCOMPARE(titleKey(*found), QStringLiteral("newFile.preset.") + preset);
            QCOMPARE(presetFromRaw(preset), found);
        }
    }

    void uniqueName_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expected");

        // Before the call, each taken entry is created: a trailing / makes a folder, a trailing @
        // makes a link to a missing target, and anything else makes an empty file.
        QTest::newRow("free") << QStringList{} << "report" << "txt" << "report.txt";
        QTest::newRow("taken once") << QStringList{"a.txt"} << "a" << "txt" << "a 2.txt";
        QTest::newRow("taken twice") << QStringList{"a.txt", "a 2.txt"} << "a" << "txt" << "a 3.txt";
        // Counting starts at 2 and uses the lowest free number, so with a 3 already present the
        // gap at 2 is filled.
        QTest::newRow("gap is filled") << QStringList{"a.txt", "a 3.txt"} << "a" << "txt" << "a 2.txt";
        // Only the given extension is split off: base a.tar with extension gz puts the number
        // before .gz.
        QTest::newRow("dotted base") << QStringList{"a.tar.gz"} << "a.tar" << "gz" << "a.tar 2.gz";
        QTest::newRow("no extension") << QStringList{"Makefile"} << "Makefile" << "" << "Makefile 2";
        QTest::newRow("folder counts as taken") << QStringList{"Photos/"} << "Photos" << "" << "Photos 2";
        QTest::newRow("dotted folder") << QStringList{"Photos.old/"} << "Photos" << "old" << "Photos 2.old";
        // A number already ending the base is not continued: v2 becomes v2 2, not v3.
        QTest::newRow("number at the end is not parsed") << QStringList{"v2.txt"} << "v2" << "txt" << "v2 2.txt";
        QTest::newRow("other extension is no clash") << QStringList{"a.md"} << "a" << "txt" << "a.txt";
        // A link whose target is missing still blocks the name, so the check has to see the link
        // itself rather than follow it.
        QTest::newRow("dangling link counts as taken") << QStringList{"link.txt@"} << "link" << "txt" << "link 2.txt";
        // Qt takes a name beginning with ":" for a resource path and drops the folder.
        QTest::newRow("name beginning with a colon, free") << QStringList{} << ":notes" << "txt" << ":notes.txt";
        // In both colon rows the expected path still has the temporary folder in front of the
        // name.
        QTest::newRow("name beginning with a colon, taken") << QStringList{":notes.txt"} << ":notes" << "txt" << ":notes 2.txt";
        // A name at the file system's 255 bytes leaves no room for a number: its base gives way,
        // by whole characters, and the extension stays.
        const QString longest(251, u'a');
        // Trace: 251 letters plus .png is 255 bytes, and adding " 2" needs two more, so two
        // letters go. That leaves 249 letters plus " 2.png", 255 bytes again.
        QTest::newRow("longest name, taken") << QStringList{longest + ".png"} << longest << "png"
                                             << QString(249, u'a') + " 2.png";
        QTest::newRow("longest name, free") << QStringList{} << longest << "png" << longest + ".png";
        // Trace: 250 bytes plus .txt is 254, and " 2" would make 256. One whole three-byte
        // character goes, giving 1 + 82×3 + 6 = 253 bytes, because cutting only two bytes would
        // split that character.
        const QString wide = u'a' + QString(83, QChar(0x4E2D)); // 250 bytes
        QTest::newRow("longest name of wide characters, taken")
            << QStringList{wide + ".txt"} << wide << "txt" << u'a' + QString(82, QChar(0x4E2D)) + " 2.txt";
        const QString accented = QString(248, u'a') + QStringLiteral("e\u0301"); // 251 bytes
        // The e and its combining accent take 3 bytes together and are dropped as one, leaving 248
        // letters plus " 2.txt", which is 254 bytes.
        QTest::newRow("a character of two code points goes whole")
            << QStringList{accented + ".txt"} << accented << "txt" << QString(248, u'a') + " 2.txt";
        // Even a free name is shortened when base and extension together pass 255 bytes: 252
        // letters plus .jpeg is 257, so two letters go, and 250 + 5 = 255.
        QTest::newRow("a base too long for its new extension")
            << QStringList{} << QString(252, u'b') << "jpeg" << QString(250, u'b') + ".jpeg";
    }
    void uniqueName()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, base);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        // Each row gets a fresh temporary folder that is removed when dir goes out of scope, so
        // rows never see each other's files.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& name : taken) {
            const QString path = dir.path() + u'/' + name;
            // The link points at "nowhere" in the folder, which is never created, so the link
            // dangles.
            if (name.endsWith(u'/'))
                QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
            else if (name.endsWith(u'@'))
                QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path.chopped(1)));
            else
                touch(path);
        }
        // System is in the filter so that entries other than plain files and folders are listed
        // too, both before and after the call.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        DiskFileOperations disk;
        const QUrl url = FileNaming::uniqueURL(QUrl::fromLocalFile(dir.path()), base, extension, disk);
        QCOMPARE(url, QUrl::fromLocalFile(dir.path() + u'/' + expected));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    }

    // Uses a fake disk where x and every "x <number>" exist, so every counter the naming tries is
    // taken. The expected result is then a name ending in eight upper-case hex digits.
    void uniqueNameFallsBackToRandomWhenEveryCounterIsTaken()
    {
        // Everything is taken except names the counter never reaches.
        class AllTaken final : public FileOperations {
        public:
            bool exists(const QString& path) const override
            {
                const QString name = QFileInfo(path).completeBaseName();
                // completeBaseName drops only the last extension, so "x 5.txt" is checked as "x 5"
                // and matches.
                return name == u"x" || QRegularExpression(QStringLiteral("^x \\d+$")).match(name).hasMatch();
            }
            bool isDirectory(const QString&) const override { return false; }
            bool isFile(const QString&) const override { return false; }
            QString canonicalPath(const QString& p) const override { return p; }
            FileResult createFile(const QString&, const QByteArray&) override { return {}; }
            FileResult copyItem(const QString&, const QString&) override { return {}; }
            FileResult moveItem(const QString&, const QString&) override { return {}; }
            FileResult trashItem(const QString&) override { return {}; }
        } ops;
        // The folder /f never exists on disk; only exists on this fake is asked.
        const QString name = FileNaming::uniqueURL(QUrl::fromLocalFile(QStringLiteral("/f")), QStringLiteral("x"),
                                                   QStringLiteral("txt"), ops)
                                 .fileName();
        // QVERIFY2 prints the name that was produced whenever it does not fit the pattern.
        QVERIFY2(QRegularExpression(QStringLiteral("^x [0-9A-F]{8}\\.txt$")).match(name).hasMatch(), qPrintable(name));
    }

    void validate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem"); // empty when valid
        QTest::addColumn<QString>("accepted");

        QTest::newRow("plain") << "Report.pdf" << "" << "Report.pdf";
        QTest::newRow("blanks trimmed") << "  Report.pdf \n" << "" << "Report.pdf";
        QTest::newRow("empty") << "" << "empty" << "";
        QTest::newRow("only blanks") << " \t\n " << "empty" << "";
        QTest::newRow("slash") << "a/b" << "illegalCharacters" << "";
        QTest::newRow("colon") << "a:b" << "illegalCharacters" << "";
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "illegalCharacters" << "";
        // When a name has several problems, the rows fix which one is reported: illegal characters
        // first, then control characters, then a leading dot.
        QTest::newRow("colon wins over leading dot") << ".a:b" << "illegalCharacters" << "";
        // No name a user wants: a line break splits it in every list, a tab hides as a blank.
        QTest::newRow("line break inside") << "line1\nline2" << "controlCharacters" << "";
        QTest::newRow("carriage return inside") << "a\rb" << "controlCharacters" << "";
        QTest::newRow("tab inside") << "a\tb" << "controlCharacters" << "";
        QTest::newRow("escape") << "a\x1b[31mb" << "controlCharacters" << "";
        QTest::newRow("delete") << "a\x7f" << "controlCharacters" << "";
        // Control characters outside ASCII count as well, such as the C1 control U+0085 and the
        // line separator U+2028.
        QTest::newRow("next line, a C1 control") << QStringLiteral("a\u0085b") << "controlCharacters" << "";
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "controlCharacters" << "";
        QTest::newRow("slash wins over a line break") << "a/\nb" << "illegalCharacters" << "";
        QTest::newRow("a line break wins over a leading dot") << ".a\nb" << "controlCharacters" << "";
        // Blanks and line breaks at both ends are trimmed before the control check, so only those
        // inside the name are refused.
        QTest::newRow("line breaks around are trimmed") << "\nReport\n" << "" << "Report";
        QTest::newRow("leading dot") << ".hidden" << "leadingDot" << "";
        // The leading-dot check runs on the trimmed name.
        QTest::newRow("dot after trimming") << "  .hidden" << "leadingDot" << "";
        QTest::newRow("255 ASCII") << QString(255, u'a') << "" << QString(255, u'a');
        // The limit is 255 bytes of UTF-8, not 255 characters. 256 letters fail, 128 two-byte
        // letters make 256 bytes and fail, and 85 three-byte characters make exactly 255 bytes and
        // pass.
        QTest::newRow("256 ASCII") << QString(256, u'a') << "tooLong" << "";
        QTest::newRow("128 two-byte letters") << QString(128, QChar(0x00E9)) << "tooLong" << "";
        QTest::newRow("85 three-byte letters") << QString(85, QChar(0x6587)) << "" << QString(85, QChar(0x6587));
    }
    void validate()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QFETCH(QString, accepted);
        const auto result = FileNaming::validate(name);
        if (problem.isEmpty()) {
            // A valid result carries the trimmed name, so this comparison also checks what would
            // be accepted.
            QCOMPARE(result, (FileNaming::NameValidation{FileNaming::Valid{accepted}}));
            QVERIFY(result.isValid());
        } else {
            // Every problem named in the table has to convert. Each problem's message key is
            // rename.problem. followed by its raw value.
            const auto expected = FileNaming::nameProblemFromRaw(problem);
            QVERIFY(expected);
            QCOMPARE(result, (FileNaming::NameValidation{FileNaming::Invalid{*expected}}));
            QVERIFY(!result.isValid());
            QCOMPARE(FileNaming::messageKey(*expected), QStringLiteral("rename.problem.") + problem);
        }
    }
};

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_FileNames.moc"
