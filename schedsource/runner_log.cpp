/*
 * Tells whether a runner task already logs to its own output file, and keeps the captured output
 * of a run in memory up to a limit. The argument check takes neighbouring words, the first as a
 * log option and the second as its path. HeldOutput keeps the earliest bytes, counts the rest and
 * reports that count when its text is read.
 */
#include "schedsource/runner_log.h"

#include <strings.h>
#include <sys/stat.h>

namespace sched {

namespace {

bool is_log_option(const std::string& word) {
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
    const char* name = word.c_str() + 1;
    return strcasecmp(name, "log") == 0 || strcasecmp(name, "logfile") == 0 || strcasecmp(name, "tslogfile") == 0;
}

std::string unquoted(const std::string& value) {
    std::string v = value;
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    // A value of one lone quote is already empty here, and back() on an empty string is undefined.
    if (!v.empty() && v.back() == '"') v.pop_back();
    return v;
}

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // Different spellings or links can lead to one file, so device and inode decide; if either
    // stat fails, the files count as different.
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool runner_logs_to_output(const taskstore::TaskDefinition& def, const std::vector<std::string>& argv) {
    if (def.runner != 1 || def.save_output != 1 || def.output_file.empty()) return false;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
        if (is_log_option(argv[i]) && same_file(unquoted(argv[i + 1]), def.output_file)) return true;
    return false;
}

void HeldOutput::add(const char* data, std::size_t size) {
    // With 1048570 bytes held and 10 arriving, room is 6: 6 are kept and 4 counted as dropped.
    const std::size_t room = RUNNER_HELD_LIMIT > text_.size() ? RUNNER_HELD_LIMIT - text_.size() : 0;
    const std::size_t take = size < room ? size : room;
    text_.append(data, take);
    dropped_ += size - take;
}

std::string HeldOutput::text() const {
    std::string out = text_;
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    if (dropped_ > 0)
        out += "(" + std::to_string(dropped_) + " more bytes of output were not kept: the limit is " +
               std::to_string(RUNNER_HELD_LIMIT) + " bytes)\r\n";
    return out;
}

}  // namespace sched
