/*
 * Turns the text of a directory listing into file entries. Complete lines are read from a chained
 * buffer, and the first character of each picks the Unix, DOS or EPLF parser, which fills one
 * scratch entry reused for all lines. add_entry then checks the name and moves the values into a
 * new entry of the target list. A names-only listing takes the same path without the format
 * parsers. A parser may stop with the scratch entry half filled, so listing_parse_line clears it
 * before parsing and again after a failure.
 */
#include "engine/ftp/listing_parser.h"

#include <cctype>
#include <functional>

#include "base/paths.h"
#include "base/raw_buffer.h"
#include "base/text_util.h"
#include "base/time_text.h"

namespace engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_with_digit(std::string_view s) { return !s.empty() && is_digit(s[0]); }

// Leading decimal digits as a number; saturates instead of overflowing.
std::uint64_t leading_u64(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) break;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, which could wrap. After 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX itself, while a digit 6 makes the limit
        // 1844674407370955160 and saturates.
        if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

int leading_int(std::string_view s) {
    std::uint64_t v = leading_u64(s);
    // The cap keeps the value within int with room for the sums the callers do, such as year +=
    // 2000 or hour += 12. Text without leading digits gives 0.
    return v > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(v);
}

std::string without_commas(std::string_view s) {
    std::string out(s);
    text_remove_char(',', out);
    return out;
}

// The listed name: from `start`, leading blanks skipped unless only blanks remain.
std::string name_from(std::string_view line, std::size_t start) {
    if (start >= line.size()) return "";
    std::size_t first = line.find_first_not_of(' ', start);
    return std::string(line.substr(first == std::string_view::npos ? start : first));
}

// Records the listed calendar values as the time text and, when they form a valid date, the FileTime.
void set_listed_time(FileEntry& e, int year, int month, int day, int hour, int minute) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    listing_time_to_text14(t, e.modtime_text);
    time_tm_to_filetime(t, e.file_time);
}

int month_number(std::string_view field) {
    static constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (field.size() == 3)
        for (int m = 0; m < 12; ++m) {
            bool same = true;
            for (std::size_t i = 0; i < 3; ++i)
                same = same && std::tolower(static_cast<unsigned char>(field[i])) == kMonths[m][i];
            if (same) return m + 1;
        }
    // An unknown month name counts as January, so the line is still accepted and the month stays
    // within 1 to 12.
    return 1;
}

int parse_unix(std::string_view line, FileEntry& e, const std::tm& now) {
    SplitList f;
    text_split(line, f, ' ');
    const auto& fields = f.fields;
    if (fields.size() < 7) return 1;
    e.type = line[0] == 'd' ? ENTRY_FOLDER : line[0] == 'l' ? ENTRY_LINK : ENTRY_FILE;
    std::size_t at;
    // In "-rw-r--r-- 1 0 0 512 Mar 5 12:30 a" the size is field 4. Field 3 is the group, which may
    // be a number as here, so field 4 has to be tried first. Where a column is absent, field 4 is
    // the month, a word, and the size is found in field 3.
    if (starts_with_digit(fields[4].text))
        at = 4;
    else if (starts_with_digit(fields[3].text))
        at = 3;
    else
        return 1;
    // Month, day and time or year must follow the size; the reads below rely on it.
    if (at + 3 >= fields.size()) return 1;
    std::string size = without_commas(fields[at].text);
    e.size = leading_u64(size);
    if (e.type == ENTRY_FILE) e.size_text = size;
    const int month = month_number(fields[at + 1].text);
    const int day = leading_int(fields[at + 2].text);
    const SplitField& when = fields[at + 3];
    std::size_t colon = when.text.find(':');
    if (colon != std::string::npos) {
        // A time of day stands in place of the year, so the year comes from the clock: a month
        // later than the current one must be last year's. In February 2024, "Dec 30 10:00" is read
        // as 2023 and "Jan 5 10:00" as 2024.
        int year = now.tm_year + 1900 - (month > now.tm_mon + 1 ? 1 : 0);
        set_listed_time(e, year, month, day, leading_int(when.text),
                        leading_int(std::string_view(when.text).substr(colon + 1)));
    } else {
        // Without a colon the field is the year, and the time is taken as midnight.
        set_listed_time(e, leading_int(when.text), month, day, 0, 0);
    }
    // The name is cut from the line, not joined from the fields, so runs of blanks inside it
    // survive.
    e.name = name_from(line, when.last_offset + 2);
    if (e.type == ENTRY_LINK) {
        // A link is listed as "current -> v2"; only "current" is its name.
        std::size_t arrow = e.name.find(" ->");
        if (arrow != std::string::npos) e.name.erase(arrow);
    }
    return 0;
}

// Splits at `sep` into exactly three parts.
bool three_parts(const std::string& text, char sep, SplitList& parts) {
    // parse_dos tries '-' and then '/' with the same list, so the parts of a failed try must go
    // first.
    parts.fields.clear();
    return text_split(text, parts, sep) == 3;
}

