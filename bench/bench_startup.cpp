// Start-up time: from fork to the main window mapped on the X server, and to its first drawn
// frame (a window maps before it paints; work moved past the map still counts here). The
// real program (bin/tolvane, with a throwaway HOME each time) against two floors: a bare Qt
// window of the same size, and the same window with one label in the program's font
// (bin/bare_window [--label]). Runs interleave the three; medians with the spread of the runs.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_startup [runs]
// Targets: first frame <= 1.6x the window with a label, <= 2.2x the bare window.
#include "bench_startup_launch.h"
#include "bench_stats.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string program = bench::besideMe("tolvane");
    const std::string bare = bench::besideMe("bare_window");
    struct Subject {
        const char* name;
        const std::string* path;
        const char* argument;
        std::vector<double> map, frame;
    } subjects[] = {{"tolvane", &program, nullptr, {}, {}},
                    {"bare window", &bare, nullptr, {}, {}},
                    {"bare window + label", &bare, "--label", {}, {}}};
    // One unmeasured start of each fills the file cache.
    for (Subject& s : subjects)
        bench::launch(*s.path, 0, s.argument);
    for (int i = 0; i < runs; ++i) {
        for (Subject& s : subjects) {
            const bench::Launch l = bench::launch(*s.path, 0, s.argument);
            if (!l.mapped || !l.drawn) {
                std::fprintf(stderr, "%s: no window %s\n", s.name, l.mapped ? "drawn" : "mapped");
                return 1;
            }
            s.map.push_back(l.mapMs);
            s.frame.push_back(l.frameMs);
        }
    }
    std::printf("runs: %d each, ms from fork, median (min-max)\n", runs);
    std::printf("%-22s %24s %24s\n", "", "to window mapped", "to first frame");
    bench::Spread frame[3];
    int n = 0;
    for (Subject& s : subjects) {
        frame[n] = bench::spread(s.frame);
        std::printf("%-22s %24s %24s\n", s.name, bench::show(bench::spread(s.map), "%.1f").c_str(),
                    bench::show(frame[n], "%.1f").c_str());
        ++n;
    }
    std::printf("first frame vs bare window: %.2f (target <= 2.2)\n",
                frame[0].median / frame[1].median);
    std::printf("first frame vs bare window + label: %.2f (target <= 1.6)\n",
                frame[0].median / frame[2].median);
    return 0;
}
