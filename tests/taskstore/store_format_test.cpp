// The store file format byte by byte: golden files, line ends and long lines, integers,
// passwords, the completeness test, and the texts the writer must refuse.
#include "taskstore/store_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/password_protect.h"
#include "support/temp_dir.h"
#include "store_fixture.h"

using namespace taskstore;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Written and parsed with by the helpers below, so a password saved by one can be read by the
// other. Tests that need a mismatch pass a key of their own to the store or password call.
const std::string KEY = engine::PW_DEFAULT_KEY;

// The path hangs on TARVO_SOURCE_DIR. When that is unset the current folder is taken, so the test
// must then be started from the source root.
std::string golden(const std::string& name) {
    const char* src = std::getenv("TARVO_SOURCE_DIR");
    return read_file(std::string(src ? src : ".") + "/tests/taskstore/golden/" + name);
}

// The bytes store_write produces for lists (the write must succeed).
std::string written(const TaskLists& lists) {
    // Each call has a folder of its own, so a test can call this several times and compare the
    // results without one output touching another.
    TempDir dir;
    engine::FileObject file;
    engine::file_init(file, dir / "out.ssi");
    // The checks here are EXPECT, not ASSERT: a fatal assertion returns without a value and does
    // not compile in a function that returns a string.
    EXPECT_EQ(engine::file_open(file, engine::FILE_MODE_WRITE), 0);
    std::string error;
    EXPECT_EQ(store_write(file, lists, KEY, &error), 0) << error;
    engine::file_close(file);
    return read_file(dir / "out.ssi");
}

// The stored-password form: ":#!FEC01", 80 + 32 lower-case hex digits, then base64.
bool is_stored_form(const std::string& s) {
    // Upper-case hex digits are turned down on purpose, since the writer's exact form is under
    // test.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // The cast matters: isalnum has undefined behaviour for a negative char, which a byte above
    // 0x7F can be.
    auto b64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
    // The 8 characters of the prefix and the 112 hex digits make 120, the place where the base64
    // starts.
    if (s.compare(0, 8, ":#!FEC01") != 0 || s.size() < 120) return false;
    // Takes off at most two '=' of padding. For 124 characters ending in "==", end goes from 124
    // to 122 and stops; a third '=' would stay in the range and fail the base64 test.
    std::size_t end = s.size();
    while (end > 120 && s[end - 1] == '=' && s.size() - end < 2) --end;
    return std::all_of(s.begin() + 8, s.begin() + 120, hex) && std::all_of(s.begin() + 120, s.begin() + end, b64);
}

// Parses bytes as a store into lists.
void parse(const std::string& content, TaskLists& lists, StorePasswords passwords = StorePasswords::Decrypt) {
    // The ASSERTs leave only this function. A caller goes on with whatever is in lists, so tests
    // that dereference a task first assert the count.
    TempDir dir;
    write_file(dir / "in.ssi", content);
    engine::FileObject file;
    engine::file_init(file, dir / "in.ssi");
    ASSERT_EQ(engine::file_open(file, engine::FILE_MODE_READ), 0);
    ASSERT_EQ(store_parse(file, lists, KEY, passwords), 0);
}

// Splits with StoreLineReader, not with code of the test's own, so line positions used in other
// tests are the ones the store's reader sees. Reading ends at the first result that is not above
// 0.
std::vector<std::string> lines_of(const std::string& content) {
    TempDir dir;
    write_file(dir / "lines", content);
    engine::FileObject file;
    engine::file_init(file, dir / "lines");
    EXPECT_EQ(engine::file_open(file, engine::FILE_MODE_READ), 0);
    StoreLineReader reader(file);
    std::vector<std::string> out;
    std::string line;
    while (reader.next(line) > 0) out.push_back(line);
    return out;
}

// The new variable already belongs to the definition's list when it is filled in. Calls add in
// order, and that order is also the order compared with the golden file.
void add_env(TaskDefinition& def, const std::string& name, const std::string& value) {
    EnvVar* v = task_env_append(def.environment);
    v->name = name;
    v->value = value;
}