int parse_dos(std::string_view line, FileEntry& e) {
    SplitList f;
    text_split(line, f, ' ');
    const auto& fields = f.fields;
    if (fields.size() < 3) return 1;
    SplitList date;
    if (!three_parts(fields[0].text, '-', date) && !three_parts(fields[0].text, '/', date)) return 1;
    const int month = leading_int(date.fields[0].text);
    const int day = leading_int(date.fields[1].text);
    int year = leading_int(date.fields[2].text);
    // Two digits are split at 70: 69 becomes 2069 and 70 becomes 1970. Values up to 1000 count
    // from 1900, so 124 becomes 2024, and a four-digit year such as 2024 stays.
    if (year < 70)
        year += 2000;
    else if (year <= 1000)
        year += 1900;

    SplitList time;
    if (text_split(fields[1].text, time, ':') != 2) return 1;
    int hour = leading_int(time.fields[0].text);
    const std::string& minute_part = time.fields[1].text;
    const int minute = leading_int(minute_part);
    // In "02:15PM" the marker is part of the minutes, where leading_int has stopped at the letter,
    // and the size or "<DIR>" is field 2. In "02:15 PM" the marker is field 2 itself and
    // everything after it moves up by one.
    std::size_t marker = minute_part.find_first_of("AaPp");
    std::size_t next = 2;
    char ampm;
    if (marker != std::string::npos) {
        ampm = minute_part[marker];
    } else {
        ampm = fields[2].text[0];
        if (std::string_view("AaPp").find(ampm) == std::string_view::npos) return 1;
        next = 3;
        if (fields.size() < 4) return 1;
    }
    // On a 12-hour clock 12 stands for 0, so 12:30 AM becomes 0:30 and, with the 12 added below,
    // 12:30 PM stays 12:30.
    if (hour == 12) hour = 0;
    if (ampm == 'P' || ampm == 'p') hour += 12;

    const SplitField& kind = fields[next];
    // This field tells folder from file: "<DIR>" opens with a bracket, a size with a digit.
    if (kind.text[0] == '<') {
        e.type = ENTRY_FOLDER;
    } else if (is_digit(kind.text[0])) {
        e.type = ENTRY_FILE;
        e.size_text = without_commas(kind.text);
        e.size = leading_u64(e.size_text);
    } else {
        return 1;
    }
    set_listed_time(e, year, month, day, hour, minute);
    // Servers pad "<DIR>" with differing runs of blanks, so the name starts after the whole run.
    e.name = name_from(line, kind.last_offset + 2);
    return 0;
}

int parse_eplf(std::string_view line, FileEntry& e) {
    bool named = false;
    // Starts after the '+'. Facts are separated by commas and known by their first character;
    // others are skipped.
    std::size_t pos = 1;
    while (pos <= line.size()) {
        std::size_t end = line.find(',', pos);
        if (end == std::string_view::npos) end = line.size();
        std::string_view fact = line.substr(pos, end - pos);
        if (!fact.empty()) {
            switch (fact[0]) {
                case '\t':
                    // The name runs to the end of the line: it may hold commas.
                    e.name = std::string(line.substr(pos + 1));
                    named = true;
                    // Moves pos past the end of the line, so the loop stops and no comma inside
                    // the name starts another fact.
                    end = line.size();
                    break;
                case '/': e.type = ENTRY_FOLDER; break;
                case 'r': e.type = ENTRY_FILE; break;
                case 'm': {
                    std::uint64_t s = leading_u64(fact.substr(1));
                    // Clamped so that the cast to a signed value cannot turn a huge number into a
                    // negative time.
                    if (s > static_cast<std::uint64_t>(INT64_MAX)) s = static_cast<std::uint64_t>(INT64_MAX);
                    listing_time_to_text(static_cast<std::int64_t>(s), e.modtime_text, e.file_time);
                    break;
                }
                case 's':
                    e.size_text = without_commas(fact.substr(1));
                    e.size = leading_u64(e.size_text);
                    break;
                default: break;
            }
        }
        pos = end + 1;
    }
    if (!named) return 1;
    // Done after the loop because the facts come in any order and a size may follow the '/'.
    if (e.type == ENTRY_FOLDER) e.size_text.clear();
    return 0;
}

// Resets just the fields the parsers fill. They write only what a line states, so without this an
// EPLF line with no 'm' fact would keep the time of the line before.
void clear_parsed(FileEntry& e) {
    e.name.clear();
    e.type = ENTRY_FILE;
    e.size = 0;
    e.file_time = 0;
    e.modtime_text.clear();
    e.size_text.clear();
}

// Reads complete lines from the buffer and hands each non-empty one to `take`. A line without a
// line end is dropped: the unterminated end of a listing, or a line longer than LISTING_LINE_MAX
// (its rest up to the line end is dropped with it, so no fragment is read as a line of its own).
void for_each_line(ChainedBuffer& buffer, const std::function<void(std::string_view)>& take) {
    RawVector<char> line(LISTING_LINE_MAX + 1);  // each read fills it before it is looked at
    bool skipping = false;
    while (buffer.total > 0) {
        bool line_end = false;
        std::size_t n = cbuf_read_line(buffer, line.data(), line.size(), &line_end);
        if (!line_end) {
            skipping = true;
            continue;
        }
        // This read reached the line end but holds only the tail of an overlong line, so it is
        // dropped too and normal reading resumes with the next one.
        if (skipping) {
            skipping = false;
            continue;
        }
        if (n > 0) take(std::string_view(line.data(), n));
    }
}

