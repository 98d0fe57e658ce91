/*
 * Answers text and system questions for scripts, keeping no state between calls. The
 * regular-expression queries compile the expression afresh into a local matcher; a compile error
 * is logged and gives 1, the same result as no match. Replacement builds its result aside and
 * assigns it only on success.
 */
#include "engine/ops/local_queries.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/regex_util.h"
#include "base/wildcard.h"

namespace engine {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // Only ASCII A to Z change; other bytes, such as those of UTF-8 letters, stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

int query_wildcard_match(std::string_view text, std::string_view pattern, std::string_view options) {
    if (options.find('i') != std::string_view::npos) return wild_match(lowered(text), lowered(pattern)) ? 0 : 1;
    return wild_match(text, pattern) ? 0 : 1;
}

int query_regex_match(std::string_view text, std::string_view expression, std::string_view options, LogCallback log_cb,
                      void* log_user) {
    RegexMatcher m;
    std::string error;
    if (rx_compile(expression, options, &error, m) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: %s", error.c_str());
        return 1;
    }
    return rx_match(m, text) ? 0 : 1;
}

int query_regex_replace(std::string& value, std::string_view expression, std::string_view replacement,
                        std::string_view options, size_t capacity, LogCallback log_cb, void* log_user) {
    RegexMatcher m;
    std::string error;
    if (rx_compile(expression, options, &error, m) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: %s", error.c_str());
        return 1;
    }
    std::string subject = value, out;
    if (rx_replace(capacity, out, m, subject, replacement) != 0) {
        engine_log(log_cb, log_user, LOG_ERROR, "ERROR: Could not replace regular expression pattern");
        return 1;
    }
    value = out;
    return 0;
}

std::string query_env_var(const std::string& name, size_t capacity) {
    const char* v = std::getenv(name.c_str());
    std::string out = v ? v : "";
    // Capacity counts a terminating null: with 8, a ten-character value keeps 7. Zero means no
    // cut, and testing it first keeps capacity - 1 from wrapping.
    if (capacity > 0 && out.size() > capacity - 1) out.resize(capacity - 1);
    return out;
}

std::string query_computer_name() {
    char buf[256] = {};
    // A cut name may come back unterminated; the zeroed last byte, kept out of the call's reach,
    // ends it.
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string query_user_name() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives 0 and a null found, so both are tested.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name;
}

}  // namespace engine
