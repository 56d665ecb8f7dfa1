#include "ContextCore/ExactNumber.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

using Natural = ExactNumber::Natural;

const Natural ten{10};

// The next decimal digit of remainder / divisor: the remainder becomes what is left.
int nextDigit(Natural& remainder, const Natural& divisor)
{
    // The remainder is below the divisor, so after shifting it one decimal place the quotient is a
    // single digit, 0 to 9. divideSmall(10) on a value below 10 returns that value as its
    // remainder, which turns the one-limb digit into an int. For example, remainder 3 and divisor
    // 7 give 30 / 7: digit 4, with 2 left.
    remainder.multiplyAdd(10, 0);
    Natural digit;
    Natural left;
    Natural::divide(remainder, divisor, digit, left);
    remainder = std::move(left);
    return digit.isZero() ? 0 : int(digit.divideSmall(10));
}

// Adds one unit in the last place of a decimal digit string; false when it overflows.
bool incremented(QString& digits)
{
    // Walks from the last digit: each 9 becomes 0 and carries, and the first other digit goes up
    // by one, so "199" becomes "200". With "99" every digit carries and the answer is "00" with
    // false, which rounded meets by prepending a 1.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits.at(i) != u'9') {
            digits[i] = QChar(digits.at(i).unicode() + 1);
            return true;
        }
        digits[i] = u'0';
    }
    return false;
}

} // namespace

// MARK: Natural

Natural::Natural(std::uint64_t value)
{
    // Takes the low 32 bits first. Zero gives no limbs at all.
    while (value) {
        m_limbs.push_back(std::uint32_t(value));
        value >>= 32;
    }
}

// Keeping the top limb nonzero is what lets compare rank by limb count and bitLength read the top
// limb; each arithmetic step ends here.
void Natural::trim()
{
    while (!m_limbs.empty() && m_limbs.back() == 0)
        m_limbs.pop_back();
}

int Natural::compare(const Natural& other) const
{
    // Relies on trimmed operands, where more limbs means a larger number; equal counts compare
    // from the most significant limb down.
    if (m_limbs.size() != other.m_limbs.size())
        return m_limbs.size() < other.m_limbs.size() ? -1 : 1;
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
        if (m_limbs[i] != other.m_limbs[i])
            return m_limbs[i] < other.m_limbs[i] ? -1 : 1;
    }
    return 0;
}

Natural Natural::operator+(const Natural& other) const
{
    Natural sum;
    const std::size_t size = std::max(m_limbs.size(), other.m_limbs.size());
    // One limb more than the longer operand holds the last carry, and trim removes it when it is
    // zero: 0xFFFFFFFF + 1 gives limbs {0, 1}.
    sum.m_limbs.resize(size + 1);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size; ++i) {
        carry += i < m_limbs.size() ? m_limbs[i] : 0;
        carry += i < other.m_limbs.size() ? other.m_limbs[i] : 0;
        sum.m_limbs[i] = std::uint32_t(carry);
        carry >>= 32;
    }
    sum.m_limbs[size] = std::uint32_t(carry);
    sum.trim();
    return sum;
}

Natural Natural::operator-(const Natural& other) const
{
    // Callers pass an other no larger than this, as operator+ checks with compare first; the
    // result keeps only this one's limbs.
    Natural difference = *this;
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < difference.m_limbs.size(); ++i) {
        std::int64_t value = std::int64_t(difference.m_limbs[i]) - borrow - (i < other.m_limbs.size() ? other.m_limbs[i] : 0);
        borrow = value < 0 ? 1 : 0;
        if (value < 0)
            value += std::int64_t(1) << 32;
        difference.m_limbs[i] = std::uint32_t(value);
    }
    difference.trim();
    return difference;
}

Natural Natural::operator*(const Natural& other) const
{
    Natural product;
    if (isZero() || other.isZero())
        return product;
    // Schoolbook multiplication: limbs i and j add into place i + j. The 64-bit carry cannot
    // overflow, since (2^32-1)^2 plus two 32-bit terms is at most 2^64-1.
    product.m_limbs.assign(m_limbs.size() + other.m_limbs.size(), 0);
    for (std::size_t i = 0; i < m_limbs.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < other.m_limbs.size(); ++j) {
            carry += std::uint64_t(m_limbs[i]) * other.m_limbs[j] + product.m_limbs[i + j];
            product.m_limbs[i + j] = std::uint32_t(carry);
            carry >>= 32;
        }
        product.m_limbs[i + other.m_limbs.size()] = std::uint32_t(carry);
    }
    product.trim();
    return product;
}

Natural Natural::shiftedLeft(int bits) const
{
    Natural shifted;
    if (isZero())
        return shifted;
    // Whole limbs of zeros go below, and each limb's top `part` bits carry into the next. A part
    // of 0 takes its own branch because shifting a 32-bit value by 32 is undefined.
    const int whole = bits / 32;
    const int part = bits % 32;
    shifted.m_limbs.assign(std::size_t(whole), 0);
    std::uint32_t carry = 0;
    for (const std::uint32_t limb : m_limbs) {
        shifted.m_limbs.push_back(part ? (limb << part) | carry : limb);
        carry = part ? limb >> (32 - part) : 0;
    }
    shifted.m_limbs.push_back(carry);
    shifted.trim();
    return shifted;
}

