// The server-list cache and the news cache as the system server might send them: any bytes.
// Besides the sanitizers, the target checks the shape the dialog relies on.
#include "core/newsfile.h"
#include "core/serverlist.h"
#include "fuzzcheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const serverlist::FillResult result = serverlist::fill(bytes);
    FUZZ_CHECK(!result.rows.isEmpty());
    FUZZ_CHECK(result.rows.size() <= bytes.count('\n') + 2);
    if (result.ok()) {
        // A complete fill ends with the local network row, and every row has its icon.
        FUZZ_CHECK(result.rows.last() == serverlist::localNetworkRow());
        for (const serverlist::ServerEntry& row : result.rows)
            FUZZ_CHECK(row.icon.has_value());
    } else {
        // A stopped fill ends with the failing row, the only one without an icon.
        FUZZ_CHECK(!result.rows.last().icon.has_value());
        for (qsizetype i = 0; i + 1 < result.rows.size(); ++i)
            FUZZ_CHECK(result.rows[i].icon.has_value());
    }
    for (const serverlist::ServerEntry& row : result.rows) {
        FUZZ_CHECK(!row.name.contains(u'|') && !row.host.contains(u'|'));
        FUZZ_CHECK(!row.port.contains(u'\n') && !row.online.contains(u'\n'));
    }

    const newsfile::News news = newsfile::fromCache(bytes);
    FUZZ_CHECK(!news.caption.isEmpty());
    FUZZ_CHECK(!news.caption.contains(u'\n') && !news.link.contains(u'\n'));
    return 0;
}