// The task of golden/scheduled.ssi.
void fill_scheduled(TaskLists& lists) {
    // The values here and the bytes of the golden file must change together: the file is compared
    // with what is written from this task, and this task with what is read from the file.
    ScheduledTask* t = task_sched_new(lists);
    t->stamp = "20240501093000";
    t->next_run = "20240601100000";
    t->repeat = 1;
    t->repeat_count = 1;
    t->repeat_unit = SCHED_UNIT_DAY;
    t->def.name = "Nightly upload";
    t->def.program = "\"/usr/bin/tarvoftp\"";
    t->def.arguments =
        "-script \"/srv/jobs/upload.fscr\" -set HOST=\"ftp.example.com\" -set DIR=\"/in\" -log \"/var/log/up.log\" "
        "-append 1000000";
    t->def.output_file = "/var/log/up.out";
    t->def.save_output = 1;
    t->def.append_output = 1;
    t->def.roll_output = 1;
    t->def.roll_size = 1000000;
    t->def.run_as_user = 0;
    add_env(t->def, "HOST", "ftp.example.com");
    add_env(t->def, "DIR", "/in");
}

// The task of golden/triggered.ssi.
void fill_triggered(TaskLists& lists) {
    TriggeredTask* t = task_trig_new(lists);
    t->stamp = "20250102030405";
    // The escapes are the UTF-8 bytes of an arrow, so the name does not depend on the encoding of
    // the source. The blank after \x92 is needed: a hex escape runs on as long as hex digits
    // follow, and the A of "Archiv" is one.
    t->def.name = "Eingang \xE2\x86\x92 Archiv";
    t->def.program = "/usr/local/bin/archive";
    t->def.arguments = "--move \"%s\"";
    t->def.runner = 0;
    // Brings a negative number into the round trip: store_int_text gives 4294967295 for -1, and
    // store_parse_int turns that back into -1.
    t->def.roll_size = -1;
    t->def.user = "CORP\\alice";
    // Two events in one mask, so the test notices if only one of the bits survives.
    t->def.event_mask = TRIG_ADD | TRIG_DELETE;
    t->def.folder = "/srv/incoming";
    add_env(t->def, "MODE", "fast");
    // An empty value must keep its place in the record, or the reader would take the next line for
    // it.
    add_env(t->def, "EMPTY", "");
}

// Compares the contents a task is made of. The sealed password and the kept password form are left
// out, as they depend on how a definition came to be and not on what the task says; tests that
// care check them directly.
void expect_same_definition(const TaskDefinition& a, const TaskDefinition& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.arguments, b.arguments);
    EXPECT_EQ(a.output_file, b.output_file);
    EXPECT_EQ(a.runner, b.runner);
    EXPECT_EQ(a.save_output, b.save_output);
    EXPECT_EQ(a.append_output, b.append_output);
    EXPECT_EQ(a.roll_output, b.roll_output);
    EXPECT_EQ(a.roll_size, b.roll_size);
    EXPECT_EQ(a.reserved, b.reserved);
    EXPECT_EQ(a.run_as_user, b.run_as_user);
    EXPECT_EQ(a.user, b.user);
    EXPECT_EQ(a.password, b.password);
    EXPECT_EQ(a.event_mask, b.event_mask);
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_EQ(a.one_at_a_time, b.one_at_a_time);
    // Must be fatal: the loop below ends on x alone, so a shorter second list would have y null
    // and dereferenced.
    ASSERT_EQ(a.environment.count, b.environment.count);
    for (const EnvVar *x = a.environment.first, *y = b.environment.first; x; x = x->next, y = y->next) {
        EXPECT_EQ(x->name, y->name);
        EXPECT_EQ(x->value, y->value);
    }
}

// The text with every LF made CR LF.
std::string crlf(const std::string& text) {
    // Meant for text with bare LFs, such as a raw string literal. A text that already has CR LF
    // would come out with CR CR LF.
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

}  // namespace