int Natural::bitLength() const
{
    if (m_limbs.empty())
        return 0;
    // Full limbs below the top, plus the place of the top limb's highest set bit: limbs {x, 5}
    // give 32 + 3 = 35.
    int bits = int(m_limbs.size() - 1) * 32;
    for (std::uint32_t top = m_limbs.back(); top; top >>= 1)
        ++bits;
    return bits;
}

bool Natural::bit(int index) const
{
    // An index past the top limb reads as a zero bit.
    const std::size_t limb = std::size_t(index / 32);
    return limb < m_limbs.size() && (m_limbs[limb] >> (index % 32)) & 1;
}

void Natural::divide(const Natural& dividend, const Natural& divisor, Natural& quotient, Natural& remainder)
{
    // A one-limb divisor takes the word-at-a-time path.
    if (divisor.m_limbs.size() == 1) {
        quotient = dividend;
        remainder = Natural(quotient.divideSmall(divisor.m_limbs.front()));
        return;
    }
    // Bit by bit: the numbers here are a few hundred bits long.
    quotient = Natural();
    remainder = Natural();
    const int bits = dividend.bitLength();
    quotient.m_limbs.assign(std::size_t((bits + 31) / 32), 0);
    // Restoring long division: each dividend bit is brought down from the top, and whenever the
    // remainder reaches the divisor it is subtracted and that quotient bit is set.
    for (int i = bits - 1; i >= 0; --i) {
        remainder = remainder.shiftedLeft(1);
        if (dividend.bit(i)) {
            // Shifting zero leaves no limbs, so a limb is added before the low bit can be set.
            if (remainder.m_limbs.empty())
                remainder.m_limbs.push_back(0);
            remainder.m_limbs.front() |= 1;
        }
        if (remainder.compare(divisor) >= 0) {
            remainder = remainder - divisor;
            quotient.m_limbs[std::size_t(i / 32)] |= std::uint32_t(1) << (i % 32);
        }
    }
    quotient.trim();
}

void Natural::multiplyAdd(std::uint32_t factor, std::uint32_t term)
{
    // Computes n * factor + term in place, which is how fromDecimal appends one digit at a time.
    std::uint64_t carry = term;
    for (std::uint32_t& limb : m_limbs) {
        carry += std::uint64_t(limb) * factor;
        limb = std::uint32_t(carry);
        carry >>= 32;
    }
    if (carry)
        m_limbs.push_back(std::uint32_t(carry));
    trim();
}

std::uint32_t Natural::divideSmall(std::uint32_t divisor)
{
    std::uint64_t remainder = 0;
    // Runs from the most significant limb down. The upper half of each 64-bit step is the previous
    // remainder, which is below the divisor, so each quotient limb fits 32 bits.
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
        const std::uint64_t current = (remainder << 32) | m_limbs[i];
        m_limbs[i] = std::uint32_t(current / divisor);
        remainder = current % divisor;
    }
    trim();
    return std::uint32_t(remainder);
}

QString Natural::decimal() const
{
    if (isZero())
        return QStringLiteral("0");
    Natural rest = *this;
    QString digits;
    while (!rest.isZero()) {
        // Peels off nine decimal digits at a time. Every chunk but the most significant is padded
        // to nine, so 1000000005 prints as "1" then "000000005".
        const std::uint32_t chunk = rest.divideSmall(1000000000);
        QString part = QString::number(chunk);
        if (!rest.isZero())
            part = part.rightJustified(9, u'0');
        digits.prepend(part);
    }
    return digits;
}

// MARK: ExactNumber

ExactNumber::ExactNumber(bool negative, Natural numerator, Natural denominator)
    : m_negative(negative)
    , m_numerator(std::move(numerator))
    , m_denominator(std::move(denominator))
{
}

std::optional<ExactNumber> ExactNumber::fromDecimal(QStringView text)
{
    // Accepts digits with at most one point and no sign: "12.50" becomes 1250/100, ".5" becomes
    // 5/10 and "5." becomes 5/1. Any other character, a second point, or no digit at all answers
    // none.
    Natural numerator;
    Natural denominator(1);
    bool sawStop = false;
    bool sawDigit = false;
    for (const QChar c : text) {
        if (c == u'.' && !sawStop) {
            sawStop = true;
        } else if (c >= u'0' && c <= u'9') {
            sawDigit = true;
            numerator.multiplyAdd(10, c.unicode() - u'0');
            if (sawStop)
                denominator.multiplyAdd(10, 0);
        } else {
            return std::nullopt;
        }
    }
    if (!sawDigit)
        return std::nullopt;
    return ExactNumber(false, std::move(numerator), std::move(denominator));
}

