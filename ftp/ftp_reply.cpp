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

bool continues(const QByteArray &line)
{
    return (!line.isEmpty() && line.at(0) == ' ') || (line.size() >= 4 && line.at(3) == '-');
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
    if (!ready_ && state_ == State::Reading)
        parse();
    auto reply = std::move(ready_);
    ready_.reset();
    if (reply)
        parse();
    return reply;
}

void Reader::clear()
{
    buffer_.clear();
    first_.clear();
    awaitingMore_ = false;
    replyLength_ = 0;
    ready_.reset();
    state_ = State::Reading;
}

void Reader::parse()
{
    while (!ready_ && state_ == State::Reading) {
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) {
            if (buffer_.size() > MaxLineLength)
                state_ = State::Overlong;
            return;
        }
        const qsizetype length = end + 1;
        if (length > MaxLineLength + 2 || replyLength_ + length > MaxReplyLength) {
            state_ = State::Overlong;
            return;
        }
        QByteArray line = buffer_.left(length);
        buffer_.remove(0, length);
        replyLength_ += length;
        if (!awaitingMore_)
            first_ = line;
        if (continues(line)) {
            awaitingMore_ = true;
            continue;
        }
        ready_ = Reply{code(first_), first_};
        first_.clear();
        awaitingMore_ = false;
        replyLength_ = 0;
    }
}

} // namespace FtpReply