TEST(StoreFormat, GoldenFilesAreWrittenAndReadByteForByte) {
    TaskLists empty;
    EXPECT_EQ(written(empty), "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n");
    // The sum is 12 + 2 for the header, 1 + 2 for the version line and 9 + 2 for the end marker.
    EXPECT_EQ(written(empty).size(), 28u);
    EXPECT_EQ(written(empty), golden("empty.ssi"));

    // Pairs a file with the function that builds its tasks; the loop then runs the same three
    // steps on both: write and compare, read and compare, write again what was read.
    struct Golden {
        const char* file;
        void (*fill)(TaskLists&);
    } const files[] = {{"scheduled.ssi", fill_scheduled}, {"triggered.ssi", fill_triggered}};
    for (const Golden& g : files) {
        SCOPED_TRACE(g.file);
        TaskLists expected;
        g.fill(expected);
        EXPECT_EQ(written(expected), golden(g.file));

        TaskLists read;
        parse(golden(g.file), read);
        // Equal counts are what lets the loops below step through both lists while testing only r.
        ASSERT_EQ(read.scheduled.count, expected.scheduled.count);
        ASSERT_EQ(read.triggered.count, expected.triggered.count);
        for (ScheduledTask *r = read.scheduled.first, *e = expected.scheduled.first; r; r = r->next, e = e->next) {
            // Ids are not in the file's expected data: numbering starts at 1 with each read, and
            // each golden file holds one task.
            EXPECT_EQ(r->id, 1);
            EXPECT_EQ(r->stamp, e->stamp);
            EXPECT_EQ(r->next_run, e->next_run);
            EXPECT_EQ(r->repeat, e->repeat);
            EXPECT_EQ(r->repeat_count, e->repeat_count);
            EXPECT_EQ(r->repeat_unit, e->repeat_unit);
            expect_same_definition(r->def, e->def);
        }
        for (TriggeredTask *r = read.triggered.first, *e = expected.triggered.first; r; r = r->next, e = e->next) {
            EXPECT_EQ(r->id, 1);
            EXPECT_EQ(r->stamp, e->stamp);
            expect_same_definition(r->def, e->def);
        }
        // Shows that reading loses nothing the writer needs, including fields the comparison above
        // might not cover.
        EXPECT_EQ(written(read), golden(g.file));
    }
}

