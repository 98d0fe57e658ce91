// The COM runtime on its own: BSTR texts, VARIANT conversions, and late-bound calls through a small
// interface of the test's own whose implementation records what it received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

using namespace com;

namespace {

// Clears its VARIANT at the end of the scope, also when an ASSERT leaves the test early. Copying
// is off because two copies would free the same BSTR.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// The result owns a new BSTR that someone must clear; call() does so for its arguments, and the
// conversion test for its inputs.
VARIANT text(const char* t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_utf8(t);
    return v;
}
// A double holds each 32-bit integer exactly, so one parameter serves all these types, including
// 4294967295 and the value just past it.
VARIANT number(VARTYPE vt, double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
        case VT_I2: v.iVal = static_cast<int16_t>(value); break;
        case VT_I4: v.lVal = static_cast<int32_t>(value); break;
        case VT_UI4: v.ulVal = static_cast<uint32_t>(value); break;
        case VT_R8: v.dblVal = value; break;
        // VARIANT_TRUE is -1, not 1, which is why the tests below expect "-1" for a true value.
        case VT_BOOL: v.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: break;
    }
    return v;
}

}  // namespace

TEST(Bstr, KeepsLengthAndConvertsAtTheBoundary) {
    // chars counts UTF-16 units, not bytes: "caf\xc3\xa9" is five bytes but four units. The
    // literals around \xff are split because a hex escape would take the following "b" as another
    // digit. The text with a zero byte is built with its length, since a plain literal would end
    // at the zero.
    struct Case {
        std::string utf8;
        unsigned chars;
        std::string back;
    } cases[] = {
        {"", 0, ""},
        {"plain", 5, "plain"},
        {"caf\xc3\xa9", 4, "caf\xc3\xa9"},
        {"\xf0\x9f\x93\x81 x", 4, "\xf0\x9f\x93\x81 x"},  // a surrogate pair counts two
        {"a\xff"
         "b",
         3,
         "a\xef\xbf\xbd"
         "b"},                                        // an invalid byte becomes U+FFFD
        {"\xe2\x82", 2, "\xef\xbf\xbd\xef\xbf\xbd"},  // a cut sequence: one per byte
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        BSTR b = bstr_from_utf8(c.utf8);
        EXPECT_EQ(SysStringLen(b), c.chars) << c.back;
        EXPECT_EQ(bstr_to_utf8(b), c.back);
        SysFreeString(b);
    }
    // By convention a null BSTR stands for an empty text, so both functions must accept it.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(bstr_to_utf8(nullptr), "");
}

