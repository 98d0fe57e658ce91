#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/temp_dir.h"

using namespace engine;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Pair {
    std::string in, out;
};

}  // namespace

TEST(Paths, NormalizeLocal) {
    const Pair cases[] = {
        {"/x//y/", "/x/y"},
        {"/", "/"},
        {"//", "/"},
        {"\\", "/"},
        {"\\\\server//share\\", "/server/share"},
        {" \\x", "/x"},   // spaces before the first separator belong to the run
        {"\\ x", "/ x"},  // a space after it stays
        {" x", " x"},     // leading spaces without a separator are part of the name
        {"sub\\dir\\f.txt", "sub/dir/f.txt"},
        {"a//b/", "a/b"},
        {"C:\\w", "C:/w"},  // no drive letters: just a relative name
        {"", ""},
        {"/caf\xc3\xa9/\xff", "/caf\xc3\xa9/\xff"},
    };
    for (const Pair& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(path_normalize_local(p), c.out) << c.in;
    }
}

TEST(Paths, NormalizeRemote) {
    const Pair cases[] = {
        {"a\\b", "/a/b"}, {"//", "/"}, {"", ""}, {"/", "/"}, {"dir/", "/dir"}, {" /x//y\\\\z/", "/x/y/z"},
    };
    for (const Pair& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(path_normalize_remote(p), c.out) << c.in;
    }
}

TEST(Paths, RemoveDotDot) {
    const Pair cases[] = {
        {"/a/b/../c", "/a/c"}, {"a/../b", "b"},       {"/a/b/../../..", "/"},   {"/..", "/"},
        {"../x", "../x"},      {"a/../../x", "../x"}, {"/a/./b/.", "/a/b"},     {"/a/b/..", "/a"},
        {"a/..", ""},          {"/a//b/", "/a/b"},    {"/a/..b/c", "/a/..b/c"},  // "..b" is a name
    };
    for (const Pair& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(path_remove_dotdot(p), c.out) << c.in;
    }
}

TEST(Paths, MakeLocalAndRemote) {
    struct Case {
        std::string name, current, out;
    };
    const Case local[] = {
        {"sub\\f.txt", "/w", "/w/sub/f.txt"},
        {"sub/f.txt", "/w/", "/w/sub/f.txt"},
        {"\\\\server\\share", "/w", "/server/share"},  // a backslash path is absolute
        {"/abs//f", "/w", "/abs/f"},
        {"", "/w", "/w"},
        {"f", "/", "/f"},
        {"../f", "/w", "/w/../f"},  // joined, not resolved
    };
    for (const Case& c : local) {
        std::string n = c.name;
        EXPECT_EQ(path_make_local(n, c.current), 0);
        EXPECT_EQ(n, c.out) << c.name;
    }
    const Case remote[] = {
        {"f.txt", "/home/u", "/home/u/f.txt"},
        {"/etc//x/", "/home/u", "/etc/x"},
        {"a\\b", "/", "/a/b"},
        {"f", "", "/f"},
    };
    for (const Case& c : remote) {
        std::string n = c.name;
        EXPECT_EQ(path_make_remote(n, c.current), 0);
        EXPECT_EQ(n, c.out) << c.name;
    }
}

