// The cost of binding by name: 100,000 late-bound calls (IDispatch::Invoke with the id from
// GetIDsOfNames) of a cheap member, IsWildcardMatch, and of a property get, IsFTPSuccess, beside the
// same calls made directly through the interface pointer, in one run of the real library.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comsource/tarvo_automation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_create.h"
#include "platform/com/variant.h"

using namespace com;

namespace {

constexpr int CALLS = 100000;

DISPID id_of(IDispatch* d, const char16_t* name) {
    // GetIDsOfNames takes pointers to non-const characters, so the literal is copied into a string
    // that can be written to.
    std::u16string n = name;
    OLECHAR* names[1] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}

// The callable is a template parameter, so the compiler can inline it and no type-erased call adds
// to the direct timings, where it would weigh most. The steady clock keeps changes of the system
// time out of the result.
template <class Fn>
double seconds(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLS; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    tarvo::ITarvoAutomation* object = nullptr;
    std::string error;
    if (FAILED(create_from_library(TARVO_AUTOMATION_LIBRARY, tarvo::CLSID_TarvoAutomation, tarvo::IID_ITarvoAutomation,
                                   reinterpret_cast<void**>(&object), &error))) {
        std::fprintf(stderr, "cannot create the object: %s\n", error.c_str());
        return 1;
    }
    object->put_ConsoleLog(VARIANT_FALSE);
    // The strings are made once, outside the timed loops, so their allocation counts in neither
    // figure.
    BSTR name = bstr_from_utf8("Report.TXT"), pattern = bstr_from_utf8("*.txt"), options = bstr_from_utf8("i");
    int matches = 0;

    double direct_match = seconds([&] {
        VARIANT_BOOL r = VARIANT_FALSE;
        object->get_IsWildcardMatch(name, pattern, options, &r);
        matches += r != 0;
    });
    // The name is looked up once, before the clock starts: the late-bound figure is the cost of
    // Invoke alone, as for a client that keeps the id.
    DISPID match_id = id_of(object, u"IsWildcardMatch");
    VARIANT args[3];
    for (VARIANT& v : args) VariantInit(&v), v.vt = VT_BSTR;
    // The variants only borrow the three strings, so they are not cleared; the strings are freed
    // once, at the end.
    args[0].bstrVal = options, args[1].bstrVal = pattern, args[2].bstrVal = name;  // last first
    DISPPARAMS params{args, nullptr, 3, 0};
    double late_match = seconds([&] {
        VARIANT r;
        VariantInit(&r);
        object->Invoke(match_id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &r, nullptr, nullptr);
        matches += r.boolVal != 0;
    });

    double direct_get = seconds([&] {
        VARIANT_BOOL r = VARIANT_FALSE;
        object->get_IsFTPSuccess(&r);
        matches += r != 0;
    });
    DISPID get_id = id_of(object, u"IsFTPSuccess");
    // A plain property get passes no arguments, so this pair leaves out the cost of handing over
    // the three variants.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    double late_get = seconds([&] {
        VARIANT r;
        VariantInit(&r);
        object->Invoke(get_id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
        matches += r.boolVal != 0;
    });

    // The count adds up all four loops, so a member that answers true in both of its loops
    // contributes 200,000. Printing it also keeps the results in use.
    std::printf("automation calls: %d each (matches counted: %d)\n", CALLS, matches);
    // Seconds for the whole loop become nanoseconds per call: 0.005 s over 100,000 calls is 50 ns.
    // A ratio above 1 means the late-bound call was slower.
    std::printf("  IsWildcardMatch  direct %8.1f ns/call   late-bound %8.1f ns/call   ratio %.2f\n",
                direct_match * 1e9 / CALLS, late_match * 1e9 / CALLS, late_match / direct_match);
    std::printf("  IsFTPSuccess     direct %8.1f ns/call   late-bound %8.1f ns/call   ratio %.2f\n",
                direct_get * 1e9 / CALLS, late_get * 1e9 / CALLS, late_get / direct_get);
    // Freed only after the last Invoke, because args still points to these strings until then.
    SysFreeString(name), SysFreeString(pattern), SysFreeString(options);
    object->Release();
    return 0;
}
