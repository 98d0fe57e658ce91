// The task store file format: a line-oriented text whose records start at marker lines.
//
//   INIVER+!~*#$            header, then the format version "4"
//   SCHTASK+!~*#$           one scheduled task, then 19 field lines: stamp, next run, repeat,
//                           repeat count, repeat unit, name, kind, program, arguments, output
//                           file, runner flag, save output, append output, roll over output,
//                           roll-over size, reserved, run as user, user, password
//   SCHEV+!~*#$             one variable of the scheduled task before it: name, value
//   TRIGTASK+!~*#$          one triggered task, then 18 field lines: stamp, name, kind,
//                           program, arguments, output file, runner flag, save output, append
//                           output, roll over output, roll-over size, reserved, run as user,
//                           user, password, event mask, folder, one run at a time
//   TRIGEV+!~*#$            one variable of the triggered task before it: name, value
//   EOF+!~*#$               the last line of a complete store
//
// Lines are written with CR LF. The reader takes CR, LF, CR LF and LF CR as one line end (CR CR
// and LF LF end two lines), cuts a line after STORE_LINE_MAX characters (the rest is the next
// line) and cuts it at a NUL byte. Integers are written as the unsigned decimal of their 32-bit
// value (-1 is 4294967295) and read back leniently (store_parse_int). Passwords are written in
// the stored-password form (base/password_protect.h) under the stored-password key; an
// empty password is an empty line. Texts are written raw, so the writer refuses any text that
// could end or split a record: one that holds CR, LF or NUL or equals a marker line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_object.h"
#include "taskstore/task_records.h"

namespace taskstore {

extern const char* const STORE_MARKER_HEADER;     // "INIVER+!~*#$"
extern const char* const STORE_MARKER_SCHED;      // "SCHTASK+!~*#$"
extern const char* const STORE_MARKER_SCHED_ENV;  // "SCHEV+!~*#$"
extern const char* const STORE_MARKER_TRIG;       // "TRIGTASK+!~*#$"
extern const char* const STORE_MARKER_TRIG_ENV;   // "TRIGEV+!~*#$"
extern const char* const STORE_MARKER_END;        // "EOF+!~*#$"
extern const char* const STORE_FORMAT_VERSION;    // "4"

constexpr std::size_t STORE_LINE_MAX = 8190;

// Reads the lines of an open file by the store's rules.
class StoreLineReader {
public:
    explicit StoreLineReader(engine::FileObject& file) : file_(file), buffer_(STORE_LINE_MAX + 1) {}
    // 1 with the next line, 0 at the end of the file, -1 on a read error.
    int next(std::string& line);

private:
    engine::FileObject& file_;
    std::vector<char> buffer_;
};

// The lenient integer reading: leading blanks skipped, an optional sign (a minus negates), the
// digits that follow; a value past 4294967295 reads as 4294967295, no digits read as 0. The
// 32-bit result as a signed value.
std::int32_t store_parse_int(std::string_view text);
// The unsigned decimal of the value's 32 bits.
std::string store_int_text(std::int32_t value);

// True when the open file, read from its position to its end, begins with its header: the first of
// its marker lines is the header line (lines before it are ignored, as the reader ignores them); and
// holds exactly one end marker line, which is its last line. A read error counts as incomplete.
bool store_file_is_complete(engine::FileObject& file);
// Null when the file is complete, else what is wrong with it ("it does not begin with its header
// line", "it does not end with its end marker", "it cannot be read").
const char* store_file_problem(engine::FileObject& file);

// How a read treats the passwords: decrypted under the key at once (each costs a key derivation),
// or kept sealed, in the stored form as read (TaskDefinition::password_sealed), for the service,
// which decrypts a task's password only when a run logs on with it (store_open_password).
enum class StorePasswords { Decrypt, Sealed };

// Reads the tasks of the open store file into lists, appending to them (each entry gets the next
// id). Passwords are decrypted under `key` or kept sealed; one that does not decrypt loads empty,
// its stored form kept sealed as read (a save writes it back byte for byte until a password is set).
// 0, or 1 on a read error.
int store_parse(engine::FileObject& file, TaskLists& lists, const std::string& key,
                StorePasswords passwords = StorePasswords::Decrypt);

// The password of a definition into `password`: its sealed form decrypted under `key`, or the password it
// holds when none is sealed. The definition is left as it is. False when the sealed form does not decrypt
// (`password` is then empty).
bool store_open_password(const TaskDefinition& def, const std::string& key, std::string& password);

// The stored-password key of the store and of the files in its format, wiped when done.
struct StoreKey {
    std::string text;
    StoreKey();
    ~StoreKey();
    StoreKey(const StoreKey&) = delete;
    StoreKey& operator=(const StoreKey&) = delete;
};

// 0 when every text of every task can be written, else 1 with *error naming the task and the
// field: a text over its field's width (a password over the longest one the stored form gives
// back), or one that holds CR, LF or NUL or equals a marker line.
int store_check_lists(const TaskLists& lists, std::string* error);

// Makes the tasks of a read fit their fields, so that a store read is one that can be saved: a creation stamp or
// a next run longer than its field is cut to the field less its end (a scheduled task's stamp to 14 characters, its
// next run to 16, a triggered task's stamp to 15). Any other text too long for its field (a program, arguments, a
// name, a folder, a variable, a password) is not cut, which would change what the task does: 1 with *error naming
// the task and the field ("the scheduled task "Nightly": its arguments is longer than 390 bytes"). 0 when every
// text fits.
int store_fit_lists(TaskLists& lists, std::string* error);

// The whole store (header, tasks, end marker) as its text, passwords encrypted under `key` (a
// password whose stored form a definition holds, or keeps sealed, is written in that form). Checks the lists first
// (store_check_lists). 0 with the text, or 1 with *error and an empty text.
int store_text(const TaskLists& lists, const std::string& key, std::string& text, std::string* error);

// Writes the store's text (store_text) to the open file in one go. 0, or 1 with *error (the file
// may then hold part of a store).
int store_write(engine::FileObject& file, const TaskLists& lists, const std::string& key, std::string* error);

}  // namespace taskstore
