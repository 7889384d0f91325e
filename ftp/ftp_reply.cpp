#include "ftp/ftp_reply.h"

#include <limits>

namespace FtpReply {

int code(const QByteArray &line)
{
    qint64 value = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            break;
        // A run of digits longer than any real code saturates instead of overflowing.
        value = std::min<qint64>(value * 10 + (c - '0'), std::numeric_limits<int>::max());
    }
    return static_cast<int>(value);
}

bool hasCode(const QByteArray &line)
{
    const auto digit = [&](qsizetype i) { return i < line.size() && line.at(i) >= '0' && line.at(i) <= '9'; };
    return digit(0) && line.at(0) >= '1' && line.at(0) <= '5' && digit(1) && digit(2) && !digit(3);
}

bool opensMultiLine(const QByteArray &first)
{
    return first.size() >= 4 && first.at(3) == '-';
}

bool closesMultiLine(const QByteArray &first, const QByteArray &line)
{
    return line.size() >= 4 && line.at(3) == ' ' && line.left(3) == first.left(3);
}

void Reader::feed(const QByteArray &bytes)
{
    if (state_ != State::Reading)
        return;
    buffer_.append(bytes);
    parse();
}

std::optional<Reply> Reader::take()
{
    if (ready_.empty() || state_ != State::Reading)
        return std::nullopt;
    Reply reply = std::move(ready_.front());
    ready_.pop_front();
    readyBytes_ -= reply.text.size();
    return reply;
}

void Reader::clear()
{
    buffer_.clear();
    first_.clear();
    awaitingMore_ = false;
    replyLength_ = 0;
    ready_.clear();
    readyBytes_ = 0;
    state_ = State::Reading;
}

// A peer past the limits, or one that answers without a code, is broken: what
// it sent is let go, and so is all it sends later.
void Reader::stop(State why)
{
    state_ = why;
    buffer_.clear();
    first_.clear();
    ready_.clear();
    readyBytes_ = 0;
}

void Reader::parse()
{
    qsizetype start = 0;
    while (state_ == State::Reading) {
        const qsizetype end = buffer_.indexOf('\n', start);
        if (end < 0) {
            buffer_.remove(0, start);
            // Past this, the line cannot end within the limit, line end included.
            if (buffer_.size() > maxLine_ + 1)
                stop(State::Overlong);
            return;
        }
        const qsizetype length = end + 1 - start;
        if (length > maxLine_ + 2 || replyLength_ + length > maxReply_) {
            stop(State::Overlong);
            return;
        }
        const QByteArray line = buffer_.mid(start, length);
        start = end + 1;
        replyLength_ += length;
        if (!awaitingMore_) {
            // "hello" or "sure" would otherwise pass for a positive answer.
            if (!hasCode(line)) {
                stop(State::Malformed);
                return;
            }
            first_ = line;
            if (opensMultiLine(line)) {
                awaitingMore_ = true;
                continue;
            }
        } else if (!closesMultiLine(first_, line)) {
            // Text of the reply: ending here would hand its last line to the
            // next command as that command's answer.
            continue;
        }
        // Replies nobody asked for are held only up to the size of one whole reply.
        if (readyBytes_ + first_.size() > maxReply_) {
            stop(State::Overlong);
            return;
        }
        readyBytes_ += first_.size();
        ready_.push_back(Reply{code(first_), std::exchange(first_, QByteArray())});
        awaitingMore_ = false;
        replyLength_ = 0;
    }
}

} // namespace FtpReply
