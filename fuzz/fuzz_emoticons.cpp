// One chat line through the Windows-1251 edge and the emoticon scanner. Besides the
// sanitizers, the target checks the shape every renderer relies on.
#include "core/cp1251.h"
#include "core/emoticons.h"
#include "core/weblinks.h"
#include "fuzzcheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line =
        cp1251::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const qsizetype nul = line.indexOf(QChar(u'\0'));
    const qsizetype visible = nul < 0 ? line.size() : nul;

    const QList<emoticons::Piece> pieces = emoticons::scan(line);
    QString joined; // runs and codes as written give the visible line back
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
            joined += p.text;
            previousWasText = true;
            eventWaiting = false;
            break;
        }
        case emoticons::Piece::Picture: {
            FUZZ_CHECK(p.index >= 0 && p.index < emoticons::kCount);
            FUZZ_CHECK(!eventWaiting); // an event comes right before the run that holds it
            // The code as written is one of the recognised sequences of this picture.
            const QList<emoticons::Piece> alone = emoticons::scan(p.text);
            FUZZ_CHECK(alone.size() == 1 && alone[0] == p);
            joined += p.text;
            previousWasText = false;
            break;
        }
        case emoticons::Piece::ReadOnlyOn:
        case emoticons::Piece::ReadOnlyOff:
            FUZZ_CHECK(!previousWasText);
            eventWaiting = true;
            break;
        }
    }
    FUZZ_CHECK(!eventWaiting);
    FUZZ_CHECK(joined == line.left(visible));
    // No picture ever takes characters of a web link.
    const QList<weblinks::Span> links = weblinks::find(line.left(visible));
    qsizetype at = 0;
    for (const emoticons::Piece& p : pieces) {
        if (p.kind == emoticons::Piece::Picture)
            for (const weblinks::Span& link : links)
                FUZZ_CHECK(at + p.text.size() <= link.start || at >= link.start + link.length);
        at += p.text.size();
    }
    return 0;
}
