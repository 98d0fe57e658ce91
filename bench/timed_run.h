// Whole runs of a program timed the way the benchmarks compare programs side by side.
#pragma once
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace bench {

// Runs a program under /usr/bin/time: wall seconds and peak memory in KB; seconds < 0 when it failed (its
// output then goes to standard error). `scratch` is a file for time's report.
inline std::pair<double, long> timed(const std::vector<std::string>& argv, const std::string& scratch) {
    std::vector<std::string> full{"/usr/bin/time", "-o", scratch, "-f", "%e %M"};
    full.insert(full.end(), argv.begin(), argv.end());
    int status = -1;
    std::string out = testsupport::run_output(full, &status);
    double secs = -1;
    long kb = 0;
    std::ifstream in(scratch);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    if (status != 0 || std::sscanf(last.c_str(), "%lf %ld", &secs, &kb) != 2) {
        std::fprintf(stderr, "  %s failed (status %d):\n%s\n", argv[0].c_str(), status, out.c_str());
        secs = -1;
    }
    return {secs, kb};
}

}  // namespace bench
