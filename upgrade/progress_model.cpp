#include "upgrade/progress_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
// value × factor as floor and whether anything was cut off, computed in
// integers: a bar position is the truncated exact product (100 × 0.95 is 94),
// and not every compiler has a long double wider than a double.
// For 0 <= value, 0 <= factor < 2^21.
struct ExactProduct {
    std::int64_t floor = 0;
    bool remainder = false;
};

ExactProduct exactProduct(int value, double factor)
{
    int exponent = 0;
    const double mantissa = std::frexp(factor, &exponent);
    // factor = m × 2^(exponent - 53), m an integer below 2^53.
    const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int shift = 53 - exponent; // at least 32 in the domain
    const auto v = static_cast<std::uint64_t>(value);
    // value × m = high × 2^32 + low, each part without overflow.
    const std::uint64_t high = v * (m >> 32);
    const std::uint64_t low = v * (m & 0xFFFFFFFFu);
    const std::uint64_t upper = high + (low >> 32); // value × m / 2^32, floored
    const int rest = shift - 32;
    ExactProduct product;
    if (rest >= 64) {
        product.remainder = upper != 0 || (low & 0xFFFFFFFFu) != 0;
        return product;
    }
    product.floor = static_cast<std::int64_t>(upper >> rest);
    const std::uint64_t cut = rest == 0 ? 0 : upper & ((std::uint64_t(1) << rest) - 1);
    product.remainder = cut != 0 || (low & 0xFFFFFFFFu) != 0;
    return product;
}

bool inExactDomain(int value, double factor)
{
    return value >= 0 && std::isfinite(factor) && factor >= 0 && factor < 2097152.0;
}
} // namespace

void ProgressModel::setPosition(int position)
{
    position_ = std::clamp(position, 0, maximum_);
    notify();
}

void ProgressModel::setMaximum(int maximum)
{
    maximum_ = std::max(maximum, 0);
    position_ = std::min(position_, maximum_);
    notify();
}

void ProgressModel::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    if (textObserver_)
        textObserver_(text_);
}

int ProgressModel::fraction(int maximum, double factor)
{
    if (!inExactDomain(maximum, factor))
        return static_cast<int>(maximum * factor);
    return static_cast<int>(std::min<std::int64_t>(exactProduct(maximum, factor).floor, INT32_MAX));
}

bool ProgressModel::below(int position, int maximum, double factor)
{
    if (!inExactDomain(maximum, factor))
        return position < maximum * factor;
    const ExactProduct product = exactProduct(maximum, factor);
    return position < product.floor || (position == product.floor && product.remainder);
}

void ProgressModel::notify()
{
    if (observer_)
        observer_(position_, maximum_);
}
