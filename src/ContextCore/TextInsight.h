#pragma once

#include "ContextCore/ExactNumber.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// Recognises a plain arithmetic expression or a money amount in a selected text, and formats a
// number for display. Pure apart from reading the current locale when formatting.
namespace TextInsight {

struct Money {
    double amount = 0;
    QString currencyCode; // upper-case ISO 4217
    bool operator==(const Money&) const = default;
};

// The value of a plain arithmetic expression of 3 to 120 characters (+ - * / × ÷, parentheses,
// decimal numbers with a full stop), or none when the text is no such expression or divides by
// zero. Computed exactly; the double is the nearest one to that value.
std::optional<double> arithmeticResult(const QString& text);
// The same value as it is shown: every digit is one the arithmetic computed (no double's lost
// digits padded with zeros), the fraction rounded half to even to at most 6 decimals.
std::optional<ExactNumber::Digits> calculation(const QString& text);

// An amount with a leading currency symbol ("HK$12") or with a known code before or after it
// ("100 usd"), in a text of at most 40 characters. Commas are thousands separators.
std::optional<Money> money(const QString& text);

// The value with the locale's grouping and decimal separator and at most 6 decimals, rounded half
// to even from the shortest decimal form that reads back as the value; no trailing zeros.
QString format(double value, const QLocale& locale);
// As above, in the user's current locale.
QString format(double value);
// Digits as they are, with the locale's grouping, decimal separator and digits.
QString format(const ExactNumber::Digits& digits, const QLocale& locale);
QString format(const ExactNumber::Digits& digits);

// Symbol to code, and the codes recognised in the code form.
struct SymbolCode {
    QString symbol;
    QString code;
};
const QList<SymbolCode>& symbolCodes();
const QStringList& knownCodes();

} // namespace TextInsight
