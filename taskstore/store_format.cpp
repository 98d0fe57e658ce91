/*
 * Turns task lists into the text of the store and back. On reading, store_parse lets a marker line
 * choose the section, and the count of lines since that marker choose the field. On writing,
 * store_text checks the lists, builds the whole text in memory, and store_write hands it to the
 * file in one call. The table DEF_FIELDS drives reading, checking and writing of the shared
 * fields, so the three agree on order. Whether a store is whole is judged apart, by
 * store_file_problem: store_parse takes what it finds.
 */
#include "taskstore/store_format.h"

#include <algorithm>
#include <cstring>

#include "base/password_protect.h"
#include "platform/error_text.h"

namespace taskstore {

// A line counts as a marker when the whole of it equals one of these texts. They are part of the
// file format: with one changed, stores already saved no longer read back.
const char* const STORE_MARKER_HEADER = "INIVER+!~*#$";
const char* const STORE_MARKER_SCHED = "SCHTASK+!~*#$";
const char* const STORE_MARKER_SCHED_ENV = "SCHEV+!~*#$";
const char* const STORE_MARKER_TRIG = "TRIGTASK+!~*#$";
const char* const STORE_MARKER_TRIG_ENV = "TRIGEV+!~*#$";
const char* const STORE_MARKER_END = "EOF+!~*#$";
const char* const STORE_FORMAT_VERSION = "4";

namespace {

// What text_problem refuses as a task's text. A marker missing here could be saved as, say, a
// task's arguments, and would then cut that record in two when read.
const char* const MARKERS[] = {STORE_MARKER_HEADER, STORE_MARKER_SCHED,    STORE_MARKER_SCHED_ENV,
                               STORE_MARKER_TRIG,   STORE_MARKER_TRIG_ENV, STORE_MARKER_END};

// The longest password whose stored form reads back whole.
constexpr std::size_t PASSWORD_MAX = std::min(TASK_PASSWORD_WIDTH - 1, engine::PW_TEXT_FIELD);

// The fields that scheduled and triggered records share, in file order.
enum class FieldKind { Text, Number, Password };
// One line of a record: how it is read, checked and written. The label goes into error messages
// and is not stored.
struct DefField {
    const char* label;
    FieldKind kind;
    // Text and Password rows set this pointer and leave the number pointer null; Number rows do
    // the reverse. The kind therefore has to be looked at before either is followed.
    std::string TaskDefinition::*text;
    int TaskDefinition::*number;
    // One more than the longest text accepted: a width of 10 takes 9 bytes. Numbers have 0 here,
    // as no length is checked for them.
    std::size_t width;
};
const DefField DEF_FIELDS[] = {
    {"name", FieldKind::Text, &TaskDefinition::name, nullptr, TASK_NAME_WIDTH},
    {"kind", FieldKind::Number, nullptr, &TaskDefinition::kind, 0},
    {"program", FieldKind::Text, &TaskDefinition::program, nullptr, TASK_PROGRAM_WIDTH},
    {"arguments", FieldKind::Text, &TaskDefinition::arguments, nullptr, TASK_ARGUMENTS_WIDTH},
    {"output file", FieldKind::Text, &TaskDefinition::output_file, nullptr, TASK_OUTPUT_WIDTH},
    {"runner flag", FieldKind::Number, nullptr, &TaskDefinition::runner, 0},
    {"save output", FieldKind::Number, nullptr, &TaskDefinition::save_output, 0},
    {"append output", FieldKind::Number, nullptr, &TaskDefinition::append_output, 0},
    {"roll over output", FieldKind::Number, nullptr, &TaskDefinition::roll_output, 0},
    {"roll-over size", FieldKind::Number, nullptr, &TaskDefinition::roll_size, 0},
    {"reserved", FieldKind::Number, nullptr, &TaskDefinition::reserved, 0},
    {"run as user", FieldKind::Number, nullptr, &TaskDefinition::run_as_user, 0},
    {"user", FieldKind::Text, &TaskDefinition::user, nullptr, TASK_USER_WIDTH},
    {"password", FieldKind::Password, &TaskDefinition::password, nullptr, PASSWORD_MAX + 1},
};
constexpr int DEF_FIELD_COUNT = sizeof DEF_FIELDS / sizeof DEF_FIELDS[0];

// Line indexes of the records (the marker is line 0).
constexpr int SCHED_FIRST_DEF_LINE = 6;                                // 1-5: stamp ... repeat unit
constexpr int TRIG_FIRST_DEF_LINE = 2;                                 // 1: stamp
// These three lines come after the definition, in the order store_text writes them. They are
// computed from the row count so that they move along with the table.
constexpr int TRIG_MASK_LINE = TRIG_FIRST_DEF_LINE + DEF_FIELD_COUNT;  // 16
constexpr int TRIG_FOLDER_LINE = TRIG_MASK_LINE + 1;                   // 17
constexpr int TRIG_ONE_AT_A_TIME_LINE = TRIG_FOLDER_LINE + 1;          // 18

bool is_marker(std::string_view text) {
    for (const char* m : MARKERS)
        if (text == m) return true;
    return false;
}

// The passwords of a read: kept sealed, or their stored forms decrypted all at once at the end of the read.
class PasswordReads {
public:
    // The key is kept by reference, so it has to live until finish has run.
    PasswordReads(const std::string& key, StorePasswords mode) : key_(key), mode_(mode) {}
    void read(TaskDefinition& def, const std::string& line) {
        // Stored in both modes before any decryption is tried, so a password that cannot be
        // decrypted still has its stored form to be saved again.
        def.password_sealed = line;
        if (mode_ == StorePasswords::Sealed) return;
        jobs_.push_back({line, &def.password, &def.password_form});
        defs_.push_back(&def);
    }
    // A line that is not a stored form (or not under this key's form) leaves its password empty and
    // stays sealed, so that a save writes it back as read; a decrypted one is no longer sealed.
    void finish() {
        // Writes the plaintexts and their forms straight into the task definitions, through the
        // pointers gathered by read. In Sealed mode no job was queued and the loop below has
        // nothing to do.
        engine::pw_decrypt_all(key_, jobs_);
        for (std::size_t i = 0; i < jobs_.size(); ++i)
            if (jobs_[i].form->form_of(key_, *jobs_[i].plaintext) != nullptr) defs_[i]->password_sealed.clear();
    }

private:
    const std::string& key_;
    StorePasswords mode_;
    // Runs parallel to jobs_: entry i of both belongs to the same task. Both point into the task
    // records, which must stay at their addresses while further tasks are added, until finish is
    // done.
    std::vector<TaskDefinition*> defs_;
    std::vector<engine::PwDecryptJob> jobs_;
};

void set_def_field(TaskDefinition& def, const DefField& field, const std::string& line, PasswordReads& passwords) {
    switch (field.kind) {
        case FieldKind::Text: def.*field.text = line; break;
        case FieldKind::Number: def.*field.number = store_parse_int(line); break;
        case FieldKind::Password:
            // An empty line stands for no password, so nothing is kept sealed or queued for
            // decryption.
            if (!line.empty()) passwords.read(def, line);
            break;
    }
}

enum class Section { None, Header, Sched, SchedEnv, Trig, TrigEnv };

// The end marker gives None like an ordinary line, so store_parse has to test for it separately;
// otherwise the lines after it would still count towards the open section.
Section section_of(const std::string& line) {
    if (line == STORE_MARKER_HEADER) return Section::Header;
    if (line == STORE_MARKER_SCHED) return Section::Sched;
    if (line == STORE_MARKER_SCHED_ENV) return Section::SchedEnv;
    if (line == STORE_MARKER_TRIG) return Section::Trig;
    if (line == STORE_MARKER_TRIG_ENV) return Section::TrigEnv;
    return Section::None;
}

// "the scheduled task "Nightly"", or by its position when its name cannot be shown.
std::string describe(const char* kind, const std::string& name, int position) {
    // The name is put into messages before it has been checked, so one that is empty, too long or
    // would break the message line is replaced by the task's position, counted from 1.
    bool showable = !name.empty() && name.size() < TASK_NAME_WIDTH &&
                    std::none_of(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    if (showable) return std::string("the ") + kind + " task \"" + name + "\"";
    return std::string("the ") + kind + " task number " + std::to_string(position);
}

// Empty when the text can be written into a field of the width, else why not.
std::string text_problem(const std::string& text, std::size_t width) {
    // The length 3 is given because a view made from the bare literal would stop before the NUL. A
    // line break would shift the later fields of the record by a line, and a NUL would cut the
    // text when StoreLineReader reads it back.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return "holds a line break or a NUL byte";
    if (is_marker(text)) return "equals the store's marker line \"" + text + "\"";
    // The width must be at least 1: with 0 the subtraction wraps to the largest size and no text
    // would be too long.
    if (text.size() > width - 1) return "is longer than " + std::to_string(width - 1) + " bytes";
    return std::string();
}

// `task` names the task with what the message begins with ("Cannot save the scheduled task "Nightly"").
bool check_text(const std::string& text, std::size_t width, const std::string& task, const std::string& field,
                std::string* error) {
    std::string problem = text_problem(text, width);
    if (problem.empty()) return true;
    set_error(error, task + ": its " + field + " " + problem);
    return false;
}

// Stops at the first problem and reports that one. Numbers are not checked, since any int survives
// store_int_text and store_parse_int.
bool check_definition(const TaskDefinition& def, const std::string& task, std::string* error) {
    for (const DefField& f : DEF_FIELDS) {
        if (f.kind == FieldKind::Text && !check_text(def.*f.text, f.width, task, f.label, error)) return false;
        // The stored form of a password is one line whatever the password holds: only its length counts.
        if (f.kind == FieldKind::Password && def.password.size() > PASSWORD_MAX) {
            set_error(error, task + ": its password is longer than " + std::to_string(PASSWORD_MAX) + " bytes");
            return false;
        }
    }
    // Variables are named by position because the name itself may be what cannot be shown.
    int n = 1;
    for (const EnvVar* v = def.environment.first; v; v = v->next, ++n) {
        const std::string which = "variable number " + std::to_string(n);
        if (!check_text(v->name, ENV_NAME_WIDTH, task, which + " (its name)", error) ||
            !check_text(v->value, ENV_VALUE_WIDTH, task, which + " (its value)", error))
            return false;
    }
    return true;
}

// Puts lines into the store's text, stopping at the first failure.
class LineWriter {
public:
    LineWriter(std::string& text, std::string* error) : text_(text), error_(error) {}
    // After a failure this does nothing, so callers can put out many lines in a row and ask ok()
    // once at the end.
    bool line(const std::string& text) {
        if (!ok_) return false;
        // Room for the text and its line end is made before appending, so that the string does not
        // reallocate by itself and free a buffer unwiped. With 390 bytes used of 400, a line of 15
        // needs 407, and grow reserves 800.
        if (text_.size() + text.size() + 2 > text_.capacity()) grow(text_.size() + text.size() + 2);
        text_ += text;
        text_ += "\r\n";
        return true;
    }
    bool number(int value) { return line(store_int_text(value)); }
    // The first failure's message is kept; later ones change nothing.
    void fail(const std::string& text) {
        if (ok_ && error_) *error_ = text;
        ok_ = false;
    }
    bool ok() const { return ok_; }

private:
    // Moves the text into a larger buffer and wipes the one it leaves: no copy of the passwords' stored forms is
    // left behind in freed memory.
    void grow(std::size_t need) {
        std::string bigger;
        bigger.reserve(std::max(need, 2 * text_.capacity()));
        bigger.append(text_);
        // The copy has to be taken before this wipe, and the wipe has to come before the swap,
        // after which the old buffer belongs to the local string and is freed with it.
        task_wipe_text(text_);
        text_.swap(bigger);
    }

    std::string& text_;
    std::string* error_;
    bool ok_ = true;
};

// Returns nothing: a failure is recorded in the writer, and the caller sees it through ok(). The
// task's description serves the error message alone.
void write_definition(LineWriter& out, const TaskDefinition& def, const std::string& key, const std::string& task) {
    for (const DefField& f : DEF_FIELDS) {
        switch (f.kind) {
            case FieldKind::Text: out.line(def.*f.text); break;
            case FieldKind::Number: out.number(def.*f.number); break;
            case FieldKind::Password: {
                // With no plaintext the stored form goes back unchanged, so lists read in Sealed
                // mode can be saved without decrypting anything. A plaintext, when there is one,
                // takes precedence over a sealed form.
                if (def.password.empty()) {
                    out.line(def.password_sealed);  // none, or the stored form as read
                    break;
                }
                std::string why;
                std::string stored = def.password_form.protect(key, def.password, &why);
                if (stored.empty())
                    out.fail("Cannot save " + task + ": its password could not be protected: " + why);
                else
                    out.line(stored);
                // Done after a failure as well; the writer has its own copy by now.
                task_wipe_text(stored);
                break;
            }
        }
    }
}

// Three lines for each variable, with a marker of its own. The reader gives a variable to the last
// task of its kind, so these sections must be written before the next such task.
void write_environment(LineWriter& out, const TaskDefinition& def, const char* marker) {
    for (const EnvVar* v = def.environment.first; v; v = v->next) {
        out.line(marker);
        out.line(v->name);
        out.line(v->value);
    }
}

}  // namespace

// Gives 1 with a line, 0 at the end of the file and -1 when reading fails; on failure the caller's
// line keeps its earlier text.
int StoreLineReader::next(std::string& line) {
    std::int64_t got = engine::file_read_line(file_, buffer_.data(), buffer_.size());
    if (got < 0) return -1;
    if (got == 0) {
        line.clear();
        return 0;
    }
    // The length comes from the first NUL and not from the count read, so whatever follows a NUL
    // byte in a line is dropped.
    line.assign(buffer_.data(), std::strlen(buffer_.data()));
    return 1;
}

// Never fails: reading stops at the first character that is not a digit, so "12ab" gives 12 and an
// empty line gives 0. It undoes store_int_text: "4294967295" fits 32 bits exactly and comes back
// as -1.
std::int32_t store_parse_int(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' ||
                               text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    // One sign at most is taken: "+-5" stops at the minus and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;  // keeps the sum small; the rest of the digits change nothing
        }
    }
    std::uint32_t bits = overflow ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    // Unsigned negation wraps, so "-5" becomes 4294967291 and, converted below, -5. A number too
    // large ignores its sign: "4294967296" and "-4294967296" both give -1.
    if (negative && !overflow) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

// Negative values are written as their unsigned 32-bit equivalents: -1 becomes "4294967295".
std::string store_int_text(std::int32_t value) { return std::to_string(static_cast<std::uint32_t>(value)); }

// Reads the file to its end and returns null when the store is complete, else a phrase to put into
// a message. A store cut off after some task has no end marker; two stores written one after the
// other have two. Both are refused.
const char* store_file_problem(engine::FileObject& file) {
    StoreLineReader reader(file);
    std::string line;
    int ends = 0;
    bool last_is_end = false;
    bool marker_seen = false, header_first = false;
    int r;
    while ((r = reader.next(line)) > 0) {
        // Set anew for each line, so a line that follows the end marker makes the store
        // incomplete.
        last_is_end = line == STORE_MARKER_END;
        if (last_is_end) ++ends;
        // Only the first marker is judged: lines before it that are no markers are tolerated, but
        // a task section ahead of the header is not.
        if (!marker_seen && is_marker(line)) {
            marker_seen = true;
            header_first = line == STORE_MARKER_HEADER;
        }
    }
    // Tested first, because after a failed read the other findings cover just a part of the file.
    if (r != 0) return "it cannot be read";
    if (!header_first) return "it does not begin with its header line";
    if (ends != 1 || !last_is_end) return "it does not end with its end marker";
    return nullptr;
}

bool store_file_is_complete(engine::FileObject& file) { return store_file_problem(file) == nullptr; }

// On a read error this returns 1 with the tasks read so far left in the lists and their passwords
// still sealed, so the caller must not take those lists for the store.
int store_parse(engine::FileObject& file, TaskLists& lists, const std::string& key, StorePasswords mode) {
    PasswordReads passwords(key, mode);
    StoreLineReader reader(file);
    std::string line;
    Section section = Section::None;
    int index = 0;
    ScheduledTask* sched = nullptr;  // the last scheduled task read
    TriggeredTask* trig = nullptr;   // the last triggered task read
    EnvVar* var = nullptr;           // the variable of the current variable section
    int r;
    while ((r = reader.next(line)) > 0) {
        Section marked = section_of(line);
        if (marked != Section::None) {
            section = marked;
            index = 0;
        } else if (line == STORE_MARKER_END) {
            section = Section::None;  // nothing after it belongs to a record
        }
        switch (section) {
            case Section::None:
            case Section::Header: break;  // the version (line 1) is not looked at
            case Section::Sched:
                // The task is made at its first line and not at the marker, so a marker with
                // nothing behind it adds no task. Later indexes are reached through this one,
                // hence sched is set when they use it.
                if (index == 1) {
                    sched = task_sched_new(lists);
                    // Both kinds of task draw on the same counter, so an id is not shared between
                    // a scheduled and a triggered task. Starting from 0, the first task read gets
                    // 1.
                    sched->id = ++lists.next_id;
                    sched->stamp = line;
                } else if (index == 2) {
                    sched->next_run = line;
                } else if (index == 3) {
                    sched->repeat = store_parse_int(line);
                } else if (index == 4) {
                    sched->repeat_count = store_parse_int(line);
                } else if (index == 5) {
                    sched->repeat_unit = store_parse_int(line);
                } else if (index >= SCHED_FIRST_DEF_LINE && index < SCHED_FIRST_DEF_LINE + DEF_FIELD_COUNT) {
                    set_def_field(sched->def, DEF_FIELDS[index - SCHED_FIRST_DEF_LINE], line, passwords);
                }
                break;
            case Section::Trig:
                if (index == 1) {
                    trig = task_trig_new(lists);
                    trig->id = ++lists.next_id;
                    trig->stamp = line;
                } else if (index >= TRIG_FIRST_DEF_LINE && index < TRIG_MASK_LINE) {
                    set_def_field(trig->def, DEF_FIELDS[index - TRIG_FIRST_DEF_LINE], line, passwords);
                } else if (index == TRIG_MASK_LINE) {
                    trig->def.event_mask = store_parse_int(line);
                } else if (index == TRIG_FOLDER_LINE) {
                    trig->def.folder = line;
                } else if (index == TRIG_ONE_AT_A_TIME_LINE) {
                    trig->def.one_at_a_time = store_parse_int(line);
                }
                break;
            case Section::SchedEnv:
            case Section::TrigEnv: {
                // A variable section before any task of its kind has no owner and is dropped.
                TaskDefinition* owner =
                    section == Section::SchedEnv ? (sched ? &sched->def : nullptr) : (trig ? &trig->def : nullptr);
                // Without this, the value line of a section that has no owner would overwrite the
                // value of the variable read before it.
                if (index == 0) var = nullptr;
                if (owner && index == 1) {
                    var = task_env_append(owner->environment);
                    var->name = line;
                } else if (var && index == 2) {
                    var->value = line;
                }
                break;
            }
        }
        ++index;
    }
    if (r < 0) return 1;
    // Has to wait until all lines are read and must come before the lists are used: until then the
    // decrypted mode has sealed forms but no plaintexts.
    passwords.finish();
    return 0;
}

// Serves both ways of reading: a sealed form is decrypted now, otherwise the plaintext is copied.
// A task without a password gives an empty text and true; false comes from a decryption that
// failed. The caller then holds a plaintext and has to wipe it.
bool store_open_password(const TaskDefinition& def, const std::string& key, std::string& password) {
    if (!def.password_sealed.empty()) return engine::pw_decrypt_text(key, def.password_sealed, password);
    // Wiped before the assignment, which might otherwise leave parts of the earlier password in
    // the buffer or free it as it is.
    task_wipe_text(password);
    password = def.password;
    return true;
}

StoreKey::StoreKey() : text(engine::pw_fixed_key()) {}
// The key's text is wiped with the object, so a reference to it, such as the one PasswordReads
// keeps, must not outlive it.
StoreKey::~StoreKey() { task_wipe_text(text); }

namespace {

// store_check_lists, with `lead` before the task in the message.
int check_lists(const TaskLists& lists, const std::string& lead, std::string* error) {
    int n = 1;
    for (const ScheduledTask* t = lists.scheduled.first; t; t = t->next, ++n) {
        const std::string task = lead + describe("scheduled", t->def.name, n);
        if (!check_text(t->stamp, SCHED_STAMP_WIDTH, task, "creation stamp", error) ||
            !check_text(t->next_run, SCHED_NEXT_RUN_WIDTH, task, "next run", error) ||
            !check_definition(t->def, task, error))
            return 1;
    }
    // Positions start again at 1 for the triggered tasks, to match the numbering store_text uses
    // in its own messages.
    n = 1;
    for (const TriggeredTask* t = lists.triggered.first; t; t = t->next, ++n) {
        const std::string task = lead + describe("triggered", t->def.name, n);
        if (!check_text(t->stamp, TRIG_STAMP_WIDTH, task, "creation stamp", error) ||
            !check_definition(t->def, task, error) ||
            !check_text(t->def.folder, TASK_FOLDER_WIDTH, task, "folder", error))
            return 1;
    }
    return 0;
}

// A time text cut to its field: the 14 digits of a time come first, and what follows them is no part of it.
void fit_time(std::string& text, std::size_t width) {
    if (text.size() > width - 1) text.resize(width - 1);
}

}  // namespace

int store_check_lists(const TaskLists& lists, std::string* error) { return check_lists(lists, "Cannot save ", error); }

// Cuts first and checks afterwards, so the length of a time text is no ground for refusal, while
// an overlong folder or name still is. The lists may already have been changed when this returns
// 1.
int store_fit_lists(TaskLists& lists, std::string* error) {
    for (ScheduledTask* t = lists.scheduled.first; t; t = t->next) {
        fit_time(t->stamp, SCHED_STAMP_WIDTH);
        fit_time(t->next_run, SCHED_NEXT_RUN_WIDTH);
    }
    for (TriggeredTask* t = lists.triggered.first; t; t = t->next) fit_time(t->stamp, TRIG_STAMP_WIDTH);
    return check_lists(lists, "", error);
}

int store_text(const TaskLists& lists, const std::string& key, std::string& text, std::string* error) {
    text.clear();
    // Checked before any line is put out, which leaves the protecting of a password as the one
    // failure the loops below can meet.
    if (store_check_lists(lists, error) != 0) return 1;
    // About what a task takes without its password and variables, so that the text seldom grows.
    text.reserve(64 + 400 * static_cast<std::size_t>(lists.scheduled.count + lists.triggered.count));
    LineWriter out(text, error);
    out.line(STORE_MARKER_HEADER);
    out.line(STORE_FORMAT_VERSION);
    int n = 1;
    // Stops after a failure, so no further passwords are protected for a text that will be thrown
    // away.
    for (const ScheduledTask* t = lists.scheduled.first; t && out.ok(); t = t->next, ++n) {
        // The order of these lines must match the indexes in store_parse: stamp 1, next run 2, the
        // three repeat numbers 3 to 5, and the definition from 6.
        out.line(STORE_MARKER_SCHED);
        out.line(t->stamp);
        out.line(t->next_run);
        out.number(t->repeat);
        out.number(t->repeat_count);
        out.number(t->repeat_unit);
        write_definition(out, t->def, key, describe("scheduled", t->def.name, n));
        write_environment(out, t->def, STORE_MARKER_SCHED_ENV);
    }
    n = 1;
    for (const TriggeredTask* t = lists.triggered.first; t && out.ok(); t = t->next, ++n) {
        out.line(STORE_MARKER_TRIG);
        out.line(t->stamp);
        write_definition(out, t->def, key, describe("triggered", t->def.name, n));
        out.number(t->def.event_mask);
        out.line(t->def.folder);
        out.number(t->def.one_at_a_time);
        write_environment(out, t->def, STORE_MARKER_TRIG_ENV);
    }
    // Must be the last line and appear once, or store_file_problem calls the store incomplete.
    out.line(STORE_MARKER_END);
    if (out.ok()) return 0;
    // A half-built text already holds stored passwords; wiping it also keeps the caller from being
    // handed part of a store.
    task_wipe_text(text);
    return 1;
}

int store_write(engine::FileObject& file, const TaskLists& lists, const std::string& key, std::string* error) {
    std::string text;
    // A refused text or a password that cannot be protected ends here, with the file untouched and
    // the message already set.
    if (store_text(lists, key, text, error) != 0) return 1;
    const bool written = engine::file_write(file, text.data(), text.size()) >= 0;
    // Comes before the result is looked at, so the stored passwords are wiped whether or not the
    // write succeeded.
    task_wipe_text(text);
    if (!written) {
        set_error(error, "Cannot write the task store " + file.path + ": " + std::strerror(file.last_error));
        return 1;
    }
    return 0;
}

}  // namespace taskstore