TEST(StoreFormat, LineEndsLongLinesAndNulBytes) {
    // The longest line the reader hands out in one piece. What goes beyond it comes as a further
    // line, so 9000 characters give 8190 and 810.
    const std::string l8190(8190, 'x');
    // CR LF and LF CR each count as one line end, while the same character twice counts as two and
    // leaves an empty line between. A NUL cuts its line short: the six bytes a, NUL, b, CR, LF, c
    // give "a" and "c". That input needs its explicit length, as a plain literal would end at the
    // NUL.
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } const cases[] = {
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a", {"a"}},
        {"", {}},
        {std::string("a\0b\r\nc", 6), {"a", "c"}},
        {std::string(9000, 'y'), {std::string(8190, 'y'), std::string(810, 'y')}},
        {l8190 + "\r\nb", {l8190, "b"}},  // the line end after exactly 8190 characters is not a line of its own
        {l8190 + "z\r\nb", {l8190, "z", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << c.input.substr(0, 20);

    // Every line-end form gives the same tasks.
    TaskLists golden_lists;
    // Serves as the expected task for each variant of the text below.
    fill_scheduled(golden_lists);
    std::string text = golden("scheduled.ssi");
    for (const char* end : {"\r", "\n", "\n\r"}) {
        std::string other;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // At the last character compare sees only one character and finds no match, so it does
            // not read past the end.
            if (text.compare(i, 2, "\r\n") == 0) {
                other += end;
                // Steps over the LF as well, since the pair has been replaced as a whole.
                ++i;
            } else {
                other += text[i];
            }
        }
        TaskLists read;
        parse(other, read);
        ASSERT_EQ(read.scheduled.count, 1);
        expect_same_definition(read.scheduled.first->def, golden_lists.scheduled.first->def);
        // Whatever line ends came in, the writer puts out CR LF, so the result is again the golden
        // text.
        EXPECT_EQ(written(read), text);
    }
}

TEST(StoreFormat, IntegersAreWrittenUnsignedAndReadLeniently) {
    // Leading blanks and a sign are taken, reading stops at the first character that is no digit,
    // and no digits give 0; "- 3" is therefore 0. Values past the unsigned 32-bit range are held
    // at its top, so 4294967296 gives -1 just as 4294967295 does, and 2147483648 wraps to
    // INT32_MIN. Leading zeros do not mean octal.
    struct Case {
        const char* text;
        std::int32_t value;
    } const cases[] = {
        {"12", 12},
        {"  12", 12},
        {"\t7", 7},
        {"-1", -1},
        {"+5", 5},
        {"-5", -5},
        {"abc", 0},
        {"", 0},
        {"12abc", 12},
        {"- 3", 0},
        {"4294967295", -1},
        {"4294967296", -1},
        {"99999999999", -1},
        {"-99999999999", -1},
        {"2147483648", INT32_MIN},
        {"0000101", 101},
    };
    for (const Case& c : cases) EXPECT_EQ(store_parse_int(c.text), c.value) << c.text;
    // The counterpart of the parser: the 32 bits are written as an unsigned number, and the wrap
    // on reading restores the sign.
    EXPECT_EQ(store_int_text(-1), "4294967295");
    EXPECT_EQ(store_int_text(101), "101");
    EXPECT_EQ(store_int_text(0), "0");
    EXPECT_EQ(store_int_text(INT32_MIN), "2147483648");
}

TEST(StoreFormat, RecordsAreFoundByMarkersAndPositions) {
    // Two lines too many after the password; a scheduled variable after a triggered task; a
    // variable before any task; the end marker inside a cut-off record.
    const std::string text = crlf(R"(INIVER+!~*#$
4
SCHEV+!~*#$
ORPHAN
dropped
SCHTASK+!~*#$
20240101000000
20240102000000
0
0
16
first
101
prog
args
out
1
0
0
0
0
0
1
bob

extra 1
extra 2
TRIGTASK+!~*#$
20240101000000
watcher
101
w


1
0
0
0
0
0
1
carol
not a stored password
2
/in
1
SCHEV+!~*#$
LATE
belongs to first
TRIGEV+!~*#$
T
t
SCHTASK+!~*#$
20240101000000
EOF+!~*#$
second
EOF+!~*#$
)");
    TaskLists lists;
    parse(text, lists);
    ASSERT_EQ(lists.scheduled.count, 2);
    ASSERT_EQ(lists.triggered.count, 1);
    ScheduledTask* first = lists.scheduled.first;
    TriggeredTask* watcher = lists.triggered.first;
    // Ids follow the order of the records in the file across both kinds of task: scheduled 1,
    // triggered 2, then the cut-off scheduled one 3.
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(watcher->id, 2);
    EXPECT_EQ(lists.scheduled.last->id, 3);
    // After a read this is the last id given out, not the one to come.
    EXPECT_EQ(lists.next_id, 3);
    EXPECT_EQ(first->def.name, "first");
    // The user is the line before the password, which is empty here. The two extra lines after it
    // fall outside the record's fields and are passed over up to the next marker.
    EXPECT_EQ(first->def.user, "bob");
    EXPECT_EQ(first->repeat_unit, SCHED_UNIT_SECOND);
    // Only LATE arrives. ORPHAN stands before any task and has no owner. LATE follows the
    // triggered task, yet goes to the latest scheduled one, because the kind of variable marker
    // picks the list.
    ASSERT_EQ(first->def.environment.count, 1);
    EXPECT_EQ(first->def.environment.first->name, "LATE");
    EXPECT_EQ(first->def.environment.first->value, "belongs to first");
    EXPECT_EQ(watcher->def.user, "carol");
    EXPECT_EQ(watcher->def.password, "");  // not in the stored form: loads empty
    EXPECT_EQ(watcher->def.event_mask, TRIG_MODIFY);
    EXPECT_EQ(watcher->def.folder, "/in");
    ASSERT_EQ(watcher->def.environment.count, 1);
    EXPECT_EQ(watcher->def.environment.first->name, "T");
    // The end marker ends the cut-off record; nothing after it is a field.
    EXPECT_EQ(lists.scheduled.last->stamp, "20240101000000");
    // The end marker stood where the next run was due, so this field and those after it keep their
    // empty start values, while the record itself still counts as a task.
    EXPECT_EQ(lists.scheduled.last->next_run, "");
    EXPECT_EQ(lists.scheduled.last->def.name, "");
}

TEST(StoreFormat, PasswordsAreStoredProtectedAndReadBack) {
    // The lengths are chosen for the edges: 20 bytes is the longest password that gets padding, 21
    // the shortest without, and 391 the longest the store accepts. The last one holds bytes
    // outside ASCII.
    const std::string passwords[] = {"s3cret", std::string(20, 'a'), std::string(21, 'b'), std::string(391, 'c'),
                                     "p\xC3\xA4ss w\xC3\xB6rd"};
    TaskLists lists;
    for (const std::string& p : passwords) {
        ScheduledTask* t = task_sched_new(lists);
        t->def.name = "task";
        t->def.password = p;
    }
    const std::string text = written(lists);
    TaskLists read;
    parse(text, read);
    ASSERT_EQ(read.scheduled.count, 5);
    int i = 0;
    for (ScheduledTask* t = read.scheduled.first; t; t = t->next, ++i) EXPECT_EQ(t->def.password, passwords[i]);
    i = 0;
    std::vector<std::string> lines = lines_of(text);
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] != STORE_MARKER_SCHED) continue;
        // The password is the 19th line after the marker, counting the stamp as the first; the
        // user is the 18th.
        const std::string& stored = lines[at + 19];
        const std::size_t n = passwords[i++].size();
        // Up to 20 bytes the stored data is 80 bytes longer than the password. For "s3cret" n is 6
        // and m is 86, which makes 29 base64 groups and 120 + 116 = 236 characters; for 21 bytes m
        // stays 21, giving 7 groups and 148.
        const std::size_t m = n <= 20 ? n + 80 : n;
        EXPECT_TRUE(is_stored_form(stored)) << stored;
        EXPECT_EQ(stored.size(), 120 + 4 * ((m + 2) / 3));
        // The index has already moved on, hence i - 1. The whole file is searched, so clear text
        // in any other line would be noticed too.
        EXPECT_EQ(text.find(passwords[i - 1]), std::string::npos);
    }
    // Without this the loop would pass in silence if no marker had been found.
    EXPECT_EQ(i, 5);

    // Under another key the passwords load empty.
    TempDir dir;
    write_file(dir / "s.ssi", text);
    engine::FileObject file;
    engine::file_init(file, dir / "s.ssi");
    ASSERT_EQ(engine::file_open(file, engine::FILE_MODE_READ), 0);
    TaskLists other;
    // A key that does not fit is no parse error: the tasks load, and only their passwords are
    // missing.
    ASSERT_EQ(store_parse(file, other, "another key!"), 0);
    for (ScheduledTask* t = other.scheduled.first; t; t = t->next) EXPECT_NE(t->def.password, passwords[0]);
}

