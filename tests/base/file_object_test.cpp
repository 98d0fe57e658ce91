/*
 * Checks FileObject, a file handle driven through free functions: file_init gives it a path,
 * file_open a mode, then come reads, line reads, writes and seeks until file_close. Failures come
 * back as -1, and the tests read the cause of a refused open from last_error. They cover who may
 * hold a file at the same time, which kinds of file are refused, how line reads through a
 * read-ahead keep the position right, and how a file that outgrows rollover_limit is cut to its
 * newest bytes behind a header line.
 */
#include "base/file_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "support/stuck_fifo.h"
#include "support/temp_dir.h"

using namespace engine;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Reads every line of a file with a buffer of n bytes: (text, result) pairs up to and with the 0.
std::vector<std::pair<std::string, std::int64_t>> read_lines(const std::string& path, std::size_t n) {
    FileObject f;
    file_init(f, path);
    EXPECT_EQ(file_open(f, FILE_MODE_READ), 0);
    std::vector<char> buf(n);
    std::vector<std::pair<std::string, std::int64_t>> out;
    // The guard ends the loop should the reader keep giving lines without ever reaching the end.
    for (int guard = 0; guard < 100000; ++guard) {
        std::int64_t r = file_read_line(f, buf.data(), n);
        // The closing entry is kept too, 0 for the end of the file or -1, so that a failed read
        // cannot pass for the end.
        out.emplace_back(buf.data(), r);
        if (r <= 0) break;
    }
    return out;
}

using Lines = std::vector<std::pair<std::string, std::int64_t>>;

}  // namespace

TEST(FileObject, OpenModes) {
    TempDir dir;
    FileObject f;
    std::string path = dir / "a.txt";
    file_init(f, path);
    EXPECT_EQ(file_open(f, FILE_MODE_READ), -1);  // missing
    EXPECT_EQ(f.last_error, ENOENT);
    EXPECT_EQ(file_open(f, 0), -1);
    EXPECT_EQ(file_open(f, 6), -1);

    ASSERT_EQ(file_open(f, FILE_MODE_APPEND), 0);  // created
    EXPECT_EQ(f.append, 1);
    EXPECT_EQ(file_write(f, "one", 3), 3);
    ASSERT_EQ(file_open(f, FILE_MODE_APPEND_WRITE_THROUGH), 0);  // reopens at the end
    EXPECT_EQ(file_write(f, "two", 3), 3);
    file_close(f);
    EXPECT_EQ(read_file(path), "onetwo");

    ASSERT_EQ(file_open(f, FILE_MODE_WRITE), 0);  // emptied
    EXPECT_EQ(f.append, 0);
    EXPECT_EQ(file_size(f), 0);
    EXPECT_EQ(file_write(f, "x", 1), 1);
    // The object still has the file open as its only writer, so file_open must let go of it before
    // taking it again. This mode empties the file as well, which is why x is gone.
    ASSERT_EQ(file_open(f, FILE_MODE_WRITE_THROUGH), 0);
    EXPECT_EQ(file_write(f, "yz", 2), 2);
    file_close(f);
    EXPECT_EQ(read_file(path), "yz");

    ASSERT_EQ(file_open(f, FILE_MODE_READ), 0);
    char buf[8] = {};
    EXPECT_EQ(file_read(f, buf, sizeof buf), 2);
    // 0 is the end of the file, told apart from the -1 of an error.
    EXPECT_EQ(file_read(f, buf, sizeof buf), 0);
    EXPECT_EQ(file_write(f, "no", 2), -1);  // read only
    EXPECT_EQ(file_read(f, nullptr, 1), -1);

    FileObject blank;
    file_init_blank(blank);
    // Without a path there is nothing to open.
    EXPECT_EQ(file_open(blank, FILE_MODE_WRITE), -1);
}

TEST(FileObject, MoveHandsTheOpenFileOver) {
    TempDir dir;
    FileObject a;
    file_init(a, dir / "m.txt");
    ASSERT_EQ(file_open(a, FILE_MODE_WRITE), 0);
    FileObject b = std::move(a);
    // The moved-from object counts as closed: the open file has one owner, now b.
    EXPECT_EQ(file_write(a, "x", 1), -1);
    // The result counts the added CR LF: 5 + 2.
    EXPECT_EQ(file_write_line(b, "moved"), 7);
    FileObject c;
    file_init(c, dir / "other.txt");
    ASSERT_EQ(file_open(c, FILE_MODE_WRITE), 0);
    c = std::move(b);  // closes other.txt, takes m.txt
    EXPECT_EQ(file_write_line(c, "again"), 7);
    // A writer holds its file alone, so c must close before a can open the same file for reading.
    file_close(c);
    EXPECT_EQ(read_file(dir / "m.txt"), "moved\r\nagain\r\n");
    file_init(a, dir / "m.txt");  // a moved-from object can be used again
    ASSERT_EQ(file_open(a, FILE_MODE_READ), 0);
    char line[16];
    EXPECT_EQ(file_read_line(a, line, sizeof line), 7);
}

