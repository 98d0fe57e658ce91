// Regular expressions for the script commands, the SSH identification parser and the
// control panel's editor: a thin wrapper over PCRE2 with caseless and global options.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;

namespace engine {

// A compiled pattern and the state of its last match. Starts empty; rx_free (or the
// destructor) releases it. Not copyable; movable.
class RegexMatcher {
public:
    RegexMatcher() = default;
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;
    RegexMatcher(RegexMatcher&& other) noexcept;
    RegexMatcher& operator=(RegexMatcher&& other) noexcept;

    bool compiled() const { return code_ != nullptr; }
    bool global() const { return global_; }
    // Groups reported by the last successful match plus one (0 before any match).
    int match_count() const { return match_count_; }
    // Start and end offsets of a group of the last match; false when the group did not take part.
    bool group_span(int group, size_t& start, size_t& end) const;
    // The text of a group of the last match (empty when it did not take part).
    std::string_view group(int group) const;

private:
    friend int rx_compile(std::string_view, std::string_view, std::string*, RegexMatcher&);
    friend bool rx_match(RegexMatcher&, std::string_view, size_t);
    friend int rx_next(RegexMatcher&);
    friend void rx_free(RegexMatcher&);
    bool search(size_t offset, uint32_t options);

    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_data_8* data_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
    bool global_ = false;  // set by "g"; a later compile does not clear it
    std::string_view subject_;
    int match_count_ = 0;
};

// Compiles the pattern; option letters: "i" caseless, "g" global. Frees any earlier pattern.
// Returns 0, or 1 with "Regular expression error at character %d: %s" in *error when given.
int rx_compile(std::string_view pattern, std::string_view options, std::string* error, RegexMatcher& matcher);

// Finds the first match in subject at or after offset. The subject must outlive the
// matcher's use of it (group() and rx_next refer to it). A search that exceeds the
// matcher's work limit counts as no match.
bool rx_match(RegexMatcher& matcher, std::string_view subject, size_t offset = 0);

// Global matching: 1 when a further match was found after the last one, else 0.
// After an empty match it first gives up at the end of the subject, then tries a non-empty
// match at the same place, then searches on from the next byte.
int rx_next(RegexMatcher& matcher);

// Replaces the first match (every match when global) of subject by the template: "$n" (up to
// 8 digits) inserts group n when n is below the match count, "$" followed by anything else
// inserts the whole match. Output holds at most capacity - 1 characters; returns 0 when
// everything fitted, 1 when it was cut.
int rx_replace(size_t capacity, std::string& out, RegexMatcher& matcher, std::string_view subject,
               std::string_view templ);

// Frees the compiled pattern and the match state.
void rx_free(RegexMatcher& matcher);

}  // namespace engine
