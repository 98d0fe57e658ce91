// Unpacking tar archives made by GNU tar (gnu, ustar and pax formats, plain and gzip-compressed) and
// by Python; members above 2 GiB; damaged archives; hostile names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive_fixtures.h"

using namespace engine;
using namespace archive_test;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Under docs/ the two names make a member path of 5 + 90 + 1 + 94 = 190 bytes, too long for the
// 100-byte name field of a tar header. It still fits ustar, which can split it at the slash before
// the file name: 95 bytes of prefix and 94 of name. The gnu and pax formats carry it in an extra
// record.
const std::string LONG_DIR(90, 'd');
const std::string LONG_FILE = std::string(90, 'f') + ".txt";

// A source tree with a long path, a non-ASCII name, an empty file, an empty folder and two links.
void make_tree(const std::string& root) {
    // A failed ASSERT here only leaves make_tree; the calling test goes on. The touch comes last
    // because a later write to a.txt would replace its time.
    ASSERT_EQ(sh("cd '" + root + "' && mkdir -p src/docs/emptydir 'src/docs/" + LONG_DIR +
                 "' && printf a > src/docs/a.txt && : > src/docs/empty.txt && printf long > 'src/docs/" + LONG_DIR +
                 "/" + LONG_FILE +
                 "' && printf u > 'src/docs/ünï.txt' && ln -s a.txt src/docs/link && "
                 "ln src/docs/a.txt src/docs/hard && touch -d '2020-01-02 03:04:05' src/docs/a.txt"),
              0);
}

// In the order walk gives: each folder's names sorted by bytes, so "empty.txt" comes before
// "emptydir" ('.' is below 'd') and the non-ASCII name last. Neither link is listed.
const std::vector<std::string> EXPECTED = {
    "docs/",           "docs/a.txt=a",   "docs/" + LONG_DIR + "/", "docs/" + LONG_DIR + "/" + LONG_FILE + "=long",
    "docs/empty.txt=", "docs/emptydir/", "docs/ünï.txt=u"};

TEST(TarExtract, GnuUstarAndPaxArchivesPlainAndCompressed) {
    TempDir dir;
    make_tree(dir.path());
    struct Case {
        const char* archive;
        const char* options;
    } cases[] = {
        {"gnu.tar", "--format=gnu"},       {"ustar.tar", "--format=ustar"}, {"pax.tar", "--format=pax"},
        {"gnu.tar.gz", "--format=gnu -z"}, {"pax.tgz", "--format=pax -z"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sh("cd '" + dir.path() + "' && tar --sort=name " + c.options + " -cf " + c.archive + " -C src docs"),
                  0)
            << c.archive;
        const std::string into = dir / (std::string("out-") + c.archive);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        Notes notes;
        EXPECT_EQ(zip_extract_any(c.archive, dir.path(), into, notes.sink()), 0) << c.archive << "\n" << notes.all();
        EXPECT_EQ(tree(into), EXPECTED) << c.archive;
        // Compared with the source file's own time, so the time zone that touch used does not
        // matter. A file left with the time of its unpacking would differ, as the source is dated
        // 2020.
        EXPECT_EQ(mtime_of(into + "/docs/a.txt"), mtime_of(dir / "src/docs/a.txt")) << c.archive;
        // Links are not unpacked; the hard link's file is (it came first).
        EXPECT_TRUE(notes.said("docs/link") && notes.said("docs/hard")) << notes.all();
    }
}

TEST(TarExtract, AMemberAbove2GiB) {
    TempDir dir;
    const std::string big = dir / "big.bin";
    // 2,147,484,648 bytes, which is 1,001 more than a signed 32-bit number can hold.
    const long long size = (2LL << 30) + 1000;
    write_file(big, "head");
    // Growing the file this way leaves a hole of zeros, so the fixture needs little disk and
    // compresses well.
    ASSERT_EQ(truncate(big.c_str(), size), 0);
    // The last four bytes become "tail". The original is removed after packing, so the big.bin
    // checked below can only come from the archive.
    ASSERT_EQ(sh("printf tail | dd of='" + big + "' bs=1 seek=" + std::to_string(size - 4) +
                 " conv=notrunc status=none && cd '" + dir.path() + "' && tar -czf big.tar.gz big.bin && rm big.bin"),
              0);
    Notes notes;
    ASSERT_EQ(zip_extract_any("big.tar.gz", dir.path(), dir.path(), notes.sink()), 0) << notes.all();
    struct stat st {};
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // Looks at both ends only, without loading 2 GiB into memory; "tail" in its place shows that
    // the offsets past 2 GiB held.
    EXPECT_EQ(sh("test \"$(head -c 4 '" + big + "')$(tail -c 4 '" + big + "')\" = headtail"), 0);
}