TEST(FileObject, OverlongPathIsRefusedNotCut) {
    TempDir dir;
    // The two names come to 4200 characters, past Linux's limit of 4096 for a path. A path cut to
    // fit would name another file, hence the check that f.path is whole.
    std::string path = dir.path() + "/" + std::string(4000, 'n') + "/" + std::string(200, 'm');
    FileObject f;
    file_init(f, path);
    EXPECT_EQ(f.path, path);
    EXPECT_EQ(file_open(f, FILE_MODE_WRITE), -1);
    EXPECT_EQ(f.last_error, ENAMETOOLONG);
}

TEST(FileObject, AFolderIsRefusedInEveryMode) {
    TempDir dir;
    FileObject f;
    file_init(f, dir.path());
    // Linux lets a folder be opened for reading, so the read mode needs a check of its own to
    // answer EISDIR as the writing modes do.
    for (int mode : {FILE_MODE_READ, FILE_MODE_WRITE, FILE_MODE_APPEND}) {
        EXPECT_EQ(file_open(f, mode), -1) << mode;
        EXPECT_EQ(f.last_error, EISDIR) << mode;
    }
}

// Reading takes regular files only: a FIFO nobody writes to is refused at once instead of waited on, a device that
// never ends is refused too.
TEST(FileObject, ReadingRefusesFifosAndDevices) {
    TempDir dir;
    testsupport::StuckFifo fifo(dir / "fifo");
    // A plain open of a FIFO for reading blocks until a writer comes, and a plain open of
    // /dev/zero succeeds, so neither refusal comes from the system by itself.
    for (const std::string& path : {fifo.path(), std::string("/dev/zero")}) {
        FileObject f;
        file_init(f, path);
        EXPECT_EQ(file_open(f, FILE_MODE_READ), -1) << path;
        EXPECT_EQ(f.last_error, EINVAL) << path;
    }
    EXPECT_FALSE(fifo.released()) << "the open waited for a writer";
    FileObject regular;
    file_init(regular, dir / "plain");
    write_file(dir / "plain", "x");
    ASSERT_EQ(file_open(regular, FILE_MODE_READ), 0);
    char c;
    EXPECT_EQ(file_read(regular, &c, 1), 1) << "the descriptor is back in blocking mode and reads";
}

TEST(FileObject, ClosedFileRefusesEverything) {
    FileObject f;
    file_init(f, "/nonexistent/x");
    char buf[16];
    EXPECT_EQ(file_read(f, buf, sizeof buf), -1);
    EXPECT_EQ(file_write(f, "a", 1), -1);
    EXPECT_EQ(file_write_line(f, "a"), -1);
    // -1 and not 0, or a caller's read loop would take a closed file for an empty one.
    EXPECT_EQ(file_read_line(f, buf, sizeof buf), -1);
    EXPECT_EQ(file_seek64(f, 0, FILE_BEGIN), -1);
    EXPECT_EQ(file_size(f), -1);
    EXPECT_EQ(file_bytes_left(f), -1);
}

// Appenders share the file (each line one write at its end: runs that log into one file at once lose nothing), and
// so do readers; a writer that empties the file is alone.
TEST(FileObject, AppendersShareWritersAreAlone) {
    TempDir dir;
    std::string path = dir / "log.txt";
    FileObject a, b, w, r;
    for (FileObject* f : {&a, &b, &w, &r}) file_init(*f, path);
    ASSERT_EQ(file_open(a, FILE_MODE_APPEND), 0);
    ASSERT_EQ(file_open(b, FILE_MODE_APPEND), 0);
    ASSERT_EQ(file_write_line(a, "one"), 5);  // the line and its end in one write
    ASSERT_EQ(file_write_line(b, "two"), 5);
    // b has made the file longer since a last wrote: the line must go to the present end, not to
    // where a stopped.
    ASSERT_EQ(file_write_line(a, "three"), 7);
    EXPECT_EQ(file_open(w, FILE_MODE_WRITE), -1);  // must not empty the file others append to
    EXPECT_EQ(w.last_error, EBUSY);
    EXPECT_EQ(file_open(r, FILE_MODE_READ), 0);
    // The others have to let go before w can empty the file; w then shuts them out in turn.
    file_close(a);
    file_close(b);
    file_close(r);
    EXPECT_EQ(read_file(path), "one\r\ntwo\r\nthree\r\n");
    ASSERT_EQ(file_open(w, FILE_MODE_WRITE), 0);
    EXPECT_EQ(file_open(a, FILE_MODE_APPEND), -1);
    EXPECT_EQ(file_open(r, FILE_MODE_READ), -1);
    EXPECT_EQ(r.last_error, EBUSY);
}

