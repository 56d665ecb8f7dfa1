/*
 * Tests TextInsight's reading of arithmetic and money text and its locale-aware number formatting
 * with Qt Test's data-driven pairs. Each *_data slot builds named rows, and the slot of the same
 * name fetches the columns and checks one row at a time. In the expected columns, NaN or an empty
 * string means the call must give no result. The calculation rows also require the exact
 * calculation and arithmeticResult to accept the same texts. The last test switches the C numeric
 * locale to show that parsing does not depend on it.
 */
#include "ContextCore/TextInsight.h"

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>

using TextInsight::Money;

namespace {
// Marks rows that expect no result; the check slots test it with std::isnan, because NaN never
// compares equal to itself.
const double none = std::numeric_limits<double>::quiet_NaN();

// "1+1+...": `length` characters long, alternating digits and plus signs.
QString sumOfOnes(int length)
{
    QString text = QStringLiteral("1");
    // Appends "+1" only while the whole pair still fits. For length 5 this gives "1+1+1"; for
    // length 4 it stops at "1+1".
    while (text.size() + 2 <= length)
        text += QStringLiteral("+1");
    // An even length leaves one character short, so a digit goes in front ("11+1" for 4). The text
    // then still ends in a digit and stays a valid expression of exactly the asked length.
    if (text.size() < length)
        text.prepend(QStringLiteral("1")); // "11+1+..."
    return text;
}
} // namespace

// QTest runs every private slot as a test and feeds each foo_data slot's rows to foo.
class TestTextInsight : public QObject {
    Q_OBJECT

private slots:
    void arithmetic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected"); // NaN for none

        QTest::newRow("precedence") << "2+3*4" << 14.0;
        QTest::newRow("parentheses") << "(2+3)*4" << 20.0;
        QTest::newRow("division") << "10/4" << 2.5;
        QTest::newRow("multiplication sign") << QStringLiteral("2 \u00D7 3") << 6.0;
        QTest::newRow("division sign") << QStringLiteral("6\u00F72") << 3.0;
        QTest::newRow("negated group") << "-(1+2)" << -3.0;
        QTest::newRow("minus negation") << "2--3" << 5.0;
        QTest::newRow("negation after operator") << "2*-3" << -6.0;
        // The inner space is dropped before digits are read, so the text is taken as 12+3. An
        // inner line break is rejected (see "inner line break").
        QTest::newRow("spaces join digits") << "1 2+3" << 15.0;
        QTest::newRow("leading minus") << "-12" << -12.0;
        QTest::newRow("subtraction is left-associative") << "10-4-3" << 3.0;
        QTest::newRow("division is left-associative") << "8/4/2" << 1.0;
        QTest::newRow("negation binds tighter than times") << "-2*3+7" << 1.0;
        QTest::newRow("nested") << "((1+2)*(3-1))/4" << 1.5;
        QTest::newRow("bare full stops") << ".5+5." << 5.5;
        QTest::newRow("surrounding blanks") << "  \n 2+2\t\n" << 4.0;
        // The product is a negative zero; the row checks that it still counts as a number rather
        // than as no result.
        QTest::newRow("negative zero stays a number") << "0*-1" << 0.0;

