// One start of a desktop program under the X server of DISPLAY, for bench/peers: the time
// from fork to its first top-level window being mapped and its memory once settled.
//
// peer_start SETTLE_MS PROGRAM [ARGUMENTS...]
// prints "map_ms M rss_kb R anon_kb A file_kb F", or exits 1 when no window was mapped.
#include "../bench_startup_launch.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peer_start SETTLE_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    const bench::Launch l = bench::launch(argv[2], std::atoi(argv[1]), arguments, false);
    if (!l.mapped)
        return 1;
    std::printf("map_ms %.1f rss_kb %ld anon_kb %ld file_kb %ld\n", l.mapMs, l.rssKb, l.anonKb,
                l.fileKb);
    return 0;
}