// Writing (a log, a script's file) never goes through a link at the name, nor into anything but a regular file:
// another local user who can write the folder could point a link at any file.
TEST(FileObject, WritingRefusesLinksAndSpecialFiles) {
    TempDir dir;
    write_file(dir / "victim", "precious");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    testsupport::StuckFifo fifo(dir / "fifo");
    for (int mode : {FILE_MODE_WRITE, FILE_MODE_APPEND, FILE_MODE_WRITE_THROUGH, FILE_MODE_APPEND_WRITE_THROUGH}) {
        FileObject f;
        file_init(f, dir / "link");
        EXPECT_EQ(file_open(f, mode), -1) << mode;
        EXPECT_EQ(f.last_error, ELOOP) << mode;
        for (const std::string& special : {fifo.path(), std::string("/dev/null")}) {
            file_init(f, special);
            EXPECT_EQ(file_open(f, mode), -1) << mode << " " << special;
            EXPECT_EQ(f.last_error, EINVAL) << mode << " " << special;
        }
    }
    // Following the link would have emptied victim in the two modes that truncate, even without a
    // write.
    EXPECT_EQ(read_file(dir / "victim"), "precious");
}

TEST(FileObject, WriteLine) {
    TempDir dir;
    std::string path = dir / "w.txt";
    FileObject f;
    file_init(f, path);
    ASSERT_EQ(file_open(f, FILE_MODE_WRITE), 0);
    EXPECT_EQ(file_write_line(f, "plain"), 7);
    // A line that already ends in LF or CR gets nothing added: 10 characters and their own line
    // end make 11.
    EXPECT_EQ(file_write_line(f, "ends in lf\n"), 11);
    EXPECT_EQ(file_write_line(f, "ends in cr\r"), 11);
    // An empty line is just CR LF. In the file it follows the bare CR of the line before, hence
    // the CR CR LF expected below.
    EXPECT_EQ(file_write_line(f, ""), 2);
    // Bytes are counted, not characters: the last letter takes two, so 3 + 2 + 2 = 7.
    EXPECT_EQ(file_write_line(f, std::string("caf\xc3\xa9")), 7);
    EXPECT_EQ(file_write_line(f, static_cast<const char*>(nullptr)), -1);
    file_close(f);
    EXPECT_EQ(read_file(path), "plain\r\nends in lf\nends in cr\r\r\ncaf\xc3\xa9\r\n");
}

