#include "upgrade/progress_model.h"

#include <algorithm>
#include <limits>

// A 64-bit mantissa holds the product of a double and any maximum below 2^11
// exactly, and the truncation the modem tool has always shown depends on it.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "progress fractions need an extended-precision long double");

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
    return static_cast<int>(static_cast<long double>(maximum) * static_cast<long double>(factor));
}

bool ProgressModel::below(int position, int maximum, double factor)
{
    return static_cast<long double>(position)
        < static_cast<long double>(maximum) * static_cast<long double>(factor);
}

void ProgressModel::notify()
{
    if (observer_)
        observer_(position_, maximum_);
}
