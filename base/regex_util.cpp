// Compiles a pattern, walks through its matches in a subject and builds the replaced text, all on
// PCRE2. rx_compile sets up the code, the match data and the limits; rx_match remembers the
// subject and runs the first search; rx_next continues from the span that search left in the match
// data, and rx_replace drives both. The width macro has to stand before pcre2.h, as it selects the
// 8-bit functions and types that the header declares by name.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex_util.h"

#include <pcre2.h>

#include <utility>

#include "platform/error_text.h"

namespace engine {
namespace {

// Patterns come from scripts and run on the owner thread: bound the work of one search so
// that a pathological pattern fails instead of hanging the script.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
// The match limit bounds how much backtracking is done, this one how deeply it nests, and with
// that the memory a search takes.
constexpr uint32_t DEPTH_LIMIT = 250'000;

}  // namespace

RegexMatcher::~RegexMatcher() { rx_free(*this); }

// The pointers are taken and nulled in the source, so its destructor frees nothing and each PCRE2
// object keeps one owner.
RegexMatcher::RegexMatcher(RegexMatcher&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      global_(other.global_),
      subject_(other.subject_),
      match_count_(std::exchange(other.match_count_, 0)) {}

RegexMatcher& RegexMatcher::operator=(RegexMatcher&& other) noexcept {
    // Without this test a self-move would free the very pattern it is about to take.
    if (this != &other) {
        rx_free(*this);
        code_ = std::exchange(other.code_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        global_ = other.global_;
        subject_ = other.subject_;
        match_count_ = std::exchange(other.match_count_, 0);
    }
    return *this;
}

bool RegexMatcher::group_span(int group, size_t& start, size_t& end) const {
    // The count ends at the highest group that took part, so later groups are refused here. Lower
    // ones can still be unset: (a)|(b) on "b" gives a count of 3 with group 1 unset.
    if (data_ == nullptr || group < 0 || group >= match_count_) return false;
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
    if (v[2 * group] == PCRE2_UNSET) return false;
    start = v[2 * group];
    end = v[2 * group + 1];
    return true;
}

std::string_view RegexMatcher::group(int group) const {
    size_t start = 0, end = 0;
    // \K inside a lookahead can set the start behind the end; the subtraction below would then
    // wrap.
    if (!group_span(group, start, end) || end < start) return {};
    return subject_.substr(start, end - start);
}

bool RegexMatcher::search(size_t offset, uint32_t options) {
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), offset, options, data_,
                         context_);
    if (rc <= 0) return false;  // no match, an error, or a limit reached
    match_count_ = rc;
    return true;
}

int rx_compile(std::string_view pattern, std::string_view options, std::string* error, RegexMatcher& matcher) {
    bool global = matcher.global_;
    // The old pattern goes before the new one is compiled, so after a bad pattern the matcher is
    // empty and rx_match returns false.
    rx_free(matcher);
    // Letters other than 'g' and 'i' are ignored.
    matcher.global_ = global || options.find('g') != std::string_view::npos;
    uint32_t flags = options.find('i') != std::string_view::npos ? PCRE2_CASELESS : 0;
    int code = 0;
    PCRE2_SIZE at = 0;
    matcher.code_ =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code, &at, nullptr);
    if (matcher.code_ == nullptr) {
        if (error != nullptr) {
            PCRE2_UCHAR message[256];
            // A negative result means there is no complete message; the text is then left empty
            // and the position still reported.
            if (pcre2_get_error_message(code, message, sizeof message) < 0) message[0] = 0;
            *error = "Regular expression error at character " + std::to_string(at) + ": " +
                     reinterpret_cast<const char*>(message);
        }
        return 1;
    }
    // Sized from the pattern, so there is room for every group and a successful search does not
    // return 0 for lack of it.
    matcher.data_ = pcre2_match_data_create_from_pattern(matcher.code_, nullptr);
    matcher.context_ = pcre2_match_context_create(nullptr);
    if (matcher.data_ == nullptr || matcher.context_ == nullptr) {
        rx_free(matcher);
        matcher.global_ = global;
        set_error(error, "Regular expression error at character 0: out of memory");
        return 1;
    }
    pcre2_set_match_limit(matcher.context_, MATCH_LIMIT);
    pcre2_set_depth_limit(matcher.context_, DEPTH_LIMIT);
    return 0;
}

