// The FTP reply reader against whatever a server may send: the input is cut into
// pieces (first byte: piece length) and fed as a socket would deliver it, with
// replies taken after every piece, after every few pieces (second byte) or only
// at the end. Small limits (third and fourth bytes) put the caps in reach.
// However the replies are taken, the reader holds no more than its limits allow,
// and reads the same replies, up to where a cap or a reply without a code stops it.

#include "ftp/ftp_reply.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

struct Run {
    QList<FtpReply::Reply> replies;
    FtpReply::Reader::State state = FtpReply::Reader::State::Reading;
};

Run read(const QByteArray &input, qsizetype piece, qsizetype takeEvery, qsizetype maxLine, qsizetype maxReply)
{
    FtpReply::Reader reader(maxLine, maxReply);
    // A partial line, the first line of the reply in progress and the replies not yet taken.
    const qsizetype bound = (maxLine + 2) + (maxLine + 2) + maxReply;
    Run run;
    qsizetype pieces = 0;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        reader.feed(input.mid(at, piece));
        if (reader.buffered() > bound)
            abort();
        if (takeEvery > 0 && ++pieces % takeEvery == 0) {
            while (auto reply = reader.take())
                run.replies << *reply;
        }
    }
    while (auto reply = reader.take())
        run.replies << *reply;
    run.state = reader.state();
    reader.clear();
    if (reader.hasUnread() || reader.buffered() != 0 || reader.take())
        abort();
    return run;
}

bool samePrefix(const QList<FtpReply::Reply> &part, const QList<FtpReply::Reply> &whole)
{
    if (part.size() > whole.size())
        return false;
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i].code != whole[i].code || part[i].text != whole[i].text)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const qsizetype takeEvery = 1 + data[1] % 8;
    const qsizetype maxLine = 4 + data[2] % 120;
    const qsizetype maxReply = maxLine + data[3] % 256;
    const QByteArray input(reinterpret_cast<const char *>(data) + 4, qsizetype(size - 4));

    // Taken as they come: what a client waiting for each reply sees.
    const Run eager = read(input, piece, 1, maxLine, maxReply);
    for (const FtpReply::Reply &reply : eager.replies) {
        if (reply.code < 100 || reply.code > 599 || reply.code != FtpReply::code(reply.text)
            || !FtpReply::hasCode(reply.text) || !reply.text.endsWith('\n'))
            abort();
        if (reply.text.size() > maxLine + 2 || !input.contains(reply.text))
            abort();
    }
    // Cut the same way but taken late, or all in one piece: the same replies, up
    // to where the limit on replies nobody took stops the reader.
    for (const Run &late : {read(input, piece, takeEvery, maxLine, maxReply), read(input, piece, 0, maxLine, maxReply),
                            read(input, input.size() + 1, 1, maxLine, maxReply)}) {
        if (!samePrefix(late.replies, eager.replies))
            abort();
        if (late.replies.size() < eager.replies.size() && late.state == FtpReply::Reader::State::Reading)
            abort();
        if (eager.state == FtpReply::Reader::State::Overlong && late.state != FtpReply::Reader::State::Overlong)
            abort();
        // A reply without a code stops every reading, if a limit has not stopped it first.
        if (eager.state == FtpReply::Reader::State::Malformed && late.state == FtpReply::Reader::State::Reading)
            abort();
    }
    // With the real limits, cutting makes no difference, except that a reply
    // without a code takes the replies not yet taken down with it.
    const Run chunked = read(input, piece, 1, FtpReply::MaxLineLength, FtpReply::MaxReplyLength);
    const Run whole = read(input, input.size() + 1, 1, FtpReply::MaxLineLength, FtpReply::MaxReplyLength);
    if (chunked.state != whole.state || !samePrefix(whole.replies, chunked.replies))
        abort();
    if (whole.state != FtpReply::Reader::State::Malformed && chunked.replies.size() != whole.replies.size())
        abort();
    return 0;
}