// A line that says nothing of a format: blank, or the "total N" header of a Unix listing.
bool blank_or_total(std::string_view line) {
    const std::size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return true;
    line.remove_prefix(a);
    // Keeps a folder whose listing is just "total 0" from being taken for an unknown format.
    return line.size() > 6 && (line.substr(0, 6) == "total " || line.substr(0, 6) == "Total ");
}

// Adds a parsed entry to the list, or hands back its name when that is not safe.
FileEntry* add_entry(FileEntryList& target, FileEntry& parsed, const std::string& remote_folder,
                     std::uint32_t state_bits, int insert_mode, const std::string& local_folder,
                     std::vector<std::string>* unsafe_names) {
    // The folder itself and its parent are dropped without being reported in unsafe_names.
    if (parsed.name == "." || parsed.name == "..") return nullptr;
    std::string local;
    // The name becomes part of the remote path and, when a local folder is given, of a local one,
    // so it must be a single path component. A refused name leaves the list unchanged.
    if (!path_is_safe_component(parsed.name) ||
        (!local_folder.empty() && path_append_component(local, local_folder, parsed.name) != 0)) {
        if (unsafe_names) unsafe_names->push_back(parsed.name);
        return nullptr;
    }
    // Inserting at the head leaves the entries in the reverse of the listing's order.
    FileEntry* e = insert_mode == LISTING_INSERT_AT_HEAD ? list_prepend_entry(target) : list_append_entry(target);
    if (!e) return nullptr;
    // The moves empty the scratch entry's strings, so code from here on must use e->name, not
    // parsed.name.
    e->name = std::move(parsed.name);
    e->type = parsed.type;
    e->size = parsed.size;
    e->file_time = parsed.file_time;
    e->modtime_text = std::move(parsed.modtime_text);
    e->size_text = std::move(parsed.size_text);
    // Added to the bits the new entry already has, not written over them.
    e->state |= state_bits;
    e->full_path = remote_folder + "/" + e->name;
    e->local_path = std::move(local);
    return e;
}

}  // namespace

int listing_parse_line(std::string_view line, FileEntry& entry, const std::tm* now) {
    clear_parsed(entry);
    if (line.empty()) return 1;
    int r = 1;
    switch (line[0]) {
        case '-':
        case 'd':
        case 'l': {
            // Only the Unix format leaves out the year, so the clock is needed in this branch
            // alone.
            std::tm clock = now ? *now : time_utc_now();
            r = parse_unix(line, entry, clock);
            break;
        }
        case '+': r = parse_eplf(line, entry); break;
        default:
            if (is_digit(line[0])) r = parse_dos(line, entry);
            break;
    }
    if (r != 0) clear_parsed(entry);
    return r;
}

int ftp_listing_to_entries(FileEntryList& target, ChainedBuffer& buffer, const std::string& remote_folder,
                           std::uint32_t state_bits, int insert_mode, const std::string& local_folder, int* link_count,
                           std::vector<std::string>* unsafe_names, const std::tm* now) {
    if (link_count) *link_count = 0;
    // Taken once for the whole listing, so that a run across midnight on New Year's Eve cannot
    // date its lines by different years.
    const std::tm clock = now ? *now : time_utc_now();
    FileEntry parsed;
    int known = 0, unknown = 0;
    for_each_line(buffer, [&](std::string_view line) {
        if (listing_parse_line(line, parsed, &clock) != 0) {
            if (!blank_or_total(line)) ++unknown;
            return;
        }
        ++known;
        FileEntry* e = add_entry(target, parsed, remote_folder, state_bits, insert_mode, local_folder, unsafe_names);
        // Counts only links that entered the list, not those whose names were refused.
        if (e && e->type == ENTRY_LINK && link_count) ++*link_count;
    });
    // One recognised line is enough to accept the listing, and an empty or header-only one is
    // accepted as well. Only lines that all failed to parse, with at least one that is not blank
    // or a total, report an unknown format.
    return known == 0 && unknown > 0 ? LISTING_UNKNOWN_FORMAT : 0;
}

int ftp_nlst_to_entries(FileEntryList& target, ChainedBuffer& buffer, const std::string& remote_folder,
                        std::uint32_t state_bits, int insert_mode, const std::string& local_folder,
                        std::vector<std::string>* unsafe_names) {
    FileEntry parsed;
    for_each_line(buffer, [&](std::string_view line) {
        // The line gives nothing but a name, so each entry keeps the cleared defaults: type file,
        // size 0 and no time.
        clear_parsed(parsed);
        parsed.name = std::string(line);
        add_entry(target, parsed, remote_folder, state_bits, insert_mode, local_folder, unsafe_names);
    });
    return 0;
}

}  // namespace engine