// A name taken from the other side lands inside this side's current folder, whatever its leading separator; a
// ".." that climbs out of the folder is refused, one that stays inside it is resolved.
TEST(Paths, NameFromTheOtherSideStaysInside) {
    struct Case {
        bool local;                      // a local path from a remote name, else a remote path from a local one
        std::string name, current, out;  // out empty: refused
    };
    const Case cases[] = {
        {true, "/data/victim/x.txt", "/srv/in", "/srv/in/data/victim/x.txt"},
        {true, "\\el", "/srv/in", "/srv/in/el"},
        {true, "a/../b.txt", "/srv/in", "/srv/in/b.txt"},
        {true, "x.txt", "/", "/x.txt"},
        {true, "/", "/srv/in", "/srv/in"},
        {true, "../x.txt", "/srv/in", ""},
        {true, "/../../etc/passwd", "/srv/in", ""},
        {true, "a\\..\\..\\x", "/srv/in", ""},  // written by the user: the backslashes are separators
        {false, "/home/ann/out/a.csv", "/up", "/up/home/ann/out/a.csv"},
        {false, "a.csv", "/", "/a.csv"},
        {false, "x/../y", "/up", "/up/y"},
        {false, "/../secret", "/up", ""},
    };
    for (const Case& c : cases) {
        std::string n = c.name, error;
        const int r =
            c.local ? path_make_local_inside(n, c.current, &error) : path_make_remote_inside(n, c.current, &error);
        EXPECT_EQ(r, c.out.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(n, c.out.empty() ? c.name : c.out) << c.name;
        if (c.out.empty()) {
            const std::string side = c.local ? "local" : "remote";
            EXPECT_EQ(error,
                      "The name " + c.name + " gives a " + side + " path outside the " + side + " folder " + c.current);
        }
    }
}

// A local name goes to a server as one name only where a server that splits at '\' would keep it inside the
// folder too; it is joined as it is.
TEST(Paths, LocalNamesGivenToAServer) {
    struct Case {
        std::string name;
        bool fits;
    };
    const Case names[] = {
        {"a.csv", true},    {"sub\\z.csv", true}, {"..\\..\\..\\home\\ann\\p.txt", false},
        {"a\\.\\b", false}, {"\\lead", false},    {"trail\\", false},
        {"a\\\\b", false},  {"a\rDELE x", false}, {"..", false},
    };
    for (const Case& c : names) EXPECT_EQ(path_local_name_fits_remote(c.name), c.fits) << c.name;
    struct Join {
        std::string folder, name, out;  // out empty: refused, the target left as it was
    };
    const Join joins[] = {{"/up", "sub\\z.csv", "/up/sub\\z.csv"}, {"/", "f", "/f"}, {"/up", "..\\x", ""}};
    for (const Join& j : joins) {
        std::string out = "as it was", error;
        EXPECT_EQ(path_append_remote_component(out, j.folder, j.name, &error), j.out.empty() ? 1 : 0) << j.name;
        EXPECT_EQ(out, j.out.empty() ? "as it was" : j.out) << j.name;
        EXPECT_EQ(error.find("cannot be given to a server") != std::string::npos, j.out.empty()) << j.name;
    }
}

// The one join of remote paths, for every caller (script commands, the shell, transfers, listings).
TEST(Paths, RemoteJoinTable) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"f", "/a", "/a/f"},
        {"f", "/a/", "/a/f"},
        {"f", "/", "/f"},
        {"f", "//a//", "/a/f"},
        {"f", "", "/f"},  // no folder yet: the root
        {"/x//y/", "/a", "/x/y"},
        {"", "/a", "/a"},
        {"", "/", "/"},
        {"", "", "/"},
        {"//", "/a", "/"},
        {"sub/", "/a", "/a/sub"},
        {"a//b", "/", "/a/b"},
        {"a\\b", "/a", "/a/a/b"},
        {"\\x", "/a", "/a/x"},  // only '/' makes a remote name absolute
        {" /x", "/a", "/a/ /x"},
        {" f", "/a", "/a/ f"},  // spaces are part of names
        {"f ", "/a", "/a/f "},
        {"../f", "/a", "/a/../f"},  // joined, not resolved
        {"./f", "/a", "/a/./f"},
        {"f", "\\a", "/a/f"},
        // A server whose folder is no '/' path keeps its own form.
        {"f", "C:/data", "C:/data/f"},
        {"f", "C:\\data\\", "C:/data/f"},
        {"f", "data", "data/f"},
        {"f", "DISK$U:[DIR]", "DISK$U:[DIR]/f"},
        {"", "C:/data", "C:/data"},
        {"/f", "C:/data", "/f"},
    };
    for (const auto& [name, folder, want] : cases) {
        std::string joined = name;
        path_join_remote(joined, folder);
        EXPECT_EQ(joined, want) << '"' << name << "\" in \"" << folder << '"';
        std::string made = name;
        EXPECT_EQ(path_make_remote(made, folder), 0);
        EXPECT_EQ(made, want) << '"' << name << "\" in \"" << folder << '"';
    }
}

TEST(Paths, OverlongResultsAreRefused) {
    std::string folder = "/" + std::string(4000, 'f');
    std::string name(200, 'n');
    std::string error;
    std::string n = name;
    EXPECT_EQ(path_make_local(n, folder, &error), 1);
    EXPECT_EQ(n, name);  // unchanged, not cut
    EXPECT_NE(error.find("too long"), std::string::npos);
    error.clear();
    EXPECT_EQ(path_make_remote(n, folder, &error), 1);
    EXPECT_EQ(n, name);
    EXPECT_FALSE(error.empty());
    std::string out = "old";
    EXPECT_EQ(path_append_component(out, folder, name, &error), 1);
    EXPECT_EQ(out, "old");
    EXPECT_EQ(path_create_dirs(folder + "/" + name, &error), 1);

    // Exactly at the limit is fine.
    std::string at_limit = name;
    EXPECT_EQ(path_make_local(at_limit, "/" + std::string(PATH_CAPACITY - name.size() - 2, 'g')), 0);
    EXPECT_EQ(at_limit.size(), PATH_CAPACITY);
}