        // A lone number, even in parentheses, gives no result, so the text needs at least one
        // operator.
        QTest::newRow("no operator") << "12" << none;
        QTest::newRow("parenthesised number") << "(5)" << none;
        QTest::newRow("too short") << "1+" << none;
        QTest::newRow("dangling operator") << "12+" << none;
        QTest::newRow("missing closing parenthesis") << "(1+2" << none;
        QTest::newRow("extra closing parenthesis") << "1+2)" << none;
        QTest::newRow("empty parentheses") << "()+1" << none;
        QTest::newRow("implicit multiplication") << "2(3)" << none;
        // Division by zero and 0/0 give no result rather than an infinity or NaN.
        QTest::newRow("division by zero") << "1/0" << none;
        QTest::newRow("not a number") << "0/0" << none;
        QTest::newRow("percent") << "50%" << none;
        QTest::newRow("percent in an expression") << "10%*2" << none;
        QTest::newRow("no unary plus") << "+5" << none;
        QTest::newRow("two full stops") << "1.2.3+1" << none;
        QTest::newRow("full stop alone") << "1+." << none;
        QTest::newRow("comma") << "1,000+1" << none;
        // Exponents are rejected here, although the money rows accept them.
        QTest::newRow("exponent") << "1e5+1" << none;
        QTest::newRow("letters") << "x+1" << none;
        QTest::newRow("inner line break") << "1\n+2" << none;
        QTest::newRow("full-width digit") << QStringLiteral("\uFF11+2") << none;
        QTest::newRow("digit with combining mark") << QStringLiteral("1\u0301+2") << none;
        // A 101-digit operand is still read; the product is compared with the double 2e100.
        QTest::newRow("long number") << (QStringLiteral("1") + QString(100, u'0') + QStringLiteral("*2")) << 2e100;
    }
    void arithmetic()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        const std::optional<double> result = TextInsight::arithmeticResult(text);
        if (std::isnan(expected)) {
            // On failure the message shows the value that came back when none was expected.
            QVERIFY2(!result, qPrintable(QString::number(result.value_or(0))));
        } else {
            QVERIFY(result);
            QCOMPARE(*result, expected);
        }
    }

    // What the calculate action shows: exact digits, never a double's lost digits padded with
    // zeros, and the fraction rounded half to even at the sixth decimal as before.
    void calculation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // in en_US; empty for none
        // The exact product is 121932631112635269; as a double it would come out ending in 264
        // (see the format row "large, past 2^53").
        QTest::newRow("product past a double's digits") << "123456789*987654321" << "121,932,631,112,635,269";
        QTest::newRow("difference past a double's digits")
            << "10000000000000000000000-1" << "9,999,999,999,999,999,999,999";
        // 2^53 + 1 has no double of its own, so only exact arithmetic keeps the final 3.
        QTest::newRow("an odd integer past 2^53") << "9007199254740993+0" << "9,007,199,254,740,993";
        QTest::newRow("cancellation a double loses")
            << "100000000000000000.5-100000000000000000" << "0.5";
        // The product is wider than 128 bits, so a fixed 128-bit integer could not hold it.
        QTest::newRow("wider than 128 bits")
            << "99999999999999999999*99999999999999999999*99" << "989,999,999,999,999,999,980,200,000,000,000,000,000,099";
        QTest::newRow("decimals") << "0.1+0.2" << "0.3";
        QTest::newRow("decimals that a double misses") << "0.1*3-0.3" << "0";
        QTest::newRow("money") << "19.99*3" << "59.97";
        QTest::newRow("percentage") << "80*15/100" << "12";
        QTest::newRow("division") << "10/4" << "2.5";
        QTest::newRow("division rounded at six decimals") << "2/3" << "0.666667";
        // 0.0000025 has exactly 5 after the sixth decimal, and its sixth digit 2 is even, so it
        // stays at 0.000002. With 3.5 the odd 3 rounds up to 4.
        QTest::newRow("exactly half stays even") << "2.5/1000000" << "0.000002";
        QTest::newRow("exactly half rounds to even") << "3.5/1000000" << "0.000004";
        QTest::newRow("above half") << "2.5000001/1000000" << "0.000003";
        // The sixth decimal is 9 followed by exactly 5; rounding up carries through every digit
        // into the whole part, giving 1.
        QTest::newRow("carry into the whole part") << "0.9999995+0" << "1";
        QTest::newRow("negative") << "0.5-1" << "-0.5";
        // -0.0000001 rounds to zero, and the shown text has no minus sign.
        QTest::newRow("negative rounds to zero without sign") << "0-1/10000000" << "0";
        QTest::newRow("a hundred digits") << (QStringLiteral("1") + QString(100, u'0') + QStringLiteral("*2"))
                                          << (QStringLiteral("20") + QStringLiteral(",000").repeated(33));
        QTest::newRow("division by zero") << "1/0" << "";
        QTest::newRow("division by a zero sum") << "1/(2-2)" << "";
        QTest::newRow("no expression") << "12" << "";
    }
    void calculation()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const auto value = TextInsight::calculation(text);
        QCOMPARE(value ? TextInsight::format(*value, QLocale(QStringLiteral("en_US"))) : QString(), shown);
        // The action is offered for exactly the texts it can calculate.
        QCOMPARE(TextInsight::arithmeticResult(text).has_value(), value.has_value());
    }

    void arithmeticLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("3 characters") << "1+1" << true;
        // sumOfOnes(120) is exactly 120 characters, the longest accepted expression; one more
        // character is rejected.
        QTest::newRow("120 characters") << sumOfOnes(120) << true;
        QTest::newRow("121 characters") << sumOfOnes(121) << false;
        QTest::newRow("blanks around do not count") << ("\n  " + sumOfOnes(120) + "  \n") << true;
        // "1 " plus 118 characters makes 120. The inner space counts toward the limit even though
        // it is dropped when digits are read.
        QTest::newRow("inner spaces count, 120") << ("1 " + sumOfOnes(118)) << true;
        QTest::newRow("inner spaces count, 121") << ("1 " + sumOfOnes(119)) << false;
    }
    void arithmeticLength()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(TextInsight::arithmeticResult(text).has_value(), accepted);
    }

    void money_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("amount"); // NaN for none
        QTest::addColumn<QString>("code");

        QTest::newRow("dollar") << "$12.50" << 12.5 << "USD";
        QTest::newRow("US dollar with grouping") << "US$ 1,234" << 1234.0 << "USD";
        QTest::newRow("yen sign") << QStringLiteral("\u00A5500") << 500.0 << "JPY";
        // The full-width yen sign maps to CNY, while the plain yen sign maps to JPY.
        QTest::newRow("full-width yen sign") << QStringLiteral("\uFFE5500") << 500.0 << "CNY";
        QTest::newRow("CN yen sign") << QStringLiteral("CN\u00A5500") << 500.0 << "CNY";
        // Commas are dropped as grouping and the full stop is always the decimal point, whatever
        // the currency, so "1.234,56" reads as 1.23456.
        QTest::newRow("euro, comma as grouping") << QStringLiteral("\u20AC1.234,56") << 1.23456 << "EUR";
        QTest::newRow("pound") << QStringLiteral("\u00A3-3,000.50") << -3000.5 << "GBP";
        QTest::newRow("won") << QStringLiteral("\u20A91,000") << 1000.0 << "KRW";
        QTest::newRow("rupee") << QStringLiteral("\u20B9250") << 250.0 << "INR";
        QTest::newRow("Hong Kong dollar") << "HK$12" << 12.0 << "HKD";
        QTest::newRow("New Taiwan dollar") << "NT$30" << 30.0 << "TWD";
        QTest::newRow("rouble") << QStringLiteral("\u20BD99") << 99.0 << "RUB";
        QTest::newRow("lira") << QStringLiteral("\u20BA7.5") << 7.5 << "TRY";
        QTest::newRow("real") << "R$ 10" << 10.0 << "BRL";
        QTest::newRow("Australian dollar") << "A$5" << 5.0 << "AUD";
        QTest::newRow("Canadian dollar") << "C$5" << 5.0 << "CAD";
        QTest::newRow("negative") << "$-5" << -5.0 << "USD";
        QTest::newRow("explicit plus") << "$+5" << 5.0 << "USD";
        QTest::newRow("fraction only") << "$.5" << 0.5 << "USD";
        QTest::newRow("trailing full stop") << "$5." << 5.0 << "USD";
        // Money amounts accept an exponent, unlike arithmetic text.
        QTest::newRow("exponent") << "$1e3" << 1000.0 << "USD";
        QTest::newRow("spaces and tabs after the symbol") << "$ \t12\t" << 12.0 << "USD";
        QTest::newRow("surrounding blanks") << "\n $12 \n" << 12.0 << "USD";
        QTest::newRow("commas anywhere") << "$1,2,3" << 123.0 << "USD";
        QTest::newRow("amount then code") << "100 usd" << 100.0 << "USD";
        QTest::newRow("code then amount") << "usd 100" << 100.0 << "USD";
        // A three-letter code alone names the currency, in either order, as long as exactly one
        // space-separated piece is the amount.
        QTest::newRow("code without a symbol") << "100 CHF" << 100.0 << "CHF";
        QTest::newRow("mixed case code, grouping") << "Eur 1,000.5" << 1000.5 << "EUR";
        QTest::newRow("several spaces between") << "5   THB" << 5.0 << "THB";
        QTest::newRow("negative in code form") << "SEK -5" << -5.0 << "SEK";

        QTest::newRow("no amount") << "$abc" << none << "";
        // Codes outside the recognised set, such as XYZ, give no result.
        QTest::newRow("unknown code") << "100 XYZ" << none << "";
        QTest::newRow("three pieces") << "100 US dollars" << none << "";
        QTest::newRow("symbol after the amount") << QStringLiteral("12.5\u20AC") << none << "";
        QTest::newRow("code joined to the amount") << "EUR100" << none << "";
        QTest::newRow("symbol and code") << "$5 USD" << none << "";
        // Tabs may follow a symbol (see "spaces and tabs after the symbol") but do not separate a
        // code from its amount.
        QTest::newRow("tab is no piece separator") << "100\tUSD" << none << "";
        QTest::newRow("inner space in the amount") << "$1 2" << none << "";
        QTest::newRow("symbol alone") << "$" << none << "";
        QTest::newRow("empty") << "" << none << "";
        // Words for infinity and not-a-number, hexadecimal and overflowing amounts are no amounts.
        QTest::newRow("not a number after symbol") << "$nan" << none << "";
        QTest::newRow("infinity before code") << "inf usd" << none << "";
        QTest::newRow("infinity spelled out") << "$infinity" << none << "";
        // An exponent that overflows a double is rejected rather than read as infinity.
        QTest::newRow("overflowing exponent") << "$1e999" << none << "";
        QTest::newRow("overflowing exponent, code form") << "EUR 1e999" << none << "";
        QTest::newRow("hexadecimal") << "0x10 EUR" << none << "";
        QTest::newRow("hexadecimal float") << "$0x1p3" << none << "";
        QTest::newRow("not a number before code") << "NaN EUR" << none << "";
        QTest::newRow("exponent without digits") << "$1e" << none << "";
        QTest::newRow("sign alone") << "$-" << none << "";
        QTest::newRow("full stop alone") << "$." << none << "";
    }
    void money()
    {
        QFETCH(QString, text);
        QFETCH(double, amount);
        QFETCH(QString, code);
        const std::optional<Money> result = TextInsight::money(text);
        if (std::isnan(amount)) {
            // The failure message shows the amount and code that came back when none was expected.
            QVERIFY2(!result, qPrintable(result ? QString::number(result->amount) + " " + result->currencyCode : QString()));
        } else {
            QVERIFY(result);
            QCOMPARE(result->currencyCode, code);
            QCOMPARE(result->amount, amount);
        }
    }

    void moneyLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // 1 + 35 + 4 = 40 characters, the most accepted; the next row, with one more space, has
        // 41.
        QTest::newRow("40 characters") << ("$" + QString(35, u' ') + "1234") << true;
        QTest::newRow("41 characters") << ("$" + QString(36, u' ') + "1234") << false;
        // 4 + 34 + 3 = 41 characters, so the code form has the same limit.
        QTest::newRow("41 characters in code form") << ("1234" + QString(34, u' ') + "USD") << false;
        // Leading and trailing blanks are trimmed before counting, which leaves the 40-character
        // case.
        QTest::newRow("blanks around do not count") << ("  $" + QString(35, u' ') + "1234\n\n") << true;
        // The euro sign is one character, three bytes.
        QTest::newRow("40 characters with a wide symbol")
            << (QStringLiteral("\u20AC") + QString(35, u' ') + "1234") << true;
    }
    void moneyLength()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(TextInsight::money(text).has_value(), accepted);
    }

    void format_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("grouping and decimals") << "en_US" << 1234567.891 << "1,234,567.891";
        QTest::newRow("whole number") << "en_US" << 2.0 << "2";
        QTest::newRow("one third") << "en_US" << 1.0 / 3.0 << "0.333333";
        // 0.0078125 is exactly 2^-7. After the sixth decimal comes exactly 5, and the even 2
        // stays, giving 0.007812.
        QTest::newRow("half to even from the decimal form, down") << "en_US" << 0.0078125 << "0.007812";
        QTest::newRow("negative half to even") << "en_US" << -0.0078125 << "-0.007812";
        // The expectation follows the shortest decimal form 0.0000015, where the odd 1 followed by
        // exactly 5 rounds up to 2.
        QTest::newRow("half to even, up") << "en_US" << 0.0000015 << "0.000002";
        QTest::newRow("half to even, stays") << "en_US" << 0.0000025 << "0.000002";
        QTest::newRow("above half") << "en_US" << 0.00000251 << "0.000003";
        QTest::newRow("carry into the whole part") << "en_US" << 0.9999995 << "1";
        // Rounding to 1000000 adds a digit, and the grouping then gains a separator.
        QTest::newRow("carry across a group") << "en_US" << 999999.9999999 << "1,000,000";
        // 0.1 + 0.2 as a double is 0.30000000000000004. At six decimals that is 0.300000, and
        // trailing zeros are dropped.
        QTest::newRow("shortest form") << "en_US" << 0.1 + 0.2 << "0.3";
        QTest::newRow("four digits grouped") << "en_US" << 1234.0 << "1,234";
        QTest::newRow("three digits") << "en_US" << 123.0 << "123";
        QTest::newRow("negative") << "en_US" << -1234.5 << "-1,234.5";
        QTest::newRow("rounds to zero") << "en_US" << 0.0000001 << "0";
        QTest::newRow("negative rounds to zero without sign") << "en_US" << -0.0000001 << "0";
        QTest::newRow("negative zero") << "en_US" << -0.0 << "0";
        QTest::newRow("large") << "en_US" << 1e20 << "100,000,000,000,000,000,000";
        // The double's own digits, not its shortest form padded with zeros (…260).
        QTest::newRow("large, past 2^53") << "en_US" << 121932631112635269.0 << "121,932,631,112,635,264";
        QTest::newRow("large, negative") << "en_US" << -9007199254740993.0 << "-9,007,199,254,740,992";
        // The smallest positive double rounds to zero at six decimals.
        QTest::newRow("tiny") << "en_US" << 5e-324 << "0";
        QTest::newRow("German") << "de_DE" << 1234567.891 << "1.234.567,891";
        // Swiss German groups with a right single quotation mark and uses a full stop as the
        // decimal sign.
        QTest::newRow("Swiss German") << "de_CH" << -1234567.5 << QStringLiteral("-1\u2019234\u2019567.5");
        // French groups with a narrow no-break space.
        QTest::newRow("French") << "fr_FR" << 1234.25 << QStringLiteral("1\u202F234,25");
        // Indian grouping takes the last three digits, then pairs.
        QTest::newRow("Indian grouping") << "en_IN" << 1234567.891 << "12,34,567.891";
        QTest::newRow("Indian grouping, long") << "en_IN" << 1e20 << "10,00,00,00,00,00,00,00,00,000";
        // These rows expect es_ES to leave a four-digit whole part ungrouped and to group from
        // five digits.
        QTest::newRow("Spanish leaves four digits alone") << "es_ES" << 1234.5 << "1234,5";
        QTest::newRow("Spanish groups five digits") << "es_ES" << 12345.5 << "12.345,5";
        QTest::newRow("Spanish long") << "es_ES" << 1234567.0 << "1.234.567";
        // Arabic-Indic digits, with the Arabic thousands separator and the Arabic decimal
        // separator.
        QTest::newRow("Arabic digits")
            << "ar_EG" << 1234.5 << QStringLiteral("\u0661\u066C\u0662\u0663\u0664\u066B\u0665");
        // Non-finite values print as nan, inf and -inf rather than in locale form.
        QTest::newRow("not a number") << "en_US" << std::numeric_limits<double>::quiet_NaN() << "nan";
        QTest::newRow("infinity") << "en_US" << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("minus infinity") << "en_US" << -std::numeric_limits<double>::infinity() << "-inf";
    }
    void format()
    {
        QFETCH(QString, locale);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(TextInsight::format(value, QLocale(locale)), expected);
    }

    void formatUsesCurrentLocale()
    {
        // The default locale is restored before QCOMPARE, because a failing comparison returns
        // from the slot early and would otherwise leave de_DE in place for later tests.
        const QLocale saved;
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        const QString german = TextInsight::format(1234.5);
        QLocale::setDefault(saved);
        QCOMPARE(german, QStringLiteral("1.234,5"));
    }

    // A process locale with a decimal comma must not change how amounts and numbers are read.
    // The locale is compiled into a temporary folder, so the test does not depend on the
    // locales installed on the machine.
    void parsingIgnoresProcessLocale()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile source(dir.filePath(QStringLiteral("comma")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        // A minimal source that defines only LC_NUMERIC, with a comma as the decimal point and a
        // full stop as the thousands separator.
        source.write("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                     "grouping 3;3\nEND LC_NUMERIC\n");
        source.close();
        QProcess localedef;
        // -c writes output despite warnings, -i names the source, and -f uses the ASCII character
        // map. The compiled locale goes into the xx_XX folder.
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-c"), QStringLiteral("-i"), source.fileName(), QStringLiteral("-f"),
                         QStringLiteral("ANSI_X3.4-1968"), dir.filePath(QStringLiteral("xx_XX"))});
        // Exit status 1 means warnings only (the categories left out here); the compiled numeric
        // category must be there. Without the character maps (the "locales" package) it is not,
        // and the test fails rather than passing without having looked.
        QVERIFY2(localedef.waitForFinished(20000) && localedef.exitStatus() == QProcess::NormalExit
                     && localedef.exitCode() <= 1 && QFile::exists(dir.filePath(QStringLiteral("xx_XX/LC_NUMERIC"))),
                 localedef.readAllStandardError().constData());

        // The name is copied right away, because the next setlocale call may overwrite the string
        // it returns.
        const QByteArray savedLocale = std::setlocale(LC_NUMERIC, nullptr);
        const QByteArray savedPath = qgetenv("LOCPATH");
        // With LOCPATH set, the C library looks in the temporary folder, so "xx_XX" resolves to
        // the compiled locale.
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        // The outcome is only stored here. All checks wait until the locale and LOCPATH are
        // restored, so no early return can leave them changed.
        const bool switched = std::setlocale(LC_NUMERIC, "xx_XX") != nullptr;
        // Under the comma locale strtod stops at the full stop and returns 1.0, which shows the
        // locale is really in effect.
        const double probe = std::strtod("1.5", nullptr);
        // These calls run while the comma locale is active. They read the full stop as a decimal
        // point, and the comma in "1,000.5 EUR" as grouping.
        const std::optional<double> sum = TextInsight::arithmeticResult(QStringLiteral("1.5+1"));
        const std::optional<Money> price = TextInsight::money(QStringLiteral("$2.25"));
        const std::optional<Money> coded = TextInsight::money(QStringLiteral("1,000.5 EUR"));
        std::setlocale(LC_NUMERIC, savedLocale.constData());
        // isNull tells an unset variable from an empty one, so an unset LOCPATH is unset again
        // rather than left empty.
        if (savedPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", savedPath);

        QVERIFY2(switched, "the compiled locale could not be selected");
        // If this probe read 1.5, the locale switch would have had no effect and the checks below
        // would prove nothing.
        QCOMPARE(probe, 1.0); // the process locale really reads a decimal comma
        QCOMPARE(sum, std::optional<double>(2.5));
        QCOMPARE(price, std::optional<Money>(Money{2.25, QStringLiteral("USD")}));
        QCOMPARE(coded, std::optional<Money>(Money{1000.5, QStringLiteral("EUR")}));
    }
};

// Builds main with a QCoreApplication, with no GUI. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTextInsight)
#include "tst_TextInsight.moc"
