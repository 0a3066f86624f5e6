#pragma once
// Medians with their spread, shared by the benchmarks.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double median = 0;
    double low = 0;  // the smallest run
    double high = 0; // the largest run
};

inline Spread spread(std::vector<double> values) {
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

// "12.3 (11.9-13.0)": the median, then the smallest and largest run.
inline std::string show(const Spread& s, const char* format = "%.2f") {
    // Never null; said so, gcc's format check under the sanitizers sees no null path.
    if (!format)
        format = "%.2f";
    char median[32], low[32], high[32];
    std::snprintf(median, sizeof median, format, s.median);
    std::snprintf(low, sizeof low, format, s.low);
    std::snprintf(high, sizeof high, format, s.high);
    return std::string(median) + " (" + low + "-" + high + ")";
}

} // namespace bench
