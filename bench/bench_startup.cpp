// Start-up time: from fork to the main window mapped on the X server, the real program
// (bin/tolvane, with a throwaway HOME each time) against a bare Qt window of the same
// size (bin/bare_window). Runs alternate between the two; medians are compared.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_startup [runs]
// The last line is the ratio; the target is 2.0 or less.
#include "bench_startup_launch.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string program = bench::besideMe("tolvane");
    const std::string bare = bench::besideMe("bare_window");
    // One unmeasured start of each fills the file cache.
    bench::launch(program, 0);
    bench::launch(bare, 0);
    std::vector<double> programMs;
    std::vector<double> bareMs;
    for (int i = 0; i < runs; ++i) {
        for (const bool real : {true, false}) {
            const bench::Launch l = bench::launch(real ? program : bare, 0);
            if (!l.mapped) {
                std::fprintf(stderr, "%s: no window mapped\n", real ? "tolvane" : "bare_window");
                return 1;
            }
            (real ? programMs : bareMs).push_back(l.mapMs);
        }
    }
    const double p = bench::median(programMs);
    const double b = bench::median(bareMs);
    std::printf("runs: %d each\n", runs);
    std::printf("tolvane     start-up to window mapped: %7.1f ms (median)\n", p);
    std::printf("bare window start-up to window mapped: %7.1f ms (median)\n", b);
    std::printf("start-up ratio: %.2f (target <= 2.0)\n", p / b);
    return 0;
}