bool rx_match(RegexMatcher& matcher, std::string_view subject, size_t offset) {
    // Cleared before the checks, so that a failed call leaves no groups of an earlier subject to
    // be read.
    matcher.match_count_ = 0;
    matcher.subject_ = subject;
    // An offset equal to the size is allowed: a pattern such as "$" can match there.
    if (!matcher.compiled() || offset > subject.size()) return false;
    return matcher.search(offset, 0);
}

int rx_next(RegexMatcher& matcher) {
    size_t start = 0, end = 0;
    if (!matcher.group_span(0, start, end)) return 0;
    if (end <= start) {
        if (end >= matcher.subject_.size()) return 0;
        // Repeating the plain search here would find the same empty match forever. "|a" on "a"
        // matches empty at 0, then this call finds "a", then the search from 1 finds the empty
        // end, and the next call stops.
        if (matcher.search(end, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED)) return 1;
        return matcher.search(end + 1, 0) ? 1 : 0;
    }
    return matcher.search(end, 0) ? 1 : 0;
}

int rx_replace(size_t capacity, std::string& out, RegexMatcher& matcher, std::string_view subject,
               std::string_view templ) {
    // Neither subject nor templ may view the text of out, which is emptied here and filled while
    // they are read.
    out.clear();
    const size_t room = capacity > 0 ? capacity - 1 : 0;
    bool cut = false;
    // Keeps what still fits and notes the loss. out never grows past room, so the subtraction
    // cannot wrap: with capacity 5, "abc" and then "def" give "abcd".
    auto put = [&](std::string_view piece) {
        size_t take = piece.size();
        if (out.size() + take > room) {
            take = room - out.size();
            cut = true;
        }
        out.append(piece.substr(0, take));
    };

    size_t done = 0;  // end of the previous match
    if (rx_match(matcher, subject, 0)) {
        do {
            size_t start = 0, end = 0;
            matcher.group_span(0, start, end);
            if (start > done) put(subject.substr(done, start - done));
            for (size_t i = 0; i < templ.size();) {
                if (templ[i] != '$') {
                    size_t next = templ.find('$', i);
                    if (next == std::string_view::npos) next = templ.size();
                    put(templ.substr(i, next - i));
                    i = next;
                    continue;
                }
                ++i;
                size_t digits = 0;
                long number = 0;
                // Eight digits at most keep the number within a 32-bit long and int. All digits
                // are taken together: "$12" means group 12, not group 1 followed by a 2.
                while (digits < 8 && i + digits < templ.size() && templ[i + digits] >= '0' &&
                       templ[i + digits] <= '9') {
                    number = number * 10 + (templ[i + digits] - '0');
                    ++digits;
                }
                // Only the '$' has been consumed, so what follows is read as template again: "$x"
                // gives the match and an x, "$$" the match twice.
                if (digits == 0) {
                    put(matcher.group(0));
                } else {
                    // A number at or above the count inserts nothing, but its digits are still
                    // skipped.
                    if (number < matcher.match_count()) put(matcher.group(static_cast<int>(number)));
                    i += digits;
                }
            }
            // After an empty match done stays in place, so the byte rx_next steps over is copied
            // with the next piece: "x*" replaced by "-" globally turns "ab" into "-a-b-".
            if (end > done) done = end;
        } while (matcher.global() && rx_next(matcher) == 1);
    }
    if (done < subject.size()) put(subject.substr(done));
    return cut ? 1 : 0;
}

// PCRE2's free functions accept null, so an empty or half-built matcher can be passed, also
// repeatedly. The global flag is kept.
void rx_free(RegexMatcher& matcher) {
    pcre2_match_context_free(matcher.context_);
    pcre2_match_data_free(matcher.data_);
    pcre2_code_free(matcher.code_);
    matcher.context_ = nullptr;
    matcher.data_ = nullptr;
    matcher.code_ = nullptr;
    matcher.match_count_ = 0;
    matcher.subject_ = {};
}

}  // namespace engine