// The password lines of a store's scheduled tasks, in order.
std::vector<std::string> password_lines(const std::string& content) {
    std::vector<std::string> lines = lines_of(content), out;
    // The bound keeps a record cut off near the end from being read past the last line; such a
    // record adds no entry, so callers check the size before they index.
    for (std::size_t at = 0; at + 19 < lines.size(); ++at)
        if (lines[at] == STORE_MARKER_SCHED) out.push_back(lines[at + 19]);
    return out;
}

TEST(StoreFormat, AnUnchangedPasswordKeepsTheStoredFormItWasReadIn) {
    TaskLists lists;
    for (const char* p : {"first one", "second one", "third one", "fourth one"}) {
        ScheduledTask* t = task_sched_new(lists);
        t->def.name = "task";
        t->def.password = p;
    }
    const std::string text = written(lists);
    // The form made by the first save stays with the definition, although written takes the lists
    // as const.
    EXPECT_EQ(written(lists), text) << "a second save protects nothing again";
    TaskLists read;
    parse(text, read);
    EXPECT_EQ(written(read), text) << "the forms read are written back as they are";

    // A changed password, and one under another key, are protected anew; a copied task keeps its form.
    read.scheduled.first->next->def.password = "changed";
    TaskDefinition copy;
    task_def_copy(read.scheduled.last->def, copy);
    // What counts is whether the text matches the kept form, not whether the field was touched in
    // between. Wiping and setting the same text again must therefore not lead to a new form.
    task_wipe_text(read.scheduled.last->def.password);
    read.scheduled.last->def.password = "fourth one";  // the same text again: the form still fits
    // Entries 0 and 2 were left alone, 1 was changed, and 3 was wiped and set again; only 1 may
    // differ.
    const std::vector<std::string> before = password_lines(text), after = password_lines(written(read));
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    std::string plain;
    // A different line alone would prove little; decrypting it shows that it holds the new
    // password.
    ASSERT_TRUE(engine::pw_decrypt_text(KEY, after[1], plain));
    EXPECT_EQ(plain, "changed");
    // The lookup takes both key and password, and the copy must answer it with the form its source
    // was read in.
    const std::string* form = copy.password_form.form_of(KEY, copy.password);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(*form, before[3]);
    // A kept form is bound to its key, so asking under another one has to yield a new form that
    // opens with that key.
    const std::string other_key = copy.password_form.protect("another key!", copy.password);
    EXPECT_NE(other_key, before[3]);
    ASSERT_TRUE(engine::pw_decrypt_text("another key!", other_key, plain));
    EXPECT_EQ(plain, "fourth one");
}

