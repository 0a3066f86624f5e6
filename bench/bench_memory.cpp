// Resident memory after start-up: the real program (bin/tolvane, with a throwaway HOME)
// against a bare Qt window of the same size (bin/bare_window), read from
// /proc/<pid>/status once the window has been mapped and the program has settled.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_memory [runs]
// [settle-ms] The last line is the ratio; the target is 1.4 or less.
#include "bench_startup_launch.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int settleMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1500;
    const std::string program = bench::besideMe("tolvane");
    const std::string bare = bench::besideMe("bare_window");
    std::vector<double> rss[2], anon[2], file[2];
    for (int i = 0; i < runs; ++i) {
        for (const int which : {0, 1}) {
            const bench::Launch l = bench::launch(which == 0 ? program : bare, settleMs);
            if (!l.mapped || l.rssKb == 0) {
                std::fprintf(stderr, "%s: no window mapped\n",
                             which == 0 ? "tolvane" : "bare_window");
                return 1;
            }
            rss[which].push_back(l.rssKb / 1024.0);
            anon[which].push_back(l.anonKb / 1024.0);
            file[which].push_back(l.fileKb / 1024.0);
        }
    }
    std::printf("runs: %d each, settled %d ms after the window mapped\n", runs, settleMs);
    const char* names[2] = {"tolvane    ", "bare window"};
    for (int w = 0; w < 2; ++w)
        std::printf("%s RSS %6.1f MiB (anonymous %6.1f, file-backed %6.1f), medians\n", names[w],
                    bench::median(rss[w]), bench::median(anon[w]), bench::median(file[w]));
    std::printf("memory ratio: %.2f (target <= 1.4)\n",
                bench::median(rss[0]) / bench::median(rss[1]));
    return 0;
}