// A header block of our own: name, size field (12 bytes as given), regular file, valid checksum.
std::string header(const std::string& name, const std::string& size_field) {
    std::string block(512, '\0');
    // Replaces exactly as many bytes as the text has, so the block stays at 512 bytes and shorter
    // fields keep their closing zeros.
    auto put = [&block](size_t at, const std::string& text) { block.replace(at, text.size(), text); };
    put(0, name);
    put(100, "0000644");
    // Either eleven octal digits and a NUL (20000001000 is 2,147,484,160), or a first byte of 0x80
    // followed by a big-endian binary number (ending in 80 00 00 01, it is 2,147,483,649).
    put(124, size_field);
    put(136, "14000000000");
    block[156] = '0';
    // The length is given because the text holds a NUL. The literal is split because "\000" in one
    // piece would be read as a single octal escape.
    put(257, std::string("ustar\0"
                         "00",
                         8));
    // The checksum is defined as the sum of the block with its own field filled with eight spaces,
    // so they must be there before the adding.
    put(148, "        ");
    unsigned sum = 0;
    // Unsigned, as the 0x80 bytes of a base-256 size would otherwise count as negative where char
    // is signed.
    for (unsigned char c : block) sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    // Six digits and a NUL; the eighth byte keeps its space from above. Six digits are enough,
    // since 512 * 255 is 377000 in octal.
    put(148, std::string(text, 6) + '\0');
    return block;
}

TEST(TarExtract, DamagedArchivesFailWithTheirCodeAndLeaveNoPartialFile) {
    TempDir dir;
    // The layout the cuts below rely on: one.txt has its header at 0 and data at 512, two.bin its
    // header at 1024 and data at 1536. The 100,000 bytes of two.bin are padded to 196 blocks, or
    // 100,352 bytes.
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && mkdir src && printf one > src/one.txt && head -c 100000 /dev/urandom > src/two.bin && "
                 "tar --format=gnu -cf good.tar -C src one.txt two.bin && rm -r src"),
              0);
    const std::string good = read_file(dir / "good.tar");
    struct Case {
        const char* name;
        std::string data;
        int code;
        std::vector<std::string> files;  // what must be there afterwards
    } cases[] = {
        // Cut inside the second member's data.
        {"cut.tar", good.substr(0, 1024 + 512 + 50000), TAR_ERR_TRUNCATED, {"one.txt"}},
        // Both members whole, but no end blocks.
        {"noend.tar", good.substr(0, 1024 + 512 + 100352), TAR_ERR_TRUNCATED, {"one.txt", "two.bin"}},
        // A header that fails its checksum.
        {"sum.tar",
         [&] {
             std::string d = good;
             // Byte 10 lies in the name field, behind the NUL that ends "one.txt": the name reads
             // the same and only the sum is off by one.
             d[10] ^= 1;
             return d;
         }(),
         TAR_ERR_BAD_HEADER,
         {}},
        // Sizes above 2 GiB, octal and base-256, announced but not there.
        {"octal.tar",
         header("huge.bin", std::string("20000001000") + '\0') + std::string(3 * 512, 'x'),
         TAR_ERR_TRUNCATED,
         {}},
        {"base256.tar",
         header("huge.bin", std::string("\x80\0\0\0\0\0\0\0\x80\0\0\x01", 12)) + std::string(1024, 'x'),
         TAR_ERR_TRUNCATED,
         {}},
    };
    for (const Case& c : cases) {
        const std::string into = dir / (std::string("out-") + c.name);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        write_file(dir / c.name, c.data);
        Notes notes;
        EXPECT_EQ(zip_extract_any(c.name, dir.path(), into, notes.sink()), c.code) << c.name << "\n" << notes.all();
        std::vector<std::string> names;
        // Keeps the names only, as the content of two.bin is random.
        for (const std::string& entry : tree(into)) names.push_back(entry.substr(0, entry.find('=')));
        EXPECT_EQ(names, c.files) << c.name;
    }
    // A damaged gzip trailer of a .tar.gz is reported although its members came out whole.
    ASSERT_EQ(sh("cd '" + dir.path() + "' && gzip -c good.tar > trailer.tar.gz"), 0);
    std::string gz = read_file(dir / "trailer.tar.gz");
    gz[gz.size() - 6] ^= 0x40;  // the CRC-32 of the trailer
    write_file(dir / "trailer.tar.gz", gz);
    Notes notes;
    // The tar data inside is complete, so only the check of the gzip trailer can give this code.
    // The folder is the one made for cut.tar.
    EXPECT_EQ(zip_extract_any("trailer.tar.gz", dir.path(), dir / "out-cut.tar", notes.sink()), TAR_ERR_READ)
        << notes.all();
}

