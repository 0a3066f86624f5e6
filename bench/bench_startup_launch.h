#pragma once
// Shared by bench_startup and bench_memory: starts a program with a throwaway HOME and
// watches the X server for its first top-level window being mapped and then for its first
// drawn frame: the window's middle no longer showing what the screen showed there before.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct Launch {
    bool mapped = false;
    double mapMs = 0; // from fork to the MapNotify of the first top-level window
    bool drawn = false;
    double frameMs = 0; // from fork to the window's first drawn pixels
    long rssKb = 0;     // VmRSS after settling
    long anonKb = 0;    // RssAnon
    long fileKb = 0;    // RssFile
};

// A program built into the same folder as this benchmark.
inline std::string besideMe(const char* name) {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    return (self.parent_path() / name).string();
}

inline long statusField(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return 0;
}

// Starts program, waits for its window to map (at most 20 s), then lets it settle for
// settleMs (processing nothing but X events here) and reads its memory. The program is
// then ended.
// The pixels of a square of the drawable (the screen or a window), as the X server has them.
inline std::string pixels(xcb_connection_t* x, xcb_drawable_t drawable, int16_t left, int16_t top) {
    constexpr uint16_t kSide = 24;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, left, top, kSide, kSide, ~0u),
        nullptr);
    if (!image)
        return {};
    const std::string out(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                          xcb_get_image_data_length(image));
    free(image);
    return out;
}

// argv: the program's arguments after its name. Without waitForFrame only the map is timed
// (for programs whose window opens elsewhere than the one probed for its first frame).
inline Launch launch(const std::string& program, int settleMs, const std::vector<std::string>& argv,
                     bool waitForFrame = true) {
    Launch result;
    // One connection for all runs: it also keeps the X server from resetting between them
    // (Xvfb resets when its last client leaves).
    static xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display (run under xvfb-run)\n");
        std::exit(2);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    // Every program here opens its window 635 x 465 at (450, 350): what the screen shows in
    // its middle before, to tell the first frame by.
    constexpr int16_t kMiddleX = 635 / 2 - 12;
    constexpr int16_t kMiddleY = 465 / 2 - 12;
    const std::string before = pixels(x, screen->root, 450 + kMiddleX, 350 + kMiddleY);

    char homeTemplate[] = "/tmp/tolvane-bench-XXXXXX";
    const std::string home = mkdtemp(homeTemplate);
    // Also for a program started under another user (bench/peers runs the clients unprivileged).
    chmod(home.c_str(), 0777);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_DATA_HOME");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The programs' own console output is not part of the measurement.
        if (!std::getenv("BENCH_SHOW_OUTPUT")) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args{const_cast<char*>(program.c_str())};
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }

    const int fd = xcb_get_file_descriptor(x);
    auto elapsedMs = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    xcb_window_t window = 0;
    while (!result.mapped && elapsedMs() < 20000) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && !result.mapped) {
                    result.mapped = true;
                    result.mapMs = elapsedMs();
                    window = map->window;
                }
            }
            free(event);
        }
        if (result.mapped)
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
        if (xcb_connection_has_error(x))
            break;
    }
    // The first frame: the window's middle differs from what the screen showed there.
    while (waitForFrame && result.mapped && !result.drawn && elapsedMs() < 20000) {
        const std::string now = pixels(x, window, kMiddleX, kMiddleY);
        if (!now.empty() && now != before) {
            result.drawn = true;
            result.frameMs = elapsedMs();
            break;
        }
        usleep(300);
        if (xcb_connection_has_error(x))
            break;
    }
    if (result.mapped) {
        usleep(settleMs * 1000);
        result.rssKb = statusField(pid, "VmRSS");
        result.anonKb = statusField(pid, "RssAnon");
        result.fileKb = statusField(pid, "RssFile");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Drain what the ended program's windows left behind.
    while (xcb_generic_event_t* event = xcb_poll_for_event(x))
        free(event);
    std::filesystem::remove_all(home);
    return result;
}

inline Launch launch(const std::string& program, int settleMs, const char* argument = nullptr) {
    return launch(program, settleMs,
                  argument ? std::vector<std::string>{argument} : std::vector<std::string>{});
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace bench
