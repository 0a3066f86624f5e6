#include "core/netstring.h"

#include "core/wire.h"

namespace netstring {

QByteArray framingOffer() {
    return wire::framingOffer();
}

QByteArray encode(const QByteArray& payload) {
    QByteArray out = QByteArray::number(payload.size());
    out.reserve(out.size() + payload.size() + 2);
    out += ':';
    out += payload;
    out += ',';
    return out;
}

Decoder::Decoder(qsizetype maxPayload) : maxPayload_(maxPayload) {}

QByteArray Decoder::takePayload() {
    if (ready_.empty())
        return {};
    QByteArray payload = std::move(ready_.front());
    ready_.pop_front();
    return payload;
}

void Decoder::fail(const QString& why) {
    failed_ = true;
    error_ = why;
    buffer_.clear();
    pos_ = 0;
}

bool Decoder::feed(const QByteArray& bytes) {
    if (failed_)
        return false;
    buffer_ += bytes;
    decode();
    // Drop what has been decoded, so the buffer holds only the unfinished frame.
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    return !failed_;
}

void Decoder::decode() {
    const qsizetype end = buffer_.size();
    while (pos_ < end) {
        // The count: digits up to ":", checked against the limit as they come, so an endless
        // run of digits fails as soon as it says more than the limit.
        qsizetype i = pos_;
        qint64 count = 0;
        while (i < end && buffer_.at(i) >= '0' && buffer_.at(i) <= '9') {
            if (i > pos_ && count == 0) {
                fail(QStringLiteral("malformed netstring: leading zero in the length"));
                return;
            }
            count = count * 10 + (buffer_.at(i) - '0');
            if (count > maxPayload_) {
                tooLarge_ = true;
                fail(QStringLiteral("malformed netstring: length over %1 bytes").arg(maxPayload_));
                return;
            }
            ++i;
        }
        if (i == end)
            return; // the count goes on in the next read
        if (buffer_.at(i) != ':') {
            fail(i == pos_ ? QStringLiteral("malformed netstring: no length")
                           : QStringLiteral("malformed netstring: no ':' after the length"));
            return;
        }
        if (i == pos_) {
            fail(QStringLiteral("malformed netstring: no length"));
            return;
        }
        const qsizetype start = i + 1;
        if (end - start < count + 1)
            return; // payload or its "," still to come
        if (buffer_.at(start + count) != ',') {
            fail(QStringLiteral("malformed netstring: no ',' after %1 bytes").arg(count));
            return;
        }
        ready_.push_back(buffer_.mid(start, count));
        pos_ = start + count + 1;
    }
}

} // namespace netstring
