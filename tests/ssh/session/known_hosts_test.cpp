// The known_hosts file: OpenSSH's format read and written, checked with ssh-keygen.
#include "ssh/session/ssh_known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "peers/ssh_servers.h"
#include "ssh/base/ssh_util.h"
#include "ssh/session/ssh_session.h"
#include "support/linked_folder.h"
#include "support/temp_dir.h"

namespace {

using namespace ssh;

// Checks host key lookup and recording with real keys, using ssh-keygen as the independent judge
// of fingerprints, names and hashed entries. make_key yields a Key with two forms of one public
// key: the text that goes into a known_hosts file and the decoded blob that the checked functions
// take. kh_check_and_record both decides and writes, so an unknown host is in the file for the
// next call; a test either relies on that order or writes the file anew first. The last test goes
// through a session, which also holds a re-key to the key of its first exchange.
struct Key {
    std::string line;  // "type base64 comment"
    SshBytes blob;
    // Cuts at the last space, so the line must end in a comment that has no space in it; without a
    // comment the cut would take away the key data.
    std::string type_and_data() const { return line.substr(0, line.rfind(' ')); }
};

Key make_key(const testsupport::TempDir& dir, const std::string& name, const std::string& kind) {
    peers::SshKeyFiles f = peers::make_ssh_key(dir.path(), name, kind, false);
    // ASSERT cannot be used in a function that returns a value, so a failure is only noted here
    // and the caller goes on.
    EXPECT_TRUE(f.ok()) << f.error;
    Key k{f.public_line, {}};
    // The base64 text lies between the first and the second space. If there is no second one, b is
    // npos and the length reaches past the end, which substr cuts to the rest of the line.
    std::size_t a = f.public_line.find(' '), b = f.public_line.find(' ', a + 1);
    EXPECT_TRUE(ssh_b64_decode(f.public_line.substr(a + 1, b - a - 1), k.blob));
    return k;
}

std::string run(std::initializer_list<std::string> args, int* status) {
    return testsupport::run_output(peers::find_program("ssh-keygen"), args, status);
}

TEST(KnownHosts, NamesAndFingerprints) {
    // Names are lower-cased and port 22 is left out; another port is written in brackets, as in
    // the next line.
    EXPECT_EQ(kh_host_name("Files.Example.ORG", 22), "files.example.org");
    EXPECT_EQ(kh_host_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
    testsupport::TempDir dir;
    for (const char* kind : {"rsa", "ecdsa", "ecdsa521", "dsa"}) {
        Key k = make_key(dir, kind, kind);
        int status = -1;
        // make_key was given the kind as the file name, so ssh-keygen has put the public half in
        // kind.pub.
        std::string out = run({"-l", "-E", "sha256", "-f", dir / (std::string(kind) + ".pub")}, &status);
        ASSERT_EQ(status, 0);
        // "256 SHA256:... comment (ECDSA)"
        std::string fp = out.substr(out.find(' ') + 1);
        fp = fp.substr(0, fp.find(' '));
        EXPECT_EQ(kh_fingerprint(k.blob.data(), k.blob.size()), fp) << kind;
        // ssh-keygen ends its line with the kind in parentheses, such as "(ECDSA)", which has to
        // match ours.
        EXPECT_NE(out.find("(" + kh_key_kind(k.blob.data(), k.blob.size()) + ")"), std::string::npos) << out;
    }
}

TEST(KnownHosts, RecordedOnFirstUseAsOpenSshReadsIt) {
    testsupport::TempDir dir;
    Key k = make_key(dir, "host", "ecdsa");
    std::string file = dir / "known_hosts";
    // The file does not exist yet. That counts as an empty list, and recording the key creates it.
    KnownHostCheck first = kh_check_and_record(file, "127.0.0.1", 2222, k.blob.data(), k.blob.size());
    EXPECT_EQ(first.result, KnownHostResult::added);
    // Only the host, port and key are passed again, so the answer has to come from the entry just
    // written.
    KnownHostCheck again = kh_check_and_record(file, "127.0.0.1", 2222, k.blob.data(), k.blob.size());
    EXPECT_EQ(again.result, KnownHostResult::known);
    // The same server under port 22 is another host.
    EXPECT_EQ(kh_check_and_record(file, "127.0.0.1", 22, k.blob.data(), k.blob.size()).result, KnownHostResult::added);
    int status = -1;
    std::string found = run({"-F", "[127.0.0.1]:2222", "-f", file}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(found.find("[127.0.0.1]:2222 " + k.type_and_data()), std::string::npos) << found;
    found = run({"-F", "127.0.0.1", "-f", file}, &status);
    EXPECT_EQ(status, 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must let the owner read and write and
    // nobody else do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KnownHosts, LinesOfEveryKind) {
    testsupport::TempDir dir;
    Key k = make_key(dir, "host", "ecdsa");
    Key other = make_key(dir, "other", "ecdsa");
    Key rsa = make_key(dir, "rsa", "rsa");
    std::string file = dir / "known_hosts";
    // Replaces the whole file before each check. Cases that end in "added" append an entry, which
    // would otherwise decide the cases after them.
    auto check = [&](const std::string& content, const std::string& host, int port, const Key& key) {
        testsupport::write_file(file, content);
        return kh_check_and_record(file, host, port, key.blob.data(), key.blob.size());
    };
    // The key shown by the host is k in each case; other and rsa appear only in the file. A
    // matching line counts even after one that differs, so the search cannot stop at the first
    // mismatch, but a revoked key is refused although a later line matches. A negated name cancels
    // the wildcard on its line, which leaves the host new. A host known by another key type is
    // "changed", not "added": otherwise a different server could get in just by offering a new
    // type.
    struct Case {
        const char* name;
        std::string content;
        std::string host;
        int port;
        KnownHostResult want;
    } cases[] = {
        {"plain", "# comment\n\nfiles.example.org " + k.type_and_data() + " note\n", "FILES.example.org", 22,
         KnownHostResult::known},
        {"several names", "a.example,files.example.org,10.0.0.1 " + k.type_and_data() + "\n", "10.0.0.1", 22,
         KnownHostResult::known},
        {"port", "[files.example.org]:2222 " + k.type_and_data() + "\n", "files.example.org", 2222,
         KnownHostResult::known},
        {"port must match", "[files.example.org]:2222 " + k.type_and_data() + "\n", "files.example.org", 2223,
         KnownHostResult::added},
        {"wildcard", "*.example.org " + k.type_and_data() + "\n", "files.example.org", 22, KnownHostResult::known},
        {"negated", "!files.example.org,*.example.org " + k.type_and_data() + "\n", "files.example.org", 22,
         KnownHostResult::added},
        {"CR LF", "files.example.org " + k.type_and_data() + "\r\n", "files.example.org", 22, KnownHostResult::known},
        {"malformed lines are skipped", "files.example.org\nfiles.example.org ecdsa-sha2-nistp256 !!!\n",
         "files.example.org", 22, KnownHostResult::added},
        {"changed", "files.example.org " + other.type_and_data() + "\n", "files.example.org", 22,
         KnownHostResult::changed},
        {"known with another key type only", "files.example.org " + rsa.type_and_data() + "\n", "files.example.org", 22,
         KnownHostResult::changed},
        {"one of several keys",
         "files.example.org " + rsa.type_and_data() + "\nfiles.example.org " + k.type_and_data() + "\n",
         "files.example.org", 22, KnownHostResult::known},
        {"revoked", "@revoked * " + k.type_and_data() + "\nfiles.example.org " + k.type_and_data() + "\n",
         "files.example.org", 22, KnownHostResult::revoked},
        {"certificate authorities are not host keys", "@cert-authority *.example.org " + k.type_and_data() + "\n",
         "files.example.org", 22, KnownHostResult::added},
    };
    for (const auto& c : cases) {
        KnownHostCheck r = check(c.content, c.host, c.port, k);
        EXPECT_EQ(r.result, c.want) << c.name << ": " << r.message;
    }
    // A changed key names both fingerprints and how to remove the old entry.
    KnownHostCheck changed = check("files.example.org " + other.type_and_data() + "\n", "files.example.org", 22, k);
    EXPECT_NE(changed.message.find(kh_fingerprint(k.blob.data(), k.blob.size())), std::string::npos);
    EXPECT_NE(changed.message.find(kh_fingerprint(other.blob.data(), other.blob.size())), std::string::npos);
    EXPECT_NE(changed.message.find("line 1"), std::string::npos);
    EXPECT_NE(changed.message.find("ssh-keygen -R \"files.example.org\""), std::string::npos) << changed.message;
    // A changed key must not be added beside the old one, or the next connection would accept it.
    EXPECT_EQ(testsupport::read_file(file), "files.example.org " + other.type_and_data() + "\n");  // untouched

    // Hashed names as ssh-keygen -H writes them.
    testsupport::write_file(
        file, "files.example.org " + k.type_and_data() + "\n[files.example.org]:2222 " + k.type_and_data() + "\n");
    int status = -1;
    // Hashes the names in place, the bracketed one with its port included, so both lookups below
    // have to hash exactly the form that was written.
    run({"-H", "-f", file}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(testsupport::read_file(file).rfind("|1|", 0), 0u);
    EXPECT_EQ(kh_check_and_record(file, "files.example.org", 22, k.blob.data(), k.blob.size()).result,
              KnownHostResult::known);
    // With a different key, "changed" proves that the hashed name was recognised; an unrecognised
    // one would give "added".
    EXPECT_EQ(kh_check_and_record(file, "files.example.org", 2222, other.blob.data(), other.blob.size()).result,
              KnownHostResult::changed);
    // No salted hash fits this name, so the host is new even though the same key is listed for
    // others.
    EXPECT_EQ(kh_check_and_record(file, "elsewhere.example.org", 22, k.blob.data(), k.blob.size()).result,
              KnownHostResult::added);
}

TEST(KnownHosts, FilesThatCannotBeReadOrWritten) {
    testsupport::TempDir dir;
    Key k = make_key(dir, "host", "ecdsa");
    // A folder where the file should be: nothing can be checked, so nothing is trusted.
    ASSERT_EQ(mkdir((dir / "known_hosts").c_str(), 0700), 0);
    KnownHostCheck r = kh_check_and_record(dir / "known_hosts", "h", 22, k.blob.data(), k.blob.size());
    // Unreadable is kept apart from empty: if a file that cannot be read passed for an empty one,
    // a changed key would look like a first use.
    EXPECT_EQ(r.result, KnownHostResult::unreadable);
    EXPECT_EQ(r.message.rfind("Host key verification failed: ", 0), 0u);
    // A file in a folder that does not exist: the host is new, but it cannot be recorded.
    r = kh_check_and_record(dir / "missing/known_hosts", "h", 22, k.blob.data(), k.blob.size());
    // A missing file is no obstacle to the lookup, so only the write fails. The separate result
    // lets the caller refuse a key that would be new again on each connection.
    EXPECT_EQ(r.result, KnownHostResult::unrecorded);
    EXPECT_NE(r.message.find("No such file or directory"), std::string::npos) << r.message;
    // A link at the name is read (it is this account's own, in its own folder) but never written through.
    testsupport::write_file(dir / "elsewhere", "");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked_hosts").c_str()), 0);
    r = kh_check_and_record(dir / "linked_hosts", "h", 22, k.blob.data(), k.blob.size());
    // The link's target is empty, so the host is new and a write is due; the read through the link
    // went well, or the result would be unreadable.
    EXPECT_EQ(r.result, KnownHostResult::unrecorded);
    EXPECT_NE(r.message.find("it is a symbolic link, which is not followed for a write"), std::string::npos)
        << r.message;
    EXPECT_EQ(testsupport::read_file(dir / "elsewhere"), "");
    // Through a link in a folder that another account can change, the file is not even read.
    testsupport::TempDir places;
    const testsupport::LinkedFolder linked = testsupport::link_folder_twice(places.path(), dir.path());
    // Skipping leaves the test at this point, so the checks that need root have to stay last;
    // those above have already run.
    if (!linked.made) GTEST_SKIP() << "a folder of another account needs root to make";
    r = kh_check_and_record(linked.theirs + "/known_hosts2", "h", 22, k.blob.data(), k.blob.size());
    EXPECT_EQ(r.result, KnownHostResult::unreadable);
    EXPECT_EQ(r.message,
              "Host key verification failed: " + linked.theirs + "/known_hosts2 cannot be read: " + linked.refusal());
    // A link on the way is not refused as such: through this one the file can be both read and
    // written.
    EXPECT_EQ(kh_check_and_record(linked.roots + "/known_hosts2", "h", 22, k.blob.data(), k.blob.size()).result,
              KnownHostResult::added);
}

TEST(KnownHosts, ARekeyMustShowTheFirstExchangesKey) {
    testsupport::TempDir dir;
    Key k = make_key(dir, "host", "ecdsa");
    Key other = make_key(dir, "other", "ecdsa");
    SshSession s;
    // No log callback is given; the results are read from the return value and the error.
    ssh_session_init(s, nullptr, nullptr);
    s.options.known_hosts_file = dir / "known_hosts";
    ssh_session_set_host(s, "files.example.org", 22);
    SshKey key;                                                                      // the decision looks at the blob
    // The order of these three calls matters: the first records the key and ties the session to
    // it, and the later ones are measured against it.
    EXPECT_EQ(ssh_session_check_host_key(s, key, k.blob.data(), k.blob.size()), 0);  // first use: recorded
    EXPECT_EQ(ssh_session_check_host_key(s, key, k.blob.data(), k.blob.size()), 0);  // a re-key, the same key
    EXPECT_EQ(ssh_session_check_host_key(s, key, other.blob.data(), other.blob.size()), -1);
    const std::string& m = s.conn.error.message;
    // The text speaks of a re-key, not of a changed entry in the file, which shows that the
    // session's own first key decides here.
    EXPECT_EQ(m.rfind("Host key verification failed: in a re-key the server presented another host key", 0), 0u);
    EXPECT_NE(m.find(kh_fingerprint(other.blob.data(), other.blob.size())), std::string::npos);
    EXPECT_NE(m.find(kh_fingerprint(k.blob.data(), k.blob.size())), std::string::npos);
    // Without the server's name nothing can be looked up, so nothing is trusted.
    SshSession nameless;
    ssh_session_init(nameless, nullptr, nullptr);
    nameless.options.known_hosts_file = dir / "known_hosts";
    // The file already lists this very key for files.example.org. Being listed is not enough when
    // there is no name to match it with.
    EXPECT_EQ(ssh_session_check_host_key(nameless, key, k.blob.data(), k.blob.size()), -1);
    ssh_session_free(nameless);
    // m refers to the error text inside s, so the session is freed only after the last use of m.
    ssh_session_free(s);
}

}  // namespace