TEST(Paths, LastComponentAndRelative) {
    std::string p = "/a/b/c.txt";
    path_local_name(p);
    EXPECT_EQ(p, "c.txt");
    p = "plain";
    path_remote_name(p);
    EXPECT_EQ(p, "plain");
    p = "dir\\name";  // a backslash is part of a name
    path_local_name(p);
    EXPECT_EQ(p, "dir\\name");

    struct Case {
        std::string full, root, out;
        int rc;
    };
    const Case cases[] = {
        {"/a/b/x", "/a", "b/x", 0},
        {"/a", "/a", "", 0},
        {"/ab/x", "/a", "x", 1},  // /a is no folder above /ab
        {"/a/b", "/", "a/b", 0},
        {"/a/b", "", "a/b", 0},
        {"/q/b", "/a", "b", 1},
        {"/a", "/a/b/c", "a", 1},
        {"noslash", "/zzzzzzzzzz", "noslash", 1},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(path_relative_to(c.full, c.root, out), c.rc) << c.full << " " << c.root;
        EXPECT_EQ(out, c.out) << c.full << " " << c.root;
    }
}

TEST(Paths, Compare) {
    struct Case {
        std::string a, b;
        int r;
    };
    const Case cases[] = {
        {"a-b", "a/b", -1},                      // '-' is below '/'
        {"a/b", "a0", -1},  {"a\\b", "a/b", 0},  // separators are equal
        {"a\\b", "a-b", 1},                      // '\' compares as '/'
        {"ab", "abc", -1},  {"abc", "ab", 1},
        {"", "", 0},        {"\xc3\xa9", "z", -1},  // bytes above 127 sort before ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_compare(c.a, c.b), c.r) << c.a << " vs " << c.b;
        EXPECT_EQ(path_compare(c.b, c.a), -c.r) << c.b << " vs " << c.a;
    }
}

TEST(Paths, SafeComponentsAndContainment) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        bool safe;
    };
    const Case names[] = {
        {"file.txt", true}, {"..hidden", true}, {"caf\xc3\xa9", true}, {" ", true},          {"", false},
        {".", false},       {"..", false},      {"a/b", false},        {"/", false},         {"../x", false},
        {"a\0b"s, false},   {"a\\b", false},    {"..\\evil", false},   {"a\x1b[2Jb", false}, {"a\rb", false},
        {"a\nb", false},    {"a\tb", false},    {"a\x7f", false},
    };
    for (const Case& c : names) EXPECT_EQ(path_is_safe_component(c.name), c.safe) << c.name;

    struct Within {
        std::string root, path;
        bool inside;
    };
    const Within within[] = {
        {"/dl", "/dl/a", true},
        {"/dl", "/dl", true},
        {"/dl/", "/dl/a/b", true},
        {"/dl", "/dlx/a", false},
        {"/dl", "/dl/../etc/passwd", false},
        {"/dl", "/dl/a/../../dl/b", true},
        {"/dl", "/dl/a\\..\\..\\x", true},  // one odd name inside /dl, not a way out
        {"/", "/anything", true},
        {"/dl", "relative", false},
        {"/dl", "", false},
    };
    for (const Within& w : within) EXPECT_EQ(path_is_within(w.root, w.path), w.inside) << w.root << " " << w.path;

    std::string out;
    std::string error;
    EXPECT_EQ(path_append_component(out, "/dl", "a\\b"), 0);
    EXPECT_EQ(out, "/dl/a\\b");
    EXPECT_EQ(path_append_component(out, "/", "x"), 0);
    EXPECT_EQ(out, "/x");
    EXPECT_EQ(path_append_component(out, "/dl", "..", &error), 1);
    EXPECT_EQ(out, "/x");
    EXPECT_NE(error.find("Unsafe name"), std::string::npos);
}

TEST(Paths, CreateDirsAndIsDir) {
    TempDir dir;
    std::string deep = dir.path() + "\\one//two\\three";
    EXPECT_EQ(path_create_dirs(deep), 0);
    EXPECT_EQ(path_is_dir(dir / "one/two/three"), 1);
    EXPECT_EQ(path_create_dirs(deep), 0);  // all there already
    EXPECT_EQ(path_create_dirs(""), 0);

    write_file(dir / "file", "x");
    EXPECT_EQ(path_is_dir(dir / "file"), 0);
    EXPECT_EQ(path_is_dir(dir / "missing"), -1);
    std::string error;
    EXPECT_EQ(path_create_dirs(dir / "file", &error), 1);  // a file there is no folder
    EXPECT_EQ(error, "Not a directory");
    EXPECT_EQ(path_create_dirs(dir / "file/below", &error), 1);
    EXPECT_EQ(error, "Not a directory");

    if (::geteuid() != 0) {
        ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0500), 0);
        error.clear();
        EXPECT_EQ(path_create_dirs(dir / "locked/new/deeper", &error), 1);
        EXPECT_NE(error.find("Permission denied"), std::string::npos);
    }
}
