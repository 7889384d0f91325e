#include "console/telnet_stream.h"

#include <cstddef> // libtelnet.h uses size_t without including it
#include <libtelnet.h>
#include <utility>

namespace {

const char *const TerminalType = "VT100";
const char Location[] = "TNCNX";

// Offers of the server we accept (him = DO) and requests we agree to (us = WILL);
// libtelnet refuses every option not listed.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SNDLOC, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_EOR, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

TelnetStream::TelnetStream(Send send)
    : send_(std::move(send)), telnet_(telnet_init(Options, &TelnetStream::event, 0, this))
{
}

TelnetStream::~TelnetStream()
{
    if (telnet_)
        telnet_free(telnet_);
}

QByteArray TelnetStream::receive(const char *data, qsizetype size)
{
    received_.clear();
    const QByteArray screened = screen(data, size);
    if (telnet_ && !screened.isEmpty())
        telnet_recv(telnet_, screened.constData(), static_cast<size_t>(screened.size()));
    return std::exchange(received_, QByteArray());
}

// libtelnet starts inflating everything that follows a COMPRESS2
// subnegotiation even when compression was never agreed, which turns the
// console's text into garbage. Such a subnegotiation is removed here, byte by
// byte and holding back an IAC until the byte after it is known, so that how the
// stream was cut into pieces makes no difference.
QByteArray TelnetStream::screen(const char *data, qsizetype size)
{
    constexpr char Iac = char(TELNET_IAC), Sb = char(TELNET_SB), Se = char(TELNET_SE);
    const auto negotiation = [](char byte) {
        return byte == char(TELNET_WILL) || byte == char(TELNET_WONT) || byte == char(TELNET_DO)
            || byte == char(TELNET_DONT);
    };
    QByteArray out;
    out.reserve(size + 2);
    for (qsizetype i = 0; i < size; ++i) {
        const char byte = data[i];
        switch (position_) {
        case Position::Data:
            if (byte == Iac)
                position_ = Position::Iac;
            else
                out += byte;
            break;
        case Position::Iac:
            if (byte == Sb) {
                position_ = Position::SbStart; // IAC SB waits until its option is known
                break;
            }
            out += Iac;
            out += byte;
            position_ = negotiation(byte) ? Position::Option : Position::Data;
            break;
        case Position::Option:
            out += byte;
            position_ = Position::Data;
            break;
        case Position::SbStart:
            dropping_ = byte == char(TELNET_TELOPT_COMPRESS2);
            if (!dropping_) {
                out += Iac;
                out += Sb;
                out += byte;
            }
            position_ = Position::SbData;
            break;
        case Position::SbData:
            if (byte == Iac)
                position_ = Position::SbIac;
            else if (!dropping_)
                out += byte;
            break;
        case Position::SbIac:
            if (byte == Iac || byte == Se) { // an escaped 255, or the end
                if (!dropping_) {
                    out += Iac;
                    out += byte;
                }
                position_ = byte == Iac ? Position::SbData : Position::Data;
                if (byte == Se)
                    dropping_ = false;
                break;
            }
            // Any other command ends the subnegotiation and counts as a command.
            if (!dropping_) {
                out += Iac;
                out += Se;
            }
            dropping_ = false;
            position_ = Position::Iac;
            --i; // the byte again, as a command after IAC
            break;
        }
    }
    return out;
}

void TelnetStream::event(telnet_t *telnet, telnet_event_t *event, void *self)
{
    auto *stream = static_cast<TelnetStream *>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        // The console is text, in which a zero byte is padding: CR NUL is how a bare
        // CR travels (RFC 854). Left out, whatever pieces the stream came in, so
        // nothing after it is lost.
        for (size_t i = 0; i < event->data.size; ++i) {
            if (event->data.buffer[i] != '\0')
                stream->received_.append(event->data.buffer[i]);
        }
        break;
    case TELNET_EV_SEND:
        if (stream->send_ && event->data.size > 0)
            stream->send_(event->data.buffer, static_cast<qsizetype>(event->data.size));
        break;
    case TELNET_EV_DO:
        // RFC 779: the location follows the agreement at once.
        if (event->neg.telopt == TELNET_TELOPT_SNDLOC)
            telnet_subnegotiation(telnet, TELNET_TELOPT_SNDLOC, Location, sizeof Location - 1);
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(telnet, TerminalType);
        break;
    default:
        // Other commands (GA, NOP, EOR marks, unknown subnegotiations) carry nothing for us.
        break;
    }
}
