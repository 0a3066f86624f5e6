// Resident memory after start-up: the real program (bin/tolvane, with a throwaway HOME)
// against two floors, a bare Qt window of the same size and the same window with one label in
// the program's font (bin/bare_window [--label]), read from /proc/<pid>/status once the window
// has been drawn and the program has settled. Runs interleave the three; medians with the
// spread of the runs.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_memory [runs]
// [settle-ms]. Target: <= 1.35x the window with a label.
#include "bench_startup_launch.h"
#include "bench_stats.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int settleMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1500;
    const std::string program = bench::besideMe("tolvane");
    const std::string bare = bench::besideMe("bare_window");
    struct Subject {
        const char* name;
        const std::string* path;
        const char* argument;
        std::vector<double> rss, anon, file;
    } subjects[] = {{"tolvane", &program, nullptr, {}, {}, {}},
                    {"bare window", &bare, nullptr, {}, {}, {}},
                    {"bare window + label", &bare, "--label", {}, {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (Subject& s : subjects) {
            const bench::Launch l = bench::launch(*s.path, settleMs, s.argument);
            if (!l.mapped || l.rssKb == 0) {
                std::fprintf(stderr, "%s: no window mapped\n", s.name);
                return 1;
            }
            s.rss.push_back(l.rssKb / 1024.0);
            s.anon.push_back(l.anonKb / 1024.0);
            s.file.push_back(l.fileKb / 1024.0);
        }
    }
    std::printf("runs: %d each, settled %d ms after the first frame; MiB, median (min-max)\n", runs,
                settleMs);
    double rss[3];
    int n = 0;
    for (Subject& s : subjects) {
        const bench::Spread r = bench::spread(s.rss);
        rss[n++] = r.median;
        std::printf("%-22s RSS %s  anonymous %s  file-backed %s\n", s.name,
                    bench::show(r, "%.1f").c_str(),
                    bench::show(bench::spread(s.anon), "%.1f").c_str(),
                    bench::show(bench::spread(s.file), "%.1f").c_str());
    }
    std::printf("memory vs bare window: %.2f\n", rss[0] / rss[1]);
    std::printf("memory vs bare window + label: %.2f (target <= 1.35)\n", rss[0] / rss[2]);
    return 0;
}
