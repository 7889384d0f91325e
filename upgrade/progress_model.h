#pragma once
// Position and maximum of the progress bar; the minimum is always 0. A position
// set beyond either end is held at that end and reads back as that end.

#include <functional>

class ProgressModel {
public:
    using Observer = std::function<void(int position, int maximum)>;

    void setObserver(Observer observer) { observer_ = std::move(observer); }

    int position() const { return position_; }
    int maximum() const { return maximum_; }
    void setPosition(int position);
    void setMaximum(int maximum);

    // trunc(maximum × factor), the product taken in extended precision so that
    // e.g. 100 × 0.95 gives 94: the nearest double to 0.95 lies just below it.
    static int fraction(int maximum, double factor);
    // position < maximum × factor, compared exactly (no rounding of the product).
    static bool below(int position, int maximum, double factor);

private:
    void notify();

    int position_ = 0;
    int maximum_ = 100;
    Observer observer_;
};
