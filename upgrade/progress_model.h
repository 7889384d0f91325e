#pragma once
// Position and maximum of the progress bar; the minimum is always 0. A position
// set beyond either end is held at that end and reads back as that end.
// The bar's own text says what a long wait or a transfer is at; empty: none.

#include <QString>
#include <functional>

class ProgressModel {
public:
    using Observer = std::function<void(int position, int maximum)>;
    using TextObserver = std::function<void(const QString &text)>;

    void setObserver(Observer observer) { observer_ = std::move(observer); }
    void setTextObserver(TextObserver observer) { textObserver_ = std::move(observer); }

    int position() const { return position_; }
    int maximum() const { return maximum_; }
    void setPosition(int position);
    void setMaximum(int maximum);
    const QString &text() const { return text_; }
    // Observed only when it changes: a transfer sets the same text for many blocks.
    void setText(const QString &text);

    // trunc(maximum × factor), the product taken exactly so that e.g.
    // 100 × 0.95 gives 94: the nearest double to 0.95 lies just below it.
    static int fraction(int maximum, double factor);
    // position < maximum × factor, compared exactly (no rounding of the product).
    static bool below(int position, int maximum, double factor);

private:
    void notify();

    int position_ = 0;
    int maximum_ = 100;
    QString text_;
    Observer observer_;
    TextObserver textObserver_;
};
