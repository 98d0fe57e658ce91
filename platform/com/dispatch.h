// Late binding over compiled-in member tables: what a type library gives a COM object elsewhere. Each
// interface has one InterfaceInfo (its members with dispatch ids, kinds, parameter names, types and
// default texts, and a thunk per member that makes the real virtual call); DispGetIDsOfNames and
// DispInvoke work on it. The parameter types come from the member's C++ signature, so the table
// cannot disagree with the interface about them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/com_types.h"

namespace com {

enum class MemberKind { Method, Get, Put };

// Calls a member on an interface pointer with converted arguments (VT_BSTR, VT_UINT, VT_BOOL or a
// VARIANT copy, in declaration order) and stores its [out, retval] value into *retval.
using Invoker = HRESULT (*)(void* object, VARIANT* args, VARIANT* retval);

struct ParamInfo {
    const char* name;
    const char* default_text;  // null: required
};

struct MemberInfo {
    DISPID id;
    const char* name;
    MemberKind kind;
    const ParamInfo* params;  // names and defaults, declaration order
    int param_count;          // from the signature, without the retval
    const VARTYPE* param_types;
    VARTYPE retval_type;  // VT_EMPTY: none
    Invoker invoke;
    int name_count;  // entries in params
};

struct InterfaceInfo {
    const char* name;
    IID iid;
    const MemberInfo* members;
    std::size_t count;
    const MemberInfo* find(DISPID id) const;
    const MemberInfo* find(const char* member_name) const;  // ASCII letters in any case
};

// The type information handed out by GetTypeInfo: a static object over one table.
class ITypeInfo : public IUnknown {
public:
    virtual const InterfaceInfo* interface_info() = 0;

protected:
    ~ITypeInfo() = default;
};
// The ITypeInfo of a table: a static object beside it (AddRef and Release count nothing).
class TableTypeInfo final : public ITypeInfo {
public:
    explicit constexpr TableTypeInfo(const InterfaceInfo& info) : info_(info) {}
    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    const InterfaceInfo* interface_info() override { return &info_; }

private:
    const InterfaceInfo& info_;
};

// One name (no named arguments): its id, else DISP_E_UNKNOWNNAME with DISPID_UNKNOWN.
HRESULT DispGetIDsOfNames(ITypeInfo* info, OLECHAR** names, UINT count, DISPID* ids);
// Checks the kind, the count and the types of the arguments against the table, fills in defaults,
// dereferences by-reference arguments once, and calls the member on `object` (the interface pointer
// the table was made for). Errors: DISP_E_MEMBERNOTFOUND (unknown id or wrong kind),
// DISP_E_NONAMEDARGS, DISP_E_BADPARAMCOUNT (too many), DISP_E_PARAMNOTOPTIONAL (a required one
// missing), DISP_E_TYPEMISMATCH and DISP_E_OVERFLOW (with *arg_error the argument's position in
// params->rgvarg). Otherwise the member's own result.
HRESULT DispInvoke(void* object, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error);

// The thunks: member<&I::Fn>(...) builds a MemberInfo from a member-function pointer.
namespace detail {

template <class T>
struct In;
template <>
struct In<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct In<unsigned int> {
    static constexpr VARTYPE vt = VT_UINT;
    static unsigned int get(VARIANT& v) { return v.uintVal; }
};
template <>
struct In<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL get(VARIANT& v) { return v.boolVal; }
};
template <>
struct In<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT get(VARIANT& v) { return v; }
};