// A password line the control panel's read cannot decrypt (damaged, or not in the stored form at all, as a hand
// edit may leave it) loads empty and is written back as read, until a new password is set.
TEST(StoreFormat, APasswordThatCannotBeReadIsWrittenBackAsRead) {
    TaskLists lists;
    for (const char* p : {"first one", "second one", "third one"}) {
        ScheduledTask* t = task_sched_new(lists);
        t->def.name = "task";
        t->def.password = p;
    }
    std::string text = written(lists);
    const std::vector<std::string> forms = password_lines(text);
    // The full form of this 10-byte password has 120 + 120 characters. Cutting at 130 keeps the
    // prefix and the hex digits but only 10 characters of the base64, so it looks like a stored
    // form and still cannot be decrypted.
    const std::string damaged = forms[1].substr(0, 130);
    const std::string typed = "third one, typed in by hand";
    // The forms were collected before the text was changed, so each can still be found in it.
    text.replace(text.find(forms[1]), forms[1].size(), damaged);
    text.replace(text.find(forms[2]), forms[2].size(), typed);

    TaskLists read;
    parse(text, read);
    ASSERT_EQ(read.scheduled.count, 3);
    ScheduledTask* first = read.scheduled.first;
    ScheduledTask* second = first->next;
    ScheduledTask* third = second->next;
    EXPECT_EQ(first->def.password, "first one");
    // The sealed field is filled only when the line could not be opened. With a password read
    // properly it stays empty, which tells a missing password from an unreadable one.
    EXPECT_EQ(first->def.password_sealed, "");
    EXPECT_EQ(second->def.password, "");
    EXPECT_EQ(second->def.password_sealed, damaged);
    EXPECT_EQ(third->def.password, "");
    EXPECT_EQ(third->def.password_sealed, typed);
    EXPECT_EQ(written(read), text) << "every line is written back as read";

    // The unreadable line is still in password_sealed at this point. A password that is not empty
    // goes before it when saving.
    third->def.password = "new one";
    const std::vector<std::string> after = password_lines(written(read));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], forms[0]);
    EXPECT_EQ(after[1], damaged);
    std::string plain;
    ASSERT_TRUE(engine::pw_decrypt_text(KEY, after[2], plain));
    EXPECT_EQ(plain, "new one");
}

