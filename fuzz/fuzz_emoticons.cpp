// One chat line through the Windows-1251 edge and the emoticon scanner. Besides the
// sanitizers, the target checks the shape every renderer relies on.
#include "core/cp1251.h"
#include "core/emoticons.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken promise is a finding like a sanitizer report: say which one and stop.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line =
        cp1251::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const qsizetype nul = line.indexOf(QChar(u'\0'));
    const qsizetype visible = nul < 0 ? line.size() : nul;

    const QList<emoticons::Piece> pieces = emoticons::scan(line);
    qsizetype textChars = 0;
    bool previousWasText = false;
    bool eventWaiting = false;
    for (const emoticons::Piece& p : pieces) {
        switch (p.kind) {
        case emoticons::Piece::Text: {
            FUZZ_CHECK(!p.text.isEmpty());              // runs are never empty
            FUZZ_CHECK(!previousWasText);               // adjacent text is one run
            FUZZ_CHECK(!p.text.contains(QChar(u'\0'))); // a NUL ends the line
            // Every code inside a run would have been found: the run alone holds none.
            for (const emoticons::Piece& inner : emoticons::scan(p.text))
                FUZZ_CHECK(inner.kind != emoticons::Piece::Picture);
            textChars += p.text.size();
            previousWasText = true;
            eventWaiting = false;
            break;
        }
        case emoticons::Piece::Picture:
            FUZZ_CHECK(p.index >= 0 && p.index < emoticons::Count);
            FUZZ_CHECK(!eventWaiting); // an event comes right before the run that holds it
            previousWasText = false;
            break;
        case emoticons::Piece::ReadOnlyOn:
        case emoticons::Piece::ReadOnlyOff:
            FUZZ_CHECK(!previousWasText);
            eventWaiting = true;
            break;
        }
    }
    FUZZ_CHECK(!eventWaiting);
    FUZZ_CHECK(textChars <= visible);
    return 0;
}
