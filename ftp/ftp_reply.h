#pragma once
// Reading server replies off the control connection, kept free of sockets so it
// can be tested and fuzzed on its own.

#include <QByteArray>
#include <deque>
#include <optional>

namespace FtpReply {

// Longest reply line we accept; a peer that sends more without a line end is broken.
inline constexpr qsizetype MaxLineLength = 64 * 1024;
// Longest reply (all its lines together) we accept, so an endless continuation ends.
// Replies received but not yet taken are held to the same total.
inline constexpr qsizetype MaxReplyLength = 1024 * 1024;

// The number formed by the line's leading decimal digits; 0 when there are none.
int code(const QByteArray &line);

// True when the line begins with a reply code: three digits, the first 1 to 5,
// and no fourth digit. A reply without one cannot be judged at all.
bool hasCode(const QByteArray &line);

// True when the reply's first line opens a multi-line reply: "xyz-".
bool opensMultiLine(const QByteArray &first);
// True when the line ends the multi-line reply that first opened: the same
// code followed by a space. Any other line in between is text, whatever it
// starts with, another code included.
bool closesMultiLine(const QByteArray &first, const QByteArray &line);

struct Reply {
    int code = 0;
    QByteArray text; // the first line as received, line end included
};

// Collects bytes as they arrive and hands out whole replies. Every byte is
// split into lines as it arrives, so the limits hold whether or not anyone takes
// the replies; continuation lines are dropped as soon as they are complete.
class Reader {
public:
    // Overlong: past a limit. Malformed: a reply without a code.
    enum class State { Reading, Overlong, Malformed };

    explicit Reader(qsizetype maxLine = MaxLineLength, qsizetype maxReply = MaxReplyLength)
        : maxLine_(maxLine), maxReply_(maxReply)
    {
    }

    void feed(const QByteArray &bytes);
    // The next complete reply, if one has arrived. Nothing once the reader is
    // Overlong or Malformed: the conversation is out of step from there on.
    std::optional<Reply> take();
    State state() const { return state_; }
    // Forgets everything received so far (unread text is dropped before a command).
    void clear();
    bool hasUnread() const { return !ready_.empty() || !buffer_.isEmpty() || !first_.isEmpty(); }
    // Bytes held: the partial line, the reply in progress and the replies not yet taken.
    qsizetype buffered() const { return buffer_.size() + first_.size() + readyBytes_; }

private:
    void parse();
    void stop(State why);

    qsizetype maxLine_;
    qsizetype maxReply_;
    QByteArray buffer_;      // bytes not yet split into lines
    QByteArray first_;       // first line of the reply in progress
    bool awaitingMore_ = false;
    qsizetype replyLength_ = 0;
    std::deque<Reply> ready_;
    qsizetype readyBytes_ = 0;
    State state_ = State::Reading;
};

// Refusal rules per exchange: true for a reply that refuses what was asked.
using Rule = bool (*)(int code);
inline bool refusedGreeting(int code) { return code > 400; }
inline bool refusedLogin(int code) { return code >= 401 && code <= 599; }
// A server that does not know the command (500, 502) has no types and moves
// bytes as they are.
inline bool refusedType(int code) { return code >= 400 && code <= 599 && code != 500 && code != 502; }
inline bool refusedCommand(int code) { return code >= 301 && code <= 599; }
// The reply after the data of a transfer: the server could not keep the file
// (disk full, write error), or the data stopped short of the whole file.
inline bool refusedClosing(int code) { return code >= 400 && code <= 599; }

} // namespace FtpReply
