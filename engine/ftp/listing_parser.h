// Directory listings of FTP servers: the lines of a LIST reply (unix long listings, DOS/Windows
// listings and EPLF) and of an NLST reply, turned into FileEntry items.
//
// Times of unix and DOS lines are the server's wall-clock values taken as UTC (a listing carries
// no zone), so they differ from true UTC by the server's offset. EPLF times are true UTC.
//
// Names come from the server and are not trusted: a name that is not one safe component (empty,
// ".." or holding '/', see path_is_safe_component) never becomes an entry; it is handed back to
// the caller, which reports it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/chained_buffer.h"
#include "base/records.h"

namespace engine {

// insert_mode of the builders: each new entry goes to the head of the list (so the entries end up
// in the reverse of the listing's order); any other value appends at the tail.
constexpr int LISTING_INSERT_AT_HEAD = 1;
// Longest listing line taken; a longer line is skipped whole.
constexpr std::size_t LISTING_LINE_MAX = 8192;
constexpr int LISTING_UNKNOWN_FORMAT = 2;

// Parses one listing line into entry's name, type, size, file_time, modtime_text and size_text
// (all cleared first; no other field is touched): 0 for a file line of a known format, 1 for any
// other line (header, blank or malformed). A link's target is dropped from its name. `now` is
// the current UTC time (the year of unix lines that show a time of day depends on it); null
// means the system clock.
int listing_parse_line(std::string_view line, FileEntry& entry, const std::tm* now = nullptr);

// Parses every complete line of a LIST reply in `buffer` (consumed; an unterminated last line is
// ignored) and adds an entry for each accepted line other than "." and "..": full_path = remote
// folder + "/" + name (the folder is taken as it is, so "/" gives "//name"), local_path = local
// folder + "/" + name when a local folder is given, state |= state_bits. *link_count receives the
// number of links added. Names that are not safe components are skipped and, when unsafe_names
// is given, appended to it. Returns 0, or LISTING_UNKNOWN_FORMAT when the reply held lines but not
// one in a known format (blank lines and a "total N" header do not count): an empty folder and a
// listing this parser cannot read then differ.
int ftp_listing_to_entries(FileEntryList& target, ChainedBuffer& buffer, const std::string& remote_folder,
                           std::uint32_t state_bits, int insert_mode, const std::string& local_folder, int* link_count,
                           std::vector<std::string>* unsafe_names = nullptr, const std::tm* now = nullptr);

// The same for an NLST reply: every complete, non-empty line is a name (type file, no size, no
// time); "." and ".." are skipped, unsafe names as above. Returns 0.
int ftp_nlst_to_entries(FileEntryList& target, ChainedBuffer& buffer, const std::string& remote_folder,
                        std::uint32_t state_bits, int insert_mode, const std::string& local_folder,
                        std::vector<std::string>* unsafe_names = nullptr);

}  // namespace engine