// The service's read: the stored forms are kept as read and no key is derived; each password is decrypted
// when asked for, and a save writes the forms back byte for byte.
TEST(StoreFormat, ASealedReadKeepsTheStoredFormsAndOpensAPasswordApartFromThem) {
    TaskLists lists;
    for (const char* p : {"first one", "second one", ""}) {
        ScheduledTask* t = task_sched_new(lists);
        t->def.name = "task";
        t->def.password = p;
    }
    task_trig_new(lists)->def.password = "watching";
    std::string text = written(lists);
    // A store edited by hand: the second task's line is damaged, and is kept as it is until a password is set.
    const std::vector<std::string> forms = password_lines(text);
    const std::string damaged = forms[1].substr(0, 130);
    text.replace(text.find(forms[1]), forms[1].size(), damaged);

    TaskLists read;
    // In this mode the sealed field holds the line for good and damaged forms alike, so damage
    // shows only when a password is opened.
    parse(text, read, StorePasswords::Sealed);
    ASSERT_EQ(read.scheduled.count, 3);
    ScheduledTask* first = read.scheduled.first;
    ScheduledTask* second = first->next;
    TriggeredTask* watch = read.triggered.first;
    for (const ScheduledTask* t = first; t; t = t->next) EXPECT_EQ(t->def.password, "");
    EXPECT_EQ(first->def.password_sealed, forms[0]);
    EXPECT_EQ(second->def.password_sealed, damaged);
    // A task without a password has an empty line, and so nothing to seal.
    EXPECT_EQ(read.scheduled.last->def.password_sealed, "");
    EXPECT_EQ(written(read), text) << "the forms are written back as read";

    TaskDefinition copy;
    task_def_copy(first->def, copy);
    // A copy can be opened later without its source, because the sealed form goes along.
    EXPECT_EQ(copy.password_sealed, forms[0]);
    // Opened into a text of the caller's: the definitions stay sealed.
    const std::vector<std::pair<const TaskDefinition*, const char*>> opens{
        {&first->def, "first one"}, {&copy, "first one"}, {&watch->def, "watching"}, {&read.scheduled.last->def, ""}};
    for (const auto& [def, password] : opens) {
        // Filled beforehand so that the test sees the text being replaced, also in the case where
        // the password is empty.
        std::string opened = "left over";
        EXPECT_TRUE(store_open_password(*def, KEY, opened));
        EXPECT_EQ(opened, password);
        // The opened password must not end up in the definition, where a later save would find it.
        EXPECT_EQ(def->password, "");
    }
    EXPECT_EQ(first->def.password_sealed, forms[0]);
    std::string opened = "left over";
    // Failure is told by the result, and the caller's text is emptied, so an old password cannot
    // be taken for this one. The damaged line stays in place for the next save.
    EXPECT_FALSE(store_open_password(second->def, KEY, opened));
    EXPECT_EQ(opened, "");
    EXPECT_EQ(second->def.password_sealed, damaged);
    // A password given to a definition that holds none is its own.
    TaskDefinition plain_def;
    // Nothing is sealed here, so the password is handed over as it is, with no decryption.
    plain_def.password = "in clear";
    EXPECT_TRUE(store_open_password(plain_def, KEY, opened));
    EXPECT_EQ(opened, "in clear");
    // Each form is written back as read; a new password is protected anew.
    second->def.password = "new one";
    // Only scheduled tasks are listed here, so the triggered task's password does not appear among
    // these entries.
    const std::vector<std::string> after = password_lines(written(read));
    EXPECT_EQ(after[0], forms[0]);
    std::string plain;
    ASSERT_TRUE(engine::pw_decrypt_text(KEY, after[1], plain));
    EXPECT_EQ(plain, "new one");
    EXPECT_EQ(after[2], "");
}

