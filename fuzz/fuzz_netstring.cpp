// The netstring decoder over arbitrary received bytes, as the chat connection feeds it. The
// first byte picks the largest payload (0 to 255 bytes, so the limit is met often) and the
// second how the rest is cut into reads. Besides the sanitizers, the target checks what the
// framing relies on: the cut of the reads changes nothing, every payload that comes out was
// a whole frame at the front of the stream, the decoder never holds more than one largest
// frame, and what the encoder makes comes back unchanged.
#include "core/netstring.h"
#include "fuzzcheck.h"

#include <QList>

#include <cstdint>

namespace {

struct Outcome {
    QList<QByteArray> payloads;
    bool failed = false;
    qsizetype pending = 0;
};

// Feeds the stream in reads of the given lengths (cycled; 0 means the rest at once).
Outcome decode(const QByteArray& stream, qsizetype maxPayload, const QByteArray& cuts) {
    netstring::Decoder decoder(maxPayload);
    Outcome out;
    qsizetype pos = 0;
    qsizetype turn = 0;
    const qsizetype largestFrame = QByteArray::number(maxPayload).size() + maxPayload + 2;
    while (pos < stream.size()) {
        qsizetype n = cuts.isEmpty() ? 0 : qsizetype(uint8_t(cuts.at(turn++ % cuts.size())) % 8);
        if (n == 0)
            n = stream.size() - pos;
        n = qMin(n, stream.size() - pos);
        const bool ok = decoder.feed(stream.mid(pos, n));
        FUZZ_CHECK(ok == !decoder.failed());
        FUZZ_CHECK(decoder.pendingBytes() <= largestFrame);
        pos += n;
        while (decoder.hasPayload()) {
            const QByteArray payload = decoder.takePayload();
            FUZZ_CHECK(payload.size() <= maxPayload);
            out.payloads.append(payload);
        }
        if (!ok)
            break;
    }
    out.failed = decoder.failed();
    if (out.failed)
        FUZZ_CHECK(!decoder.feed(QByteArrayLiteral("0:,")) && !decoder.hasPayload());
    out.pending = decoder.pendingBytes();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const qsizetype maxPayload = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    // The reads' lengths: taken from the stream's own bytes, one way or another.
    const QByteArray cuts = data[1] == 0 ? QByteArray() : stream.left(data[1] % 16 + 1);

    const Outcome whole = decode(stream, maxPayload, QByteArray());
    const Outcome cut = decode(stream, maxPayload, cuts);
    // Bytes after the frame that fails may or may not have been read by then; what came out
    // before it is the same.
    FUZZ_CHECK(whole.failed == cut.failed);
    FUZZ_CHECK(whole.payloads == cut.payloads);
    if (!whole.failed)
        FUZZ_CHECK(whole.pending == cut.pending);

    // Every payload was a whole frame at the front, in order.
    QByteArray front;
    for (const QByteArray& payload : whole.payloads)
        front += netstring::encode(payload);
    FUZZ_CHECK(stream.startsWith(front));
    if (!whole.failed)
        FUZZ_CHECK(front.size() + whole.pending == stream.size());

    // What the encoder makes decodes to itself, also glued to the rest of the stream.
    if (stream.size() <= maxPayload) {
        const Outcome round =
            decode(netstring::encode(stream) + netstring::encode({}), maxPayload, cuts);
        FUZZ_CHECK(!round.failed && round.pending == 0);
        FUZZ_CHECK(round.payloads.size() == 2 && round.payloads.at(0) == stream &&
                   round.payloads.at(1).isEmpty());
    }
    return 0;
}
