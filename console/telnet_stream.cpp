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
    if (telnet_ && size > 0)
        telnet_recv(telnet_, data, static_cast<size_t>(size));
    return std::exchange(received_, QByteArray());
}

void TelnetStream::event(telnet_t *telnet, telnet_event_t *event, void *self)
{
    auto *stream = static_cast<TelnetStream *>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        stream->received_.append(event->data.buffer, static_cast<qsizetype>(event->data.size));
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
