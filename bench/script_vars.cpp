// Whole runs of the console runner over scripts that set N distinct string variables ("setvar ~vI, "xI";"
// per line), as users run them: the wall seconds and peak memory of each run, and the memory each line costs
// beyond a one-line script. The time grows in step with the number of variables: finding a variable, making
// one and holding a parsed line take the same time however many there are.
//   bench_script_vars [largest count, default 100000]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timed_run.h"
#include "support/temp_dir.h"

namespace {

std::string write_script(const std::string& folder, long count) {
    const std::string path = folder + "/vars" + std::to_string(count) + ".fscr";
    std::ofstream out(path, std::ios::trunc);
    for (long i = 0; i < count; ++i) out << "setvar ~v" << i << ", \"x" << i << "\";\n";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const long largest = argc > 1 ? std::atol(argv[1]) : 100000;
    testsupport::TempDir dir;
    const std::string scratch = dir.path() + "/time.txt";
    auto run = [&](long count) {
        return bench::timed({TARVOFTP_PROGRAM, "-script", write_script(dir.path(), count)},
                            scratch);
    };
    const auto [base_secs, base_kb] = run(1);
    if (base_secs < 0) return 1;
    std::printf("%-10s %9s %10s %14s\n", "variables", "seconds", "peak KB", "bytes per line");
    for (long count = largest / 4; count <= largest; count *= 2) {
        const auto [secs, kb] = run(count);
        if (secs < 0) return 1;
        std::printf("%-10ld %9.2f %10ld %14.0f\n", count, secs, kb, (kb - base_kb) * 1024.0 / count);
    }
    return 0;
}