TEST(StoreFormat, CompletenessNeedsTheHeaderFirstAndOneEndMarkerAsTheLastLine) {
    // Lines without a marker may stand before the header, but no other marker may. The end marker
    // must match exactly, occur once and be the last line; its own line end is optional. After it,
    // CR LF CR is one line end and then an empty line, so the file is incomplete, while LF CR is a
    // single line end.
    struct Case {
        const char* name;
        std::string content;
        bool complete;
    } const cases[] = {
        {"end last", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n", true},
        {"end without line end", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$", true},
        {"end with LF CR", "INIVER+!~*#$\n\r4\n\rEOF+!~*#$\n\r", true},
        {"end and an empty line", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n\r\n", false},
        {"end and a CR", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n\r", false},
        {"end twice", "INIVER+!~*#$\r\nEOF+!~*#$\r\n4\r\nEOF+!~*#$\r\n", false},
        {"no end", "INIVER+!~*#$\r\n4\r\n", false},
        {"cut end", "INIVER+!~*#$\r\n4\r\nEOF+!~*", false},
        {"empty file", "", false},
        {"end with a blank", "INIVER+!~*#$\r\n4\r\nEOF+!~*#$ \r\n", false},
        {"lines before the header", "written by hand\r\nINIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n", true},
        {"no header", "SCHTASK+!~*#$\r\n20240101000000\r\nEOF+!~*#$\r\n", false},
        {"only the end", "EOF+!~*#$\r\n", false},
        {"header after a task", "TRIGTASK+!~*#$\r\nx\r\nINIVER+!~*#$\r\n4\r\nEOF+!~*#$\r\n", false},
        {"header with a blank", "INIVER+!~*#$ \r\n4\r\nEOF+!~*#$\r\n", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "s.ssi", c.content);
        // The helper also answers false for a file that does not open, so it is the cases
        // expecting true that show the files are really read.
        EXPECT_EQ(store_complete_at(dir / "s.ssi"), c.complete) << c.name;
    }
}

TEST(StoreFormat, TextsThatWouldBreakTheFileAreRefused) {
    // Each case spoils one field of lists that were fine before, and the message names the task,
    // the field and the reason. Lambdas without captures convert to the plain function pointer.
    // The NUL case gives its length, or the string would end after "a".
    struct Case {
        const char* what;
        void (*spoil)(TaskLists&);
        const char* message;
    } const cases[] = {
        {"name equal to the end marker", [](TaskLists& l) { l.scheduled.first->def.name = "EOF+!~*#$"; },
         "the scheduled task \"EOF+!~*#$\": its name equals the store's marker line \"EOF+!~*#$\""},
        {"arguments equal to a record marker", [](TaskLists& l) { l.scheduled.first->def.arguments = "SCHTASK+!~*#$"; },
         "the scheduled task \"job\": its arguments equals"},
        {"program with LF", [](TaskLists& l) { l.scheduled.first->def.program = "/bin/a\nb"; },
         "its program holds a line break"},
        {"folder with CR", [](TaskLists& l) { l.triggered.first->def.folder = "/srv/in\r"; },
         "the triggered task \"watch\": its folder holds a line break"},
        {"user with NUL", [](TaskLists& l) { l.triggered.first->def.user = std::string("a\0b", 3); },
         "its user holds a line break or a NUL byte"},
        {"variable name equal to a marker",
         [](TaskLists& l) { task_env_append(l.triggered.first->def.environment)->name = "TRIGEV+!~*#$"; },
         "its variable number 1 (its name) equals"},
        {"variable value with CR LF",
         [](TaskLists& l) { task_env_append(l.scheduled.first->def.environment)->value = "x\r\ny"; },
         "its variable number 1 (its value) holds a line break"},
        {"next run equal to the header", [](TaskLists& l) { l.scheduled.first->next_run = "INIVER+!~*#$"; },
         "its next run equals"},
        {"name too long", [](TaskLists& l) { l.scheduled.first->def.name = std::string(392, 'n'); },
         "its name is longer than 391 bytes"},
        {"password too long", [](TaskLists& l) { l.scheduled.first->def.password = std::string(392, 'p'); },
         "its password is longer than 391 bytes"},
        {"output file too long", [](TaskLists& l) { l.triggered.first->def.output_file = std::string(394, 'o'); },
         "its output file is longer than 393 bytes"},
    };
    for (const Case& c : cases) {
        TaskLists lists;
        task_sched_new(lists)->def.name = "job";
        task_trig_new(lists)->def.name = "watch";
        // Checked before spoiling, so the refusal below can only come from the one change. It also
        // shows that the error text may be left out.
        EXPECT_EQ(store_check_lists(lists, nullptr), 0);
        c.spoil(lists);
        std::string error;
        EXPECT_EQ(store_check_lists(lists, &error), 1) << c.what;
        // A part of the message is enough, so most cases leave out the task's name and the end of
        // the sentence.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find(std::string(392, 'p')), std::string::npos);  // a password is never shown
    }
    // At the widths' limits everything is written.
    TaskLists lists;
    // The same fields as in the refused cases, each one byte shorter: 391 against 392, and 393
    // against 394 for the output file.
    ScheduledTask* t = task_sched_new(lists);
    t->def.name = std::string(391, 'n');
    t->def.output_file = std::string(393, 'o');
    t->def.password = std::string(391, 'p');
    EXPECT_EQ(store_check_lists(lists, nullptr), 0);
}