TEST(TarExtract, NothingIsWrittenOutsideTheDestination) {
    TempDir dir;
    const std::string dest = dir / "dest", outside = dir / "outside";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/linkdir").c_str()), 0);
    // Names that climb out, are absolute, carry a drive letter or pass through the symlink, with a
    // plain one among them. The last file name would resolve inside the destination, but its ".."
    // still has to be reported.
    py(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for name in ['../evil1', '/tmp/evil2', 'a/../../evil3', 'C:\\evil4', 'linkdir/evil5', 'ok.txt', 'sub/../ok2.txt']:
        data = b'x'
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    link = tarfile.TarInfo('evil-link')
    link.type = tarfile.SYMTYPE
    link.linkname = '/etc/passwd'
    t.addfile(link)
)",
       {dest + "/evil.tar"});
    Notes notes;
    // A refused name sets the result but does not end the run: ok.txt comes after five of them and
    // must still be unpacked.
    EXPECT_EQ(zip_extract_any("evil.tar", dest, dest, notes.sink()), TAR_ERR_UNSAFE_NAME) << notes.all();
    EXPECT_TRUE(tree(outside).empty());
    EXPECT_FALSE(file_exists("/tmp/evil2"));
    EXPECT_EQ(read_file(dest + "/ok.txt"), "x");
    EXPECT_FALSE(file_exists(dest + "/evil-link"));
    // The 2 are the lines "dest/" and "outside/". A file that landed beside them, as ../evil1
    // would, makes the count too large.
    EXPECT_EQ(tree(dir.path()).size(), tree(dest).size() + 2);
    for (const char* name : {"evil1", "evil2", "evil3", "evil4", "evil5", "ok2", "evil-link"})
        EXPECT_TRUE(notes.said(name)) << name << "\n" << notes.all();
}

TEST(TarExtract, SparseMembersAreReportedNotMisread) {
    TempDir dir;
    // The file is one byte, a hole up to 10 MiB and one more byte. With -S tar stores the two
    // pieces and a map of where they belong, so plain copying of the stored data would give a
    // wrong file.
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && printf x > holes && truncate -s 10M holes && printf y >> holes && printf plain > plain.txt && "
                 "tar --format=gnu -S -cf sparse.tar holes plain.txt && tar --format=pax -S -cf psparse.tar holes "
                 "plain.txt && rm holes plain.txt"),
              0);
    for (const char* archive : {"sparse.tar", "psparse.tar"}) {
        const std::string into = dir / (std::string("out-") + archive);
        ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
        Notes notes;
        EXPECT_EQ(zip_extract_any(archive, dir.path(), into, notes.sink()), TAR_ERR_UNSUPPORTED) << notes.all();
        // The plain file follows the sparse one, so it comes out right only if the stored data of
        // the refused member is skipped exactly.
        EXPECT_EQ(tree(into), std::vector<std::string>{"plain.txt=plain"}) << archive;
    }
}

TEST(Gunzip, OneOrTwoMembersBecomeTheFileWithoutItsExtension) {
    TempDir dir;
    // A gzip file may be several members in a row. Stopping after the first would give just "first
    // ". Packed from a pipe, they hold no file name, so the output's name has to come from the
    // archive's.
    ASSERT_EQ(sh("cd '" + dir.path() +
                 "' && printf 'first ' | gzip -c > notes.txt.gz && printf second | gzip -c >> notes.txt.gz"),
              0);
    Notes notes;
    EXPECT_EQ(zip_extract_any("notes.txt.gz", dir.path(), dir.path(), notes.sink()), 0) << notes.all();
    EXPECT_EQ(read_file(dir / "notes.txt"), "first second");
}

TEST(Gunzip, DamagedStreamsFailAndLeaveNoOutput) {
    TempDir dir;
    ASSERT_EQ(sh("cd '" + dir.path() + "' && seq 1 50000 | gzip -c > good.gz"), 0);
    const std::string good = read_file(dir / "good.gz");
    std::string trailer = good;
    trailer[trailer.size() - 8] ^= 0x01;  // the CRC-32
    struct Case {
        const char* name;
        // Three ways to fail: all data present but the wrong checksum, data that ends halfway, and
        // no gzip header at all.
        std::string data;
    } cases[] = {{"trailer.gz", trailer}, {"cut.gz", good.substr(0, good.size() / 2)}, {"plain.gz", "not gzip"}};
    for (const Case& c : cases) {
        write_file(dir / c.name, c.data);
        Notes notes;
        // Output goes to the folder of the archives, so the count at the end would show anything
        // left behind.
        EXPECT_EQ(zip_extract_any(c.name, dir.path(), dir.path(), notes.sink()), GUNZIP_ERR_READ) << c.name;
        EXPECT_FALSE(notes.lines.empty());
    }
    EXPECT_EQ(tree(dir.path()).size(), 4u);  // the four archives, no output and no temporary file
}

}  // namespace
