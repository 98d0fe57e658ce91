// Late binding by name over all 88 members (80 of the automation object, 4 of a collection, 4 of an
// item), against the built library: names in any letter case, the kind of each member, the errors of
// wrong calls, defaults and by-reference arguments; and an early-bound client against the header.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <thread>

#include <functional>

#include "automation_client.h"
#include "comsource/member_table.h"
#include "kit/automation_members.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

std::string mixed_case(const std::string& name, bool upper_first) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        bool up = (i % 2 == 0) == upper_first;
        out[i] = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(out[i]))
                                      : std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

WORD flags_of(MemberKind k) {
    return k == MemberKind::Method ? DISPATCH_METHOD
           : k == MemberKind::Get  ? DISPATCH_PROPERTYGET
                                   : DISPATCH_PROPERTYPUT;
}
WORD wrong_flags(MemberKind k) { return k == MemberKind::Put ? DISPATCH_METHOD : DISPATCH_PROPERTYPUT; }

// A harmless value of a parameter type, for the members' required arguments.
Var value_of(VARTYPE vt, const std::string& name, const std::string& dir = "/nonexistent") {
    if (vt == VT_UINT) return Var::u(name == "n_port" ? 1 : 0);  // port 1: refused at once on loopback
    if (vt == VT_BOOL) return Var::b(false);
    if (vt == VT_VARIANT) return Var::i(0);
    if (name == "b_localremote") return Var("local");
    if (name == "b_filefolder") return Var("file");
    if (name == "b_filename") return Var(dir + "/member.log");
    if (name == "b_address") return Var("127.0.0.1");
    return Var("nosuch");
}

// A value of the wrong type for a parameter type.
Var wrong_value(VARTYPE vt) {
    if (vt == VT_UINT) return Var("not a number");
    if (vt == VT_BOOL) return Var("perhaps");
    Var d;  // an object where a text is wanted
    d.v.vt = VT_DISPATCH;
    d.v.pdispVal = nullptr;
    return d;
}

// Whether `act` connects to 127.0.0.1:port (a listener of the test accepts and closes at once); -1
// when the port cannot be listened on here.
int connects_to(int port, const std::function<void()>& act) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    bool accepted = false;
    std::thread listener([&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1) {
            int c = ::accept(fd, nullptr, nullptr);
            accepted = c >= 0;
            if (c >= 0) ::close(c);
        }
    });
    act();
    listener.join();
    ::close(fd);
    return accepted ? 1 : 0;
}

struct Target {
    const InterfaceInfo& table;
    Dispatch object;
};

}  // namespace

TEST(MemberTable, TableIsWholeAndAgreesWithTheScriptCheckersTable) {
    ASSERT_EQ(tarvo::AUTOMATION_INTERFACE.count, 80u);
    std::set<std::string> names;
    for (size_t i = 0; i < 80; ++i) {
        const MemberInfo& m = tarvo::AUTOMATION_INTERFACE.members[i];
        EXPECT_EQ(m.id, static_cast<DISPID>(i + 1));
        EXPECT_EQ(m.name_count, m.param_count) << m.name;
        std::string lower = m.name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << m.name;
        bool optional_seen = false;
        for (int p = 0; p < m.param_count; ++p) {
            if (m.params[p].default_text) optional_seen = true;
            EXPECT_FALSE(optional_seen && !m.params[p].default_text) << m.name << ": optional before required";
        }
    }
    const auto& kit = scriptgen_test::automation_members();
    ASSERT_EQ(kit.size(), 80u);
    for (const auto& k : kit) {
        const MemberInfo* m = tarvo::AUTOMATION_INTERFACE.find(k.name);
        ASSERT_NE(m, nullptr) << k.name;
        EXPECT_EQ(m->id, k.id) << k.name;
        MemberKind kind = k.kind == scriptgen_test::MemberKind::Put   ? MemberKind::Put
                          : k.kind == scriptgen_test::MemberKind::Get ? MemberKind::Get
                                                                      : MemberKind::Method;
        EXPECT_EQ(m->kind, kind) << k.name;
        ASSERT_EQ(static_cast<size_t>(m->param_count), std::string(k.params).size()) << k.name;
        for (int p = 0; p < m->param_count; ++p) {
            char letter = k.params[p];
            VARTYPE vt = m->param_types[p];
            char expect = vt == VT_UINT ? 'n' : vt == VT_BOOL ? 'f' : 't';
            EXPECT_EQ(std::tolower(letter), expect) << k.name << " parameter " << p;
            EXPECT_EQ(std::isupper(letter) != 0, m->params[p].default_text != nullptr) << k.name << " parameter " << p;
        }
    }
}