template <class T>
struct Out;
template <>
struct Out<VARIANT_BOOL*> {
    static constexpr VARTYPE vt = VT_BOOL;
    VARIANT_BOOL value = VARIANT_FALSE;
    VARIANT_BOOL* ptr() { return &value; }
    void store(VARIANT* r) { r->vt = VT_BOOL, r->boolVal = value; }
};
template <>
struct Out<BSTR*> {
    static constexpr VARTYPE vt = VT_BSTR;
    BSTR value = nullptr;
    BSTR* ptr() { return &value; }
    void store(VARIANT* r) { r->vt = VT_BSTR, r->bstrVal = value; }
};
template <>
struct Out<IDispatch**> {
    static constexpr VARTYPE vt = VT_DISPATCH;
    IDispatch* value = nullptr;
    IDispatch** ptr() { return &value; }
    void store(VARIANT* r) { r->vt = VT_DISPATCH, r->pdispVal = value; }
};
template <>
struct Out<IUnknown**> {
    static constexpr VARTYPE vt = VT_UNKNOWN;
    IUnknown* value = nullptr;
    IUnknown** ptr() { return &value; }
    void store(VARIANT* r) { r->vt = VT_UNKNOWN, r->punkVal = value; }
};
template <>
struct Out<std::int32_t*> {
    static constexpr VARTYPE vt = VT_I4;
    std::int32_t value = 0;
    std::int32_t* ptr() { return &value; }
    void store(VARIANT* r) { r->vt = VT_I4, r->lVal = value; }
};
template <>
struct Out<VARIANT*> {
    static constexpr VARTYPE vt = VT_VARIANT;
    VARIANT value{};
    VARIANT* ptr() { return &value; }
    void store(VARIANT* r) { *r = value; }
};

template <class T>
struct IsOut : std::false_type {};
template <class T>
requires requires { Out<T>::vt; }
struct IsOut<T> : std::true_type {};

template <auto Fn>
struct Thunk;

template <class I, class... A, HRESULT (I::*Fn)(A...)>
struct Thunk<Fn> {
    using Args = std::tuple<A...>;
    static constexpr int total = sizeof...(A);
    static constexpr bool has_out =
        total > 0 && IsOut<std::tuple_element_t<(total > 0 ? total - 1 : 0), std::tuple<A..., void>>>::value;
    static constexpr int in_count = total - (has_out ? 1 : 0);

    template <std::size_t... K>
    static constexpr auto types(std::index_sequence<K...>) {
        return std::array<VARTYPE, sizeof...(K) + 1>{In<std::tuple_element_t<K, Args>>::vt..., VT_EMPTY};
    }
    static constexpr auto param_types = types(std::make_index_sequence<in_count>{});

    template <std::size_t... K>
    static HRESULT call(void* object, VARIANT* args, VARIANT* retval, std::index_sequence<K...>) {
        I* self = static_cast<I*>(object);
        if constexpr (has_out) {
            Out<std::tuple_element_t<total - 1, Args>> out;
            HRESULT hr = (self->*Fn)(In<std::tuple_element_t<K, Args>>::get(args[K])..., out.ptr());
            if (retval) out.store(retval);
            return hr;
        } else {
            return (self->*Fn)(In<std::tuple_element_t<K, Args>>::get(args[K])...);
        }
    }
    static HRESULT invoke(void* object, VARIANT* args, VARIANT* retval) {
        return call(object, args, retval, std::make_index_sequence<in_count>{});
    }
    static constexpr VARTYPE retval_type() {
        if constexpr (has_out)
            return Out<std::tuple_element_t<total - 1, Args>>::vt;
        else
            return VT_EMPTY;
    }
};

}  // namespace detail

// One table row from a member-function pointer: member<&ITarvoAutomation::FTPConnect>(7, "FTPConnect",
// MemberKind::Method, params). `params` names the inputs in order, with their default texts.
template <auto Fn, std::size_t N>
constexpr MemberInfo member(DISPID id, const char* name, MemberKind kind, const ParamInfo (&params)[N]) {
    using T = detail::Thunk<Fn>;
    return MemberInfo{
        id, name, kind, params, T::in_count, T::param_types.data(), T::retval_type(), &T::invoke, static_cast<int>(N)};
}
template <auto Fn>
constexpr MemberInfo member(DISPID id, const char* name, MemberKind kind) {
    using T = detail::Thunk<Fn>;
    return MemberInfo{id, name, kind, nullptr, T::in_count, T::param_types.data(), T::retval_type(), &T::invoke, 0};
}

}  // namespace com