TEST(FileObject, LineReaderCases) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t n;
        Lines expected;
    };
    const Case cases[] = {
        {"cr lf then no end", "a\r\nb", 100, {{"a", 3}, {"b", 1}, {"", 0}}},
        {"lf cr is one end", "x\n\ry\n", 100, {{"x", 3}, {"y", 2}, {"", 0}}},
        {"lf lf is an empty line", "x\n\ny", 100, {{"x", 2}, {"", 1}, {"y", 1}, {"", 0}}},
        {"cr cr is an empty line", "x\r\r", 100, {{"x", 2}, {"", 1}, {"", 0}}},
        {"long line in small buffer", "0123456789\r\n", 5, {{"0123", 4}, {"4567", 4}, {"89", 4}, {"", 0}}},
        {"exact fit", "abcd\nef", 5, {{"abcd", 5}, {"ef", 2}, {"", 0}}},
        {"empty file", "", 10, {{"", 0}}},
        {"high bytes pass", "\xff\xfe\x80\n", 10, {{"\xff\xfe\x80", 4}, {"", 0}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "lines.txt";
        write_file(path, c.content);
        EXPECT_EQ(read_lines(path, c.n), c.expected);
    }
    FileObject f;
    file_init(f, dir / "lines.txt");
    ASSERT_EQ(file_open(f, FILE_MODE_READ), 0);
    char one[1];
    EXPECT_EQ(file_read_line(f, one, 1), -1);  // no room for a character: never taken for the end
    EXPECT_EQ(file_read_line(f, one, 0), -1);
}

TEST(FileObject, LineReaderAcrossTheBufferEdge) {
    TempDir dir;
    std::string path = dir / "edge.txt";
    // CR at byte 8191, LF at byte 8192: the pair is split by the 8 KB read.
    std::string first(8191, 'e');
    std::string longer(20000, 'L');
    write_file(path, first + "\r\n" + "next\n" + longer + "\r\nlast");
    // Room for the longest line, so that only the read-ahead could split one.
    Lines lines = read_lines(path, 30000);
    ASSERT_EQ(lines.size(), 5u);
    // 8191 + 2: the reader has to fetch the next block to see that the LF belongs to this CR.
    EXPECT_EQ(lines[0], std::make_pair(first, std::int64_t{8193}));
    EXPECT_EQ(lines[1], std::make_pair(std::string("next"), std::int64_t{5}));
    EXPECT_EQ(lines[2], std::make_pair(longer, std::int64_t{20002}));  // longer than the buffer, still one line
    EXPECT_EQ(lines[3], std::make_pair(std::string("last"), std::int64_t{4}));
    EXPECT_EQ(lines[4].second, 0);

    // A line that exactly fills the caller's buffer and one or two full read-aheads keeps its
    // line end: no empty line follows it.
    for (std::size_t length : {std::size_t{8192}, std::size_t{16384}}) {
        SCOPED_TRACE(length);
        std::string exact(length, 'x');
        write_file(path, exact + "\r\nb");
        // The text fills the caller's buffer, and the blocks read so far end just before the CR.
        // The reader must still go on to the line end: 8192 + 2 = 8194, then b. Stopping at the
        // full buffer would make the next call return an empty line.
        EXPECT_EQ(read_lines(path, length + 1),
                  (Lines{{exact, static_cast<std::int64_t>(length + 2)}, {"b", 1}, {"", 0}}));
    }
}

TEST(FileObject, SeekAccountsForReadAhead) {
    TempDir dir;
    std::string path = dir / "s.txt";
    write_file(path, "first\r\nsecond\r\nthird\r\n");
    FileObject f;
    file_init(f, path);
    ASSERT_EQ(file_open(f, FILE_MODE_READ), 0);
    char line[64];
    ASSERT_EQ(file_read_line(f, line, sizeof line), 7);
    // The file has 7 + 8 + 7 = 22 bytes. The read-ahead may have fetched them all, but the
    // position that counts is the caller's, so 15 are left.
    EXPECT_EQ(file_bytes_left(f), 15);
    EXPECT_EQ(file_seek64(f, 0, FILE_CURRENT), 7);
    ASSERT_EQ(file_read_line(f, line, sizeof line), 8);
    EXPECT_STREQ(line, "second");
    // Three back from 15 is 12, the d of "second". The read-ahead must follow the new position, or
    // the next read would go on with "third".
    EXPECT_EQ(file_seek64(f, -3, FILE_CURRENT), 12);
    ASSERT_EQ(file_read_line(f, line, sizeof line), 3);
    EXPECT_STREQ(line, "d");
    // 22 - 7 = 15, the start of "third".
    EXPECT_EQ(file_seek64(f, -7, FILE_END), 15);
    ASSERT_EQ(file_read_line(f, line, sizeof line), 7);
    EXPECT_STREQ(line, "third");
    EXPECT_EQ(file_seek64(f, 0, FILE_BEGIN), 0);
    EXPECT_EQ(file_bytes_left(f), 22);
    // 7 is not a known origin, and the seek is refused.
    EXPECT_EQ(file_seek64(f, 0, 7), -1);
}

TEST(FileObject, SizesAndSeeksPast4GB) {
    TempDir dir;
    std::string path = dir / "sparse.bin";
    const std::int64_t five_gb = std::int64_t{5} << 30;
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The file is one large hole: it has its size without taking up the disk space.
    ASSERT_EQ(::ftruncate(fd, five_gb), 0);
    ::close(fd);

    FileObject f;
    file_init(f, path);
    ASSERT_EQ(file_open(f, FILE_MODE_APPEND), 0);
    // The size needs more than 32 bits; cut to them, 5 GB would read as 1 GB.
    EXPECT_EQ(file_size(f), five_gb);
    // Opening for append puts the position at the end, so nothing is left to read.
    EXPECT_EQ(file_bytes_left(f), 0);
    EXPECT_EQ(file_seek64(f, 0, FILE_CURRENT), five_gb);
    const std::int64_t at = (std::int64_t{9} << 29);  // 4.5 GB
    EXPECT_EQ(file_seek64(f, at, FILE_BEGIN), at);
    EXPECT_EQ(file_bytes_left(f), five_gb - at);
    EXPECT_EQ(file_write(f, "Z", 1), 1);  // appending writes at the end, wherever the position was
    EXPECT_EQ(file_size(f), five_gb + 1);
    // The write left the position behind the Z, at five_gb + 1, so one back is the Z itself.
    EXPECT_EQ(file_seek64(f, -1, FILE_CURRENT), five_gb);
    char c = 0;
    // A file opened for append can be read through the same object.
    EXPECT_EQ(file_read(f, &c, 1), 1);
    EXPECT_EQ(c, 'Z');
}

TEST(FileObject, RollOverKeepsTheNewestBytes) {
    struct Case {
        std::int64_t limit;
        std::int64_t kept;
    };
    // Half the limit is kept, but at most 1024000 bytes: 1000 gives 500, 2048001 is odd and its
    // half rounds down to 1024000, and 3000000 would give 1500000 but meets the bound.
    const Case cases[] = {{1000, 500}, {2048001, 1024000}, {3000000, 1024000}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string path = dir / "roll.log";
        FileObject f;
        file_init(f, path);
        f.rollover_limit = c.limit;
        ASSERT_EQ(file_open(f, FILE_MODE_WRITE_THROUGH), 0);
        // Numbered bytes so that the kept tail can be checked exactly.
        std::string all;
        // Grows until it is past the limit, so part2 has at least one byte. For 1000 it stops
        // after "277," with 1002 bytes: part1 takes 1000 and part2 is the last "7,".
        for (std::int64_t i = 0; static_cast<std::int64_t>(all.size()) <= c.limit; ++i) all += std::to_string(i) + ",";
        std::string part1 = all.substr(0, static_cast<std::size_t>(c.limit));
        std::string part2 = all.substr(part1.size());
        ASSERT_EQ(file_write(f, part1.data(), part1.size()), static_cast<std::int64_t>(part1.size()));
        EXPECT_EQ(f.written, c.limit);  // not past the limit yet
        // The result counts the caller's bytes only; neither the header nor the cut shows in it.
        ASSERT_EQ(file_write(f, part2.data(), part2.size()), static_cast<std::int64_t>(part2.size()));
        std::string header = "Rolled file (rollover size was set to " + std::to_string(c.limit) + " bytes)\r\n";
        // The count starts anew from what the rolled file holds: for the limit of 1000, a header
        // of 51 bytes and 500 kept ones make 551.
        EXPECT_EQ(f.written, static_cast<std::int64_t>(header.size()) + c.kept);
        EXPECT_EQ(f.rollover_limit, c.limit);
        EXPECT_EQ(f.mode, FILE_MODE_WRITE_THROUGH);  // still write-through
        // The object stays open across the roll-over and goes on writing behind the kept bytes.
        ASSERT_EQ(file_write_line(f, "after"), 7);
        file_close(f);
        // The tail is taken from all of the data, part2 included: the bytes that set off the
        // roll-over are among those kept.
        std::string expect = header + all.substr(all.size() - static_cast<std::size_t>(c.kept)) + "after\r\n";
        EXPECT_EQ(read_file(path), expect);
    }
}

TEST(FileObject, RollOverCountsAnExistingFileInAppendMode) {
    TempDir dir;
    std::string path = dir / "app.log";
    write_file(path, std::string(900, 'o'));
    FileObject f;
    file_init(f, path);
    f.rollover_limit = 1000;
    ASSERT_EQ(file_open(f, FILE_MODE_APPEND), 0);
    // Starting from 0 instead would let the file reach 1900 bytes before its first roll-over.
    EXPECT_EQ(f.written, 900);
    // 900 + 101 is one past the limit. Half of 1000 is kept: the 101 new bytes and the newest 399
    // of the old ones.
    ASSERT_EQ(file_write(f, std::string(101, 'n').c_str(), 101), 101);
    file_close(f);
    EXPECT_EQ(read_file(path),
              "Rolled file (rollover size was set to 1000 bytes)\r\n" + std::string(399, 'o') + std::string(101, 'n'));

    // file_set_rollover on an open file counts its present size.
    ASSERT_EQ(file_open(f, FILE_MODE_APPEND), 0);
    ASSERT_EQ(file_set_rollover(f, 600), 0);
    // The file now holds the header and the tail, 51 + 500 = 551 bytes, still below the new limit
    // of 600.
    EXPECT_EQ(f.written, file_size(f));
}
