// Archives of many small entries, where what an entry costs shows: a tree of 20,000 one-byte files (20
// folders of 1,000) zipped, and unpacked from a zip (every entry deflated), a tar and a tar.gz, by tarvoftp
// as users run it (-zip, -unzip, in the folder to unpack into) beside Info-ZIP zip and unzip, Python's
// zipfile and GNU tar. The programs take turns; per row and program the median wall time, processor time
// (user and system) per entry and peak memory. --baseline PROGRAM runs another build of tarvoftp (say
// main's) in every row too, for a before and after in one run.
//   bench_archive_entries [--files N] [--runs N] [--baseline PROGRAM]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

// One program of a row: its command, and the folder it runs in, made empty before each run.
struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::string folder;
    std::vector<bench::ProcessRun> runs;
};

void row(const std::string& job, std::vector<Contender>& programs, int runs, int entries) {
    for (int r = 0; r < runs; ++r)
        for (Contender& c : programs) {
            fs::remove_all(c.folder);
            fs::create_directories(c.folder);
            c.runs.push_back(bench::run_process(c.argv, c.folder));
        }
    std::printf("%s\n", job.c_str());
    for (Contender& c : programs) {
        auto median = [&c](auto field) {
            std::vector<double> v;
            for (const bench::ProcessRun& r : c.runs) v.push_back(field(r));
            return bench::median(v);
        };
        const double wall = median([](const bench::ProcessRun& r) { return r.wall; });
        const double cpu = median([](const bench::ProcessRun& r) { return r.cpu; });
        const double rss = median([](const bench::ProcessRun& r) { return static_cast<double>(r.max_rss_kb); });
        const bool ok = std::all_of(c.runs.begin(), c.runs.end(), [](const bench::ProcessRun& r) { return r.ok; });
        std::printf("  %-22s %8.2f s wall %8.2f s cpu %8.1f us cpu/entry %7.1f MB%s\n", c.name.c_str(), wall, cpu,
                    cpu * 1e6 / entries, rss / 1024, ok ? "" : "  (a run failed!)");
        fs::remove_all(c.folder);
    }
}

void write_file(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

int shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int files = 20000, runs = 3;
    std::vector<std::pair<std::string, std::string>> ours{{"tarvoftp", TARVOFTP_PROGRAM}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::max(20, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--baseline") == 0) ours.emplace_back("tarvoftp base", argv[i + 1]);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/bench-archive-XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    const std::string tree = root + "/tree";
    fs::create_directories(tree);
    for (int d = 0; d < 20; ++d) {
        const std::string folder = tree + "/folder" + std::to_string(d);
        fs::create_directories(folder);
        for (int i = 0; i < files / 20; ++i) write_file(folder + "/file" + std::to_string(i) + ".txt", "x");
    }
    const int entries = files / 20 * 20;
    // The archives to unpack: every zip entry deflated (as in a zip of ours), and a tar and a tar.gz. Python's
    // zipfile writes the zip, as it does in its own row.
    const std::string python_zip = root + "/make_zip.py";
    FILE* script = std::fopen(python_zip.c_str(), "w");
    if (!script) return 1;
    std::fputs(
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=7) as z:\n"
        "    for top, dirs, names in os.walk(sys.argv[2]):\n"
        "        dirs.sort()\n"
        "        for n in sorted(names):\n"
        "            p = os.path.join(top, n)\n"
        "            z.write(p, os.path.relpath(p, os.path.dirname(sys.argv[2])))\n",
        script);
    std::fclose(script);
    if (shell("cd '" + root +
              "' && python3 make_zip.py tree.zip tree && tar -cf tree.tar tree && tar -czf tree.tar.gz tree") != 0)
        return 1;
    std::printf("archives of %d one-byte files in 20 folders; median of %d runs each\n", entries, runs);

    auto contender = [&root](const std::string& name, std::vector<std::string> args) {
        return Contender{name, std::move(args), root + "/run-" + std::to_string(std::hash<std::string>{}(name)), {}};
    };
    std::vector<Contender> zip_row;
    for (const auto& [name, program] : ours) zip_row.push_back(contender(name, {program, "-zip", tree}));
    if (bench::on_path("zip")) zip_row.push_back(contender("zip -r -7", {"zip", "-q", "-r", "-7", "out.zip", tree}));
    zip_row.push_back(contender("python3 zipfile", {"python3", python_zip, "out.zip", tree}));
    row("zip: make an archive of the tree", zip_row, runs, entries);

    std::vector<Contender> unzip_row;
    for (const auto& [name, program] : ours)
        unzip_row.push_back(contender(name, {program, "-unzip", root + "/tree.zip"}));
    if (bench::on_path("unzip")) unzip_row.push_back(contender("unzip", {"unzip", "-q", "-o", root + "/tree.zip"}));
    unzip_row.push_back(contender("python3 zipfile", {"python3", "-m", "zipfile", "-e", root + "/tree.zip", "."}));
    row("unzip: unpack the zip (every entry deflated)", unzip_row, runs, entries);

    for (const char* kind : {"tar", "tar.gz"}) {
        const std::string archive = root + "/tree." + kind;
        std::vector<Contender> tar_row;
        for (const auto& [name, program] : ours) tar_row.push_back(contender(name, {program, "-unzip", archive}));
        tar_row.push_back(contender(std::string("tar -x") + (std::strcmp(kind, "tar") == 0 ? "f" : "zf"),
                                    {"tar", std::strcmp(kind, "tar") == 0 ? "-xf" : "-xzf", archive}));
        row(std::string("unpack the ") + kind, tar_row, runs, entries);
    }
    fs::remove_all(root);
    return 0;
}
