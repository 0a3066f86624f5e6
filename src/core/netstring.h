#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <deque>

// Framed commands between the program and tolvane-server. After the server's offer and the
// client's answer (both exactly framingOffer(), each in a write of its own) every command in
// both directions is a netstring: the decimal count of the payload's bytes (no leading zeros,
// "0" for an empty payload), ":", the bytes, ",". Several may share one read, and one may be
// split over several reads; the decoder does not care how the bytes arrive.
namespace netstring {

// The offer the server sends and the answer a client that takes it returns.
QByteArray framingOffer(); // "#Qnetstring"

// One payload as a netstring.
QByteArray encode(const QByteArray& payload);

// Incremental decoder for one direction of one connection. Bytes go in as they arrive; whole
// payloads come out in order. A malformed stream (a non-digit in the count, a leading zero, a
// count over the limit, a missing ":" or ",") fails for good: nothing more comes out, and the
// decoder never buffers more than one largest frame while it waits.
class Decoder {
public:
    explicit Decoder(qsizetype maxPayload);

    // Takes the bytes of one read. False once the stream is malformed.
    bool feed(const QByteArray& bytes);

    bool hasPayload() const { return !ready_.empty(); }
    QByteArray takePayload();

    bool failed() const { return failed_; }
    // It failed on a count over the limit.
    bool tooLarge() const { return tooLarge_; }
    // Why the stream is malformed (English, for logs and status texts built around it).
    QString error() const { return error_; }
    // Bytes of an unfinished frame held back until the rest arrives.
    qsizetype pendingBytes() const { return buffer_.size() - pos_; }

private:
    void fail(const QString& why);
    void decode();

    qsizetype maxPayload_;
    QByteArray buffer_;
    qsizetype pos_ = 0; // start of the unfinished frame in buffer_
    std::deque<QByteArray> ready_;
    bool failed_ = false;
    bool tooLarge_ = false;
    QString error_;
};

} // namespace netstring