std::optional<ExactNumber> ExactNumber::fromDouble(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1), so scaling it by 2^53 yields the double's exact
    // significand as an integer, and value = mantissa * 2^(exponent-53). For 0.75 that is (0.75 *
    // 2^53) / 2^53.
    const double fraction = std::frexp(std::fabs(value), &exponent); // value = fraction * 2^exponent
    const auto mantissa = std::uint64_t(std::ldexp(fraction, 53));    // exact: 53 bits
    const int shift = exponent - 53;
    if (shift >= 0)
        return ExactNumber(value < 0, Natural(mantissa).shiftedLeft(shift), Natural(1));
    return ExactNumber(value < 0, Natural(mantissa), Natural(1).shiftedLeft(-shift));
}

bool ExactNumber::isZero() const
{
    return m_numerator.isZero();
}

ExactNumber ExactNumber::operator-() const
{
    return ExactNumber(!m_negative, m_numerator, m_denominator);
}

ExactNumber ExactNumber::operator+(const ExactNumber& other) const
{
    // Cross-multiplies to a common denominator. With equal signs the magnitudes add; otherwise the
    // smaller magnitude is taken from the larger, which keeps its sign. For example, 1/2 + (-1/3)
    // gives left 3 and right 2 over 6, which is +1/6.
    const Natural left = m_numerator * other.m_denominator;
    const Natural right = other.m_numerator * m_denominator;
    Natural denominator = m_denominator * other.m_denominator;
    if (m_negative == other.m_negative)
        return ExactNumber(m_negative, left + right, std::move(denominator));
    if (left.compare(right) >= 0)
        return ExactNumber(m_negative, left - right, std::move(denominator));
    return ExactNumber(other.m_negative, right - left, std::move(denominator));
}

ExactNumber ExactNumber::operator-(const ExactNumber& other) const
{
    return *this + -other;
}

ExactNumber ExactNumber::operator*(const ExactNumber& other) const
{
    return ExactNumber(m_negative != other.m_negative, m_numerator * other.m_numerator, m_denominator * other.m_denominator);
}

std::optional<ExactNumber> ExactNumber::dividedBy(const ExactNumber& other) const
{
    // A zero divisor answers none, so no denominator made here is zero.
    if (other.isZero())
        return std::nullopt;
    return ExactNumber(m_negative != other.m_negative, m_numerator * other.m_denominator, m_denominator * other.m_numerator);
}

ExactNumber::Digits ExactNumber::rounded(int decimals) const
{
    Natural whole;
    Natural remainder;
    // Splits the value into its whole part and a remainder, from which nextDigit draws each
    // fraction digit.
    Natural::divide(m_numerator, m_denominator, whole, remainder);
    QString fraction;
    for (int i = 0; i < decimals; ++i)
        fraction += QChar(u'0' + nextDigit(remainder, m_denominator));
    // Half to even on what is left: above half rounds up, exactly half only to an even digit.
    const int next = nextDigit(remainder, m_denominator);
    bool up = next > 5 || (next == 5 && !remainder.isZero());
    // An exact tie looks at the last digit kept. An even digit stays and an odd one rounds up: 2.5
    // to no decimals stays 2, and 3.5 becomes 4.
    if (next == 5 && remainder.isZero()) {
        const QChar last = fraction.isEmpty() ? whole.decimal().back() : fraction.back();
        up = (last.unicode() - u'0') % 2 == 1;
    }
    Digits digits{isNegative(), whole.decimal(), fraction};
    if (up) {
        // Rounds the whole and fraction as one digit string, so a carry passes from the fraction
        // into the whole. 9.995 to two decimals is a tie on an odd 9, so "999" becomes "1000",
        // giving whole "10" and fraction "00".
        QString all = digits.whole + digits.fraction;
        if (!incremented(all))
            all.prepend(u'1');
        digits.whole = all.left(all.size() - decimals);
        digits.fraction = all.right(decimals);
    }
    // Trailing zeros are dropped, so the fraction can be shorter than `decimals`. A result that
    // rounds to zero loses its minus sign.
    while (digits.fraction.endsWith(u'0'))
        digits.fraction.chop(1);
    if (digits.whole == u"0" && digits.fraction.isEmpty())
        digits.negative = false;
    return digits;
}

double ExactNumber::toDouble() const
{
    Natural whole;
    Natural remainder;
    Natural::divide(m_numerator, m_denominator, whole, remainder);
    // Twenty significant digits past the leading zeros decide the nearest double.
    QString text = whole.decimal() + u'.';
    // Counts significant digits from the first nonzero one, and every digit of a nonzero whole
    // part counts. The loop ends at 20 significant digits, at an exact end, or after 1200 fraction
    // digits, leading zeros included.
    int significant = whole.isZero() ? 0 : int(text.size() - 1);
    for (int i = 0; i < 1200 && significant < 20 && !remainder.isZero(); ++i) {
        const int digit = nextDigit(remainder, m_denominator);
        text += QChar(u'0' + digit);
        if (significant > 0 || digit > 0)
            ++significant;
    }
    // Parses in the C locale so the point is read as the decimal separator whatever the user's
    // locale; the locale is made once and kept.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toLatin1();
    const double magnitude = strtod_l(bytes.constData(), nullptr, cLocale);
    return isNegative() ? -magnitude : magnitude;
}
