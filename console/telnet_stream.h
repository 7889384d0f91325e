#pragma once
// The Telnet protocol of one session, apart from any socket: bytes from the peer
// go in, their data comes out with the commands removed, and our answers to the
// peer's commands go out through the send function.

#include <QByteArray>
#include <functional>

struct telnet_t;
union telnet_event_t;

class TelnetStream {
public:
    using Send = std::function<void(const char *data, qsizetype size)>;

    explicit TelnetStream(Send send);
    ~TelnetStream();
    TelnetStream(const TelnetStream &) = delete;
    TelnetStream &operator=(const TelnetStream &) = delete;

    // Parses one piece of what the peer sent; a command split across pieces is
    // completed by the next. Returns the data of this piece without zero bytes,
    // possibly empty.
    QByteArray receive(const char *data, qsizetype size);
    QByteArray receive(const QByteArray &raw) { return receive(raw.constData(), raw.size()); }

private:
    static void event(telnet_t *telnet, telnet_event_t *event, void *self);
    QByteArray screen(const char *data, qsizetype size);

    // Where the bytes seen so far leave the command structure, for screen().
    enum class Position { Data, Iac, Option, SbStart, SbData, SbIac };

    Send send_;
    Position position_ = Position::Data;
    bool dropping_ = false; // inside a subnegotiation of an option never agreed
    telnet_t *telnet_ = nullptr;
    QByteArray received_;
};