TEST(Variant, ConvertsWhatLateBoundCallersPass) {
    struct Case {
        VARIANT in;
        VARTYPE to;
        HRESULT hr;
        std::string expect;  // text form of the result
    };
    // The VARIANT below holds the address of this variable, so it must outlive the loop that
    // converts it.
    int32_t by_ref_value = 42;
    VARIANT by_ref;
    VariantInit(&by_ref);
    by_ref.vt = VT_BYREF | VT_I4;
    by_ref.plVal = &by_ref_value;
    VARIANT empty;
    VariantInit(&empty);
    // The unsigned range is tested at both ends: 4294967295 fits, while 4294967296 and -1
    // overflow. Text that is no number is a type mismatch instead, though blanks around a number
    // are accepted. Each text() input is owned by its row and freed in the loop; by_ref and empty
    // own nothing.
    std::vector<Case> cases = {
        {number(VT_I4, 21), VT_UINT, S_OK, "21"},
        {number(VT_R8, 4294967295.0), VT_UINT, S_OK, "4294967295"},
        {number(VT_R8, 4294967296.0), VT_UINT, DISP_E_OVERFLOW, ""},
        {number(VT_I4, -1), VT_UINT, DISP_E_OVERFLOW, ""},
        {text(" 990 "), VT_UINT, S_OK, "990"},
        {text("port"), VT_UINT, DISP_E_TYPEMISMATCH, ""},
        {empty, VT_UINT, S_OK, "0"},
        {number(VT_I4, 7), VT_BSTR, S_OK, "7"},
        {number(VT_BOOL, 1), VT_BSTR, S_OK, "True"},
        {text("TRUE"), VT_BOOL, S_OK, "-1"},
        {number(VT_I2, 0), VT_BOOL, S_OK, "0"},
        {text("maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        {by_ref, VT_UINT, S_OK, "42"},
    };
    for (Case& c : cases) {
        Var out;
        HRESULT hr = variant_convert(&out.v, c.in, c.to);
        EXPECT_EQ(hr, c.hr) << c.expect;
        // A refused conversion has no result to compare; its row is checked by the HRESULT alone.
        if (hr == S_OK) {
            // A boolean is printed as its stored number, so "TRUE" converted to VT_BOOL gives
            // "-1", whereas the conversion to VT_BSTR gives the word "True".
            std::string got = out.v.vt == VT_BSTR   ? bstr_to_utf8(out.v.bstrVal)
                              : out.v.vt == VT_BOOL ? std::to_string(out.v.boolVal)
                                                    : std::to_string(out.v.uintVal);
            EXPECT_EQ(got, c.expect);
        }
        VariantClear(&c.in);
    }
}

// A small interface with each kind of member, and a recording implementation.
class ISample : public IDispatch {
public:
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT Connect(BSTR host, unsigned int port, VARIANT_BOOL secure) = 0;
    virtual HRESULT get_Echo(BSTR text, unsigned int times, BSTR* out) = 0;
    virtual HRESULT get_Pick(VARIANT index, VARIANT* out) = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through an interface pointer, in
    // keeping with COM, where Release ends its life.
    ~ISample() = default;
};

// The second field is the default as text, and nullptr marks a required argument. Connect with
// just "h" therefore arrives as host "h", port 21, secure 0.
constexpr ParamInfo CONNECT_PARAMS[] = {{"host", nullptr}, {"port", "21"}, {"secure", "0"}};
constexpr ParamInfo ECHO_PARAMS[] = {{"text", nullptr}, {"times", "1"}};
constexpr ParamInfo PICK_PARAMS[] = {{"index", nullptr}};
constexpr ParamInfo PUT_PARAMS[] = {{"value", nullptr}};
// The first number in each row is the DISPID that Invoke gets. Pick has 0, which is DISPID_VALUE,
// so it is the interface's default member.
constexpr MemberInfo SAMPLE_MEMBERS[] = {
    member<&ISample::put_Name>(1, "Name", MemberKind::Put, PUT_PARAMS),
    member<&ISample::Connect>(2, "Connect", MemberKind::Method, CONNECT_PARAMS),
    member<&ISample::get_Echo>(3, "Echo", MemberKind::Get, ECHO_PARAMS),
    member<&ISample::get_Pick>(0, "Pick", MemberKind::Get, PICK_PARAMS),
};
// The 4 is the number of rows in SAMPLE_MEMBERS and has to change along with them.
constexpr InterfaceInfo SAMPLE_INFO{"ISample", IID_NULL, SAMPLE_MEMBERS, 4};
TableTypeInfo sample_type_info(SAMPLE_INFO);

// Records in calls what arrives after dispatch, so a test can check both converted arguments and
// that a refused call never got here. It lives on the test's stack, hence AddRef and Release
// return a fixed 1 and delete nothing.
class Sample final : public ISample {
public:
    std::vector<std::string> calls;
    HRESULT QueryInterface(const IID&, void** out) override {
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        *out = &sample_type_info;
        return S_OK;
    }
    HRESULT GetIDsOfNames(const IID&, OLECHAR** names, UINT n, LCID, DISPID* ids) override {
        return DispGetIDsOfNames(&sample_type_info, names, n, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) override {
        // The table's entries are members of ISample, so the object is passed as an ISample
        // pointer.
        return DispInvoke(static_cast<ISample*>(this), &sample_type_info, id, flags, p, r, e, a);
    }
    HRESULT put_Name(BSTR value) override {
        calls.push_back("Name=" + bstr_to_utf8(value));
        return S_OK;
    }
    HRESULT Connect(BSTR host, unsigned int port, VARIANT_BOOL secure) override {
        calls.push_back("Connect " + bstr_to_utf8(host) + " " + std::to_string(port) + " " + std::to_string(secure));
        return S_OK;
    }
    HRESULT get_Echo(BSTR t, unsigned int times, BSTR* out) override {
        std::string s;
        // Leaves no entry in calls; its result shows the arguments instead. Zero times gives an
        // empty text.
        for (unsigned i = 0; i < times; ++i) s += bstr_to_utf8(t);
        *out = bstr_from_utf8(s);
        return S_OK;
    }
    HRESULT get_Pick(VARIANT index, VARIANT* out) override {
        // The type is recorded as received, which shows whether a reference was resolved before
        // the call.
        calls.push_back("Pick vt=" + std::to_string(index.vt));
        VariantInit(out);
        out->vt = VT_I4;
        out->lVal = index.vt == VT_I4 ? index.lVal : -1;
        return S_OK;
    }
};

// Invokes with arguments given first to last (they are reversed into DISPPARAMS as callers do).
HRESULT call(Sample& s, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result, UINT* arg_error = nullptr,
             bool put = false) {
    // COM expects the last argument first: {"h", 990, true} is passed as {true, 990, "h"}. The
    // copies share their BSTRs with args, so just one of the two vectors may be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put_id = DISPID_PROPERTYPUT;
    // A put names one argument, its value, by pointing at put_id. Named arguments come first in
    // the array, so the value of a one-argument put is at index 0 either way.
    DISPPARAMS p{reversed.data(), put ? &put_id : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    HRESULT hr = s.Invoke(id, IID_NULL, 0, flags, &p, result, nullptr, arg_error);
    // Frees the texts made for this call, so callers can build arguments in place. Clearing a
    // by-reference argument leaves what it points at alone.
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
}

TEST(DispInvoke, ChecksKindCountAndTypesAndFillsDefaults) {
    Sample s;
    OLECHAR* name = nullptr;
    // The odd capitals check that names are found without regard to case. The buffer is a named
    // variable because GetIDsOfNames takes a pointer to writable characters.
    std::u16string wide = u"cOnNeCt";
    name = wide.data();
    DISPID id = 0;
    EXPECT_EQ(s.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    std::u16string unknown = u"Nope";
    name = unknown.data();
    EXPECT_EQ(s.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    Var r;
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h")}, &r.v), S_OK);
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h"), number(VT_R8, 990), number(VT_BOOL, 1)}, &r.v), S_OK);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation callers leave out an argument in the
    // middle. The port then takes its default 21, while the argument after it still arrives.
    VARIANT skipped;
    VariantInit(&skipped);
    skipped.vt = VT_ERROR;
    skipped.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h"), skipped, number(VT_BOOL, 1)}, &r.v), S_OK);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"Connect h 21 0", "Connect h 990 -1", "Connect h 21 -1"}));

    // Starts at a value no argument here could have, so the 0 expected below proves that the index
    // was written.
    UINT arg_error = 99;
    EXPECT_EQ(call(s, 2, DISPATCH_PROPERTYGET, {text("h")}, &r.v), DISP_E_MEMBERNOTFOUND);
    // The host has no default, so an empty argument list is refused, unlike the call with just "h"
    // above.
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {}, &r.v), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h"), number(VT_I4, 1), number(VT_I4, 1), number(VT_I4, 1)}, &r.v),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h"), text("x")}, &r.v, &arg_error), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_error, 0u);  // the second argument sits first in rgvarg
    // -5 is a number, so the failure is one of range and not of type as with "x".
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h"), number(VT_I4, -5)}, &r.v, &arg_error), DISP_E_OVERFLOW);
    EXPECT_EQ(call(s, 9, DISPATCH_METHOD, {}, &r.v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(s.calls.size(), 3u);  // none of the refused calls reached the object
}

TEST(DispInvoke, GetsPutsAndByReferenceArguments) {
    Sample s;
    Var r;
    // A property get also answers METHOD|GET, as script hosts send it.
    EXPECT_EQ(call(s, 3, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {text("ab"), number(VT_I4, 3)}, &r.v), S_OK);
    // Fatal on failure, because the next line reads bstrVal, which is valid just for a VT_BSTR.
    ASSERT_EQ(r.v.vt, VT_BSTR);
    EXPECT_EQ(bstr_to_utf8(r.v.bstrVal), "ababab");

    // By-reference arguments are read through once: a BSTR variable, and a VARIANT holding an I4.
    BSTR held = bstr_from_utf8("x");
    VARIANT ref_text;
    VariantInit(&ref_text);
    ref_text.vt = VT_BYREF | VT_BSTR;
    ref_text.pbstrVal = &held;
    // Leaving out times gives its default 1, so the text comes back once.
    EXPECT_EQ(call(s, 3, DISPATCH_PROPERTYGET, {ref_text}, &r.v), S_OK);
    EXPECT_EQ(bstr_to_utf8(r.v.bstrVal), "x");
    // The argument merely pointed at this BSTR, so call() did not free it and the test has to.
    SysFreeString(held);
    VARIANT inner = number(VT_I4, 2);
    VARIANT ref_var;
    VariantInit(&ref_var);
    ref_var.vt = VT_BYREF | VT_VARIANT;
    ref_var.pvarVal = &inner;
    EXPECT_EQ(call(s, DISPID_VALUE, DISPATCH_PROPERTYGET, {ref_var}, &r.v), S_OK);
    EXPECT_EQ(r.v.lVal, 2);
    // 3 is VT_I4. Had the reference been passed on unresolved, the type would be VT_BYREF |
    // VT_VARIANT, 16396.
    EXPECT_EQ(s.calls.back(), "Pick vt=3");

    // A put takes its value as the named argument DISPID_PROPERTYPUT; other names are refused.
    EXPECT_EQ(call(s, 1, DISPATCH_PROPERTYPUT, {text("n")}, nullptr, nullptr, true), S_OK);
    EXPECT_EQ(s.calls.back(), "Name=n");
    // The same named argument that the put needs is refused on a method, even though the host
    // itself is acceptable.
    EXPECT_EQ(call(s, 2, DISPATCH_METHOD, {text("h")}, nullptr, nullptr, true), DISP_E_NONAMEDARGS);
}
