// The FTP reply reader against whatever a server may send: the input is cut into
// pieces (first byte: piece length) and fed as a socket would deliver it; each
// reply taken must be one the reader could have seen whole.

#include "ftp/ftp_reply.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    FtpReply::Reader chunked;
    FtpReply::Reader whole;
    QList<FtpReply::Reply> fromChunks;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        chunked.feed(input.mid(at, piece));
        while (auto reply = chunked.take())
            fromChunks << *reply;
    }
    whole.feed(input);
    QList<FtpReply::Reply> fromWhole;
    while (auto reply = whole.take())
        fromWhole << *reply;

    // How the bytes were cut must not change what was read.
    if (fromChunks.size() != fromWhole.size() || chunked.state() != whole.state())
        abort();
    for (qsizetype i = 0; i < fromChunks.size(); ++i) {
        const FtpReply::Reply &reply = fromChunks[i];
        if (reply.code != fromWhole[i].code || reply.text != fromWhole[i].text)
            abort();
        if (reply.code < 0 || reply.code != FtpReply::code(reply.text) || !reply.text.endsWith('\n'))
            abort();
        if (reply.text.size() > FtpReply::MaxLineLength + 2 || !input.contains(reply.text))
            abort();
    }
    chunked.clear();
    if (chunked.hasUnread() || chunked.take())
        abort();
    return 0;
}
