// Parses a generated script of 100,000 lines from a file and prints lines per second and the
// peak resident memory of the process.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/parser.h"

namespace {

// Whole blocks of 12 lines are appended until the count reaches the target, so the result can run
// past it: for 100000 it makes 8334 blocks, 100008 lines.
std::string generate(int lines) {
    std::string s;
    int n = 0;
    auto line = [&](const std::string& text) {
        s += text;
        s += "\r\n";
        ++n;
    };
    while (n < lines) {
        // Taken before the block adds its lines, so i runs 0, 12, 24 and so on; i % 50 then gives
        // only 25 different variable names, which later blocks set again.
        int i = n;
        line("# block " + std::to_string(i));
        line("setvar ~name" + std::to_string(i % 50) + ", \"/data/in/file_" + std::to_string(i) + ".txt\";");
        line("retry 3, 10 ftpconnect \"127.0.0.1\", 21, \"user\", ~pw;");
        line("ftpgetlist remote, @files, 1;");
        line("foreach $f in @files begin");
        line("  if $f.name eq \"*.txt\" and $f.size > 0 or not $f.isfolder == 1 begin");
        line("    ftpdownload file, $f.name, \"C:\\\\incoming\\\\\");");
        line("  end else begin");
        line("    print \"skipped \", $f.name, \" (\", $f.size, \")\";");
        line("  end");
        line("end");
        line("loop 3 begin increment ~i; if ~i > 1 begin exitloop; end end");
    }
    return s;
}

}  // namespace

int main() {
    const int lines = 100000;
    std::string text = generate(lines);
    // A writable array, because mkstemp replaces the X's in place and the later open and unlink
    // need the resulting name.
    char path[] = "/tmp/tarvo_bench_XXXXXX";
    int fd = mkstemp(path);
    // A short write counts as failure too, so a truncated script is never measured.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror("temporary script");
        return 1;
    }
    close(fd);

    // The clock starts after generation and writing, so the time covers opening, reading and
    // parsing only.
    auto t0 = std::chrono::steady_clock::now();
    script::ScriptParse parse;
    script::ScriptReader reader;
    if (script::script_reader_open(reader, path) != 0) {
        std::perror(path);
        return 1;
    }
    script::ScriptLexer lexer;
    script::lex_init(lexer);
    // The lexer keeps a pointer, so the reader must outlive the parse.
    lexer.reader = &reader;
    int errors = script::script_parse(lexer, parse);
    auto t1 = std::chrono::steady_clock::now();
    unlink(path);

    double seconds = std::chrono::duration<double>(t1 - t0).count();
    // The rate uses the reader's own count, not the requested number.
    int read_lines = reader.line_number;
    rusage usage{};
    // The peak covers the whole process, including the generated text, which is still held here.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("script_parse: %d lines (%zu bytes), %d statements at top level, %d errors\n", read_lines, text.size(),
                static_cast<int>(parse.program.statements.size()), errors);
    std::printf("script_parse: %.3f s, %.0f lines/s, peak RSS %ld KiB\n", seconds, read_lines / seconds,
                usage.ru_maxrss);
    return errors == 0 ? 0 : 1;
}
