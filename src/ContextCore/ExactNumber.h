#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// A rational number held exactly: a sign and two unsigned integers of any size. Small sums and
// products of decimals (a selected expression of a hundred characters) never lose a digit, where a
// double keeps about sixteen.
class ExactNumber {
public:
    ExactNumber() = default; // zero

    // Digits with at most one full stop ("12", "1.5", ".5", "5."); nothing for any other text.
    static std::optional<ExactNumber> fromDecimal(QStringView text);
    // The double's own value, exactly (a double is a binary fraction); nothing for a NaN or an
    // infinity.
    static std::optional<ExactNumber> fromDouble(double value);

    bool isZero() const;
    bool isNegative() const { return m_negative && !isZero(); }

    ExactNumber operator-() const;
    ExactNumber operator+(const ExactNumber& other) const;
    ExactNumber operator-(const ExactNumber& other) const;
    ExactNumber operator*(const ExactNumber& other) const;
    // Nothing when dividing by zero.
    std::optional<ExactNumber> dividedBy(const ExactNumber& other) const;

    // The value as decimal digits, rounded half to even to at most `decimals` fraction digits;
    // trailing zeros of the fraction are dropped, and a value that rounds to zero has no sign.
    struct Digits {
        bool negative = false;
        QString whole;    // ASCII digits without leading zeros ("0" for none)
        QString fraction; // ASCII digits, at most `decimals`, no trailing zero
        bool operator==(const Digits&) const = default;
    };
    Digits rounded(int decimals) const;

    // The nearest double, near enough for any use but display (the display takes `rounded`).
    double toDouble() const;

    // An unsigned integer of any size, in 32-bit limbs, least significant first, without high
    // zero limbs (zero has none).
    class Natural {
    public:
        Natural() = default;
        explicit Natural(std::uint64_t value);
        bool isZero() const { return m_limbs.empty(); }
        int compare(const Natural& other) const;
        Natural operator+(const Natural& other) const;
        Natural operator-(const Natural& other) const; // the other is not larger
        Natural operator*(const Natural& other) const;
        Natural shiftedLeft(int bits) const;
        // Quotient and remainder; the divisor is not zero.
        static void divide(const Natural& dividend, const Natural& divisor, Natural& quotient, Natural& remainder);
        // Multiplies by a small factor and adds a small term.
        void multiplyAdd(std::uint32_t factor, std::uint32_t term);
        // Divides by a small divisor (not zero) and gives the remainder.
        std::uint32_t divideSmall(std::uint32_t divisor);
        QString decimal() const;

    private:
        void trim();
        int bitLength() const;
        bool bit(int index) const;
        std::vector<std::uint32_t> m_limbs;
    };

private:
    ExactNumber(bool negative, Natural numerator, Natural denominator);

    bool m_negative = false;
    Natural m_numerator;
    Natural m_denominator{1};
};