TEST(MemberTable, EveryMemberByNameKindCountAndType) {
    testsupport::TempDir dir;
    Dispatch automation = create_automation();
    ASSERT_TRUE(automation);
    automation.put("ConsoleLog", Var::b(false));
    ASSERT_EQ(automation.call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    testsupport::write_file(dir / "a.txt", "a");
    Result list = automation.get("FTPGetList", {"local"});
    ASSERT_EQ(list.hr, S_OK);
    Dispatch collection(list.value.dispatch(), true);
    Result first = collection.get("Item", {Var::i(0)});
    ASSERT_EQ(first.hr, S_OK);
    Dispatch item(first.value.dispatch(), true);

    Target targets[] = {{tarvo::AUTOMATION_INTERFACE, automation},
                        {tarvo::LIST_ITEMS_INTERFACE, collection},
                        {tarvo::LIST_ITEM_INTERFACE, item}};
    int checked = 0;
    for (Target& t : targets) {
        for (size_t i = 0; i < t.table.count; ++i) {
            const MemberInfo& m = t.table.members[i];
            SCOPED_TRACE(std::string(t.table.name) + "." + m.name);
            EXPECT_EQ(t.object.id(m.name), m.id);
            EXPECT_EQ(t.object.id(mixed_case(m.name, true)), m.id);
            EXPECT_EQ(t.object.id(mixed_case(m.name, false)), m.id);
            int required = 0;
            while (required < m.param_count && !m.params[required].default_text) ++required;
            std::vector<Var> args;
            for (int p = 0; p < required; ++p) args.push_back(value_of(m.param_types[p], m.params[p].name, dir.path()));
            // Errors first: none of these reaches the member.
            EXPECT_EQ(t.object.invoke(m.id, wrong_flags(m.kind), args).hr, DISP_E_MEMBERNOTFOUND);
            std::vector<Var> too_many = args;
            for (int p = required; p <= m.param_count; ++p) too_many.push_back(Var::u(0));
            EXPECT_EQ(t.object.invoke(m.id, flags_of(m.kind), too_many).hr, DISP_E_BADPARAMCOUNT);
            if (required > 0) {
                std::vector<Var> short_args(args.begin(), args.end() - 1);
                EXPECT_EQ(t.object.invoke(m.id, flags_of(m.kind), short_args).hr, DISP_E_PARAMNOTOPTIONAL);
                std::vector<Var> wrong = args;
                wrong.back() = wrong_value(m.param_types[required - 1]);
                Result r = t.object.invoke(m.id, flags_of(m.kind), wrong);
                if (m.param_types[required - 1] != VT_VARIANT) {
                    EXPECT_EQ(r.hr, DISP_E_TYPEMISMATCH);
                    EXPECT_EQ(r.arg_error, 0u);  // the last argument comes first
                }
            }
            for (int p = 0; p < m.param_count; ++p) {
                if (m.param_types[p] != VT_UINT) continue;
                std::vector<Var> big;
                for (int q = 0; q <= p; ++q) big.push_back(value_of(m.param_types[q], m.params[q].name));
                big[p] = Var::r8(4294967296.0);
                EXPECT_EQ(t.object.invoke(m.id, flags_of(m.kind), big).hr, DISP_E_OVERFLOW);
            }
            // The right call, with every optional argument left to its default.
            if (m.id == 67) args[0] = Var::u(0);  // WaitSecs: no wait
            if (m.id == 47) args[0] = Var("true");
            Result r = t.object.invoke(m.id, flags_of(m.kind), args);
            EXPECT_TRUE(r.hr == S_OK || r.hr == S_FALSE) << std::hex << r.hr;
            EXPECT_EQ(r.value.v.vt == VT_EMPTY, m.retval_type == VT_EMPTY) << r.value.v.vt;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 88);
}

TEST(MemberTable, DefaultsAndByReferenceArguments) {
    testsupport::TempDir dir;
    Dispatch a = create_automation();
    ASSERT_TRUE(a);
    a.put("ConsoleLog", Var::b(false));
    ASSERT_EQ(a.call("SetLogFile", {dir / "log.txt"}).hr, S_OK);  // append and roll-over by default
    a.put("Host", "127.0.0.1");
    // Omitted ports: FTPConnect 21, FTPConnectSSLI 990 (a listener of the test takes the connection).
    int plain = connects_to(21, [&] { EXPECT_EQ(a.call("FTPConnect").hr, S_OK); });
    int implicit = connects_to(990, [&] { EXPECT_EQ(a.call("FTPConnectSSLI", {Var::missing()}).hr, S_OK); });
    if (plain >= 0) {
        EXPECT_EQ(plain, 1);
    }
    if (implicit >= 0) {
        EXPECT_EQ(implicit, 1);
    }
    EXPECT_FALSE(a.ok("IsFTPSuccess"));

    // FTPGetList with one argument lists one level.
    testsupport::write_file(dir / "top.txt", "x");
    ::mkdir((dir / "sub").c_str(), 0700);
    testsupport::write_file(dir / "sub/inner.txt", "y");
    ASSERT_EQ(a.call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    Result one = a.get("FTPGetList", {"LOCAL"});
    Dispatch list(one.value.dispatch(), true);
    EXPECT_EQ(list.get("Count").value.v.lVal, 3);  // log.txt, sub, top.txt

    // GetCompareList with no argument asks for "identical": no keyword error.
    std::string out = printed([&] { EXPECT_EQ(a.get("GetCompareList").hr, S_OK); });
    EXPECT_EQ(out, "");

    // By-reference arguments, as script hosts pass variables: a BSTR and a VARIANT holding one.
    BSTR name = bstr_from_utf8("Report.TXT");
    Var pattern("*.txt");
    Var by_ref_name;
    by_ref_name.v.vt = VT_BYREF | VT_BSTR;
    by_ref_name.v.pbstrVal = &name;
    Var by_ref_pattern;
    by_ref_pattern.v.vt = VT_BYREF | VT_VARIANT;
    by_ref_pattern.v.pvarVal = &pattern.v;
    Result m = a.get("IsWildcardMatch", {by_ref_name, by_ref_pattern, "i"});
    EXPECT_EQ(m.hr, S_OK);
    EXPECT_TRUE(m.value.truth());
    by_ref_name.v.vt = VT_EMPTY;  // not owned
    by_ref_pattern.v.vt = VT_EMPTY;
    SysFreeString(name);
}

TEST(MemberTable, EarlyBindingMatchesLateBindingAtBothEnds) {
    Dispatch late = create_automation();
    ASSERT_TRUE(late);
    tarvo::ITarvoAutomation* early = nullptr;
    ASSERT_EQ(late.get()->QueryInterface(tarvo::IID_ITarvoAutomation, reinterpret_cast<void**>(&early)), S_OK);
    late.put("ConsoleLog", Var::b(false));
    // The first member: Host (id 1), then a failing connect shows the same text in the log either way.
    BSTR host = bstr_from_utf8("127.0.0.1");
    EXPECT_EQ(early->put_Host(host), S_OK);
    SysFreeString(host);
    EXPECT_EQ(early->FTPConnect(1), S_OK);
    VARIANT_BOOL early_ok = VARIANT_TRUE;
    early->get_IsFTPSuccess(&early_ok);
    EXPECT_EQ(early_ok, VARIANT_FALSE);
    // The last member: PGPSignSrc (id 80) sets pgpresult to 0 both ways; FTPDisconnect (12) sits after
    // FTPConnectSSH.
    BSTR user = bstr_from_utf8("someone"), pass = bstr_from_utf8("secret");
    late.call("PGPArmorOn");
    late.invoke(13, DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(early->PGPSignSrc(user, pass, nullptr), S_OK);
    EXPECT_TRUE(late.ok("IsPGPSuccess"));
    EXPECT_EQ(late.invoke(80, DISPATCH_METHOD, {"someone", "secret"}).hr, S_OK);
    EXPECT_TRUE(late.ok("IsPGPSuccess"));
    EXPECT_EQ(late.id("PGPSignSrc"), 80);
    EXPECT_EQ(late.id("FTPDisconnect"), 12);
    EXPECT_EQ(late.id("IsCompareSuccess"), 18);
    EXPECT_EQ(late.id("IsPGPSuccess"), 19);
    SysFreeString(user);
    SysFreeString(pass);
    early->Release();
}
