// Received bytes through the Windows-1251 edge and the order of tests, as the dispatcher
// sees them. The first byte picks the switches and the own nick:
//   bit 0 SendWeWrite, bit 1 Files, bits 2-3 which nick.
// Besides the sanitizers, the target checks what every caller relies on.
#include "core/cp1251.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/wire.h"
#include "fuzzcheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;

    // Built once: Qt is not instrumented, and these never change.
    static const QString nicks[4] = {QStringLiteral("me"), QString(), QStringLiteral("Вася"),
                                     QStringLiteral("a;b")};

    const uint8_t flags = data[0];
    const bool sendWeWrite = flags & 1;
    const bool files = flags & 2;
    const QString& nick = nicks[(flags >> 2) & 3];

    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString received = cp1251::decode(bytes);
    FUZZ_CHECK(received.size() == bytes.size());
    FUZZ_CHECK(cp1251::encode(received) == bytes);

    const QList<wire::Action> actions = wire::parse(received, nick, sendWeWrite, files);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const wire::Action& a = actions[i];
        const bool last = i == actions.size() - 1;
        if (wire::endsHandling(a) || a.kind == wire::ActionKind::FileStage)
            FUZZ_CHECK(last);
        if (a.kind != wire::ActionKind::NumberFailure)
            FUZZ_CHECK(a.text.size() <= received.size());
        if (a.kind == wire::ActionKind::PrivateMessage || a.kind == wire::ActionKind::Typing)
            FUZZ_CHECK(a.forMe == (a.target == nick));
        if (a.kind == wire::ActionKind::TimedBan) {
            qint32 value = 0;
            FUZZ_CHECK(intconv::tryToInt(a.text, &value) && value == a.number);
        }
    }
    if (files && (actions.isEmpty() || !wire::endsHandling(actions.constLast())))
        FUZZ_CHECK(!actions.isEmpty() && actions.constLast().kind == wire::ActionKind::FileStage);

    // The number rules on the raw text as well: both entry points agree.
    qint32 value = 0;
    const bool ok = intconv::tryToInt(received, &value);
    try {
        FUZZ_CHECK(intconv::toInt(received) == value && ok);
    } catch (const ConversionError&) {
        FUZZ_CHECK(!ok);
    }
    return 0;
}
