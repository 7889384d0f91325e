// The console's receive path: Telnet bytes from the modem (commands,
// subnegotiations, zero bytes) in pieces of any size, through the protocol
// parser into the response log.

#include "base/timing.h"
#include "console/modem_console.h"
#include "console/telnet_client.h"
#include "console/telnet_stream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 32;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    TelnetClient client;
    Timing timing;
    ModemConsole console(client, timing, [] { return QString(); }, [] { return QString(); });

    qsizetype answered = 0;
    TelnetStream chunked([&](const char *, qsizetype n) { answered += n; });
    QByteArray fromChunks;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        const QByteArray out = chunked.receive(input.mid(at, piece));
        fromChunks += out;
        if (!out.isEmpty())
            console.TnEmulVT1DataAvailable(out);
    }

    TelnetStream whole([](const char *, qsizetype) {});
    const QByteArray fromWhole = whole.receive(input);

    // Pieces of any size carry the same data; commands never reach the data.
    if (fromChunks != fromWhole || fromChunks.size() > input.size())
        abort();
    const QString log = console.responseLog();
    if (log.contains(QChar(0)) || log.size() > input.size() + 2 * input.size())
        abort();
    (void)console.FindInResponseLog(QStringLiteral("Login Successful"));
    (void)answered;
    return 0;
}
