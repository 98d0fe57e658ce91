/*
 * Presents a stored engine list to COM clients as a collection, its entries and an enumerator, and
 * builds the list of compare results. The collection makes one item object per engine entry when
 * it is created and does not change afterwards; items read their texts straight from the entries
 * in the slot. Lifetime runs through reference counts: enumerators keep the collection, while
 * collections and items each keep the automation object and a hold on the slot. Late-bound calls
 * go through the type information tables to the same methods that direct callers use.
 */
#include "comsource/list_objects.h"

#include "comsource/member_table.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace tarvo {

using namespace com;

// FTPListItems ----------------------------------------------------------------------------------

FTPListItems* FTPListItems::create(TarvoAutomation* owner, int slot_id) {
    auto* c = new (std::nothrow) FTPListItems(owner, slot_id);
    if (!c) return nullptr;
    // The constructor has already taken a hold on the slot, so the list cannot go away during the
    // loop. An id with no slot gives an empty collection, not a failure.
    ComListSlot* slot = owner->bridge().list_slot_at(slot_id);
    for (const engine::ListItem* e = slot ? slot->items.first : nullptr; e; e = e->next) {
        auto* item = new (std::nothrow) FTPListItem(owner, slot_id, e);
        if (!item) {
            // The count is still 0 here, so one AddRef and Release take it to 1 and back, which
            // runs the destructor and releases the items made so far.
            c->AddRef();
            c->Release();
            return nullptr;
        }
        // This is the collection's own reference; the destructor gives it back, and an item that a
        // client still holds lives on.
        item->AddRef();
        c->items_.push_back(item);
    }
    return c;
}

FTPListItems::FTPListItems(TarvoAutomation* owner, int slot_id) : owner_(owner), slot_id_(slot_id) {
    owner_->AddRef();
    owner_->bridge().list_slot_hold(slot_id_);
    ++com_live_objects;
}

FTPListItems::~FTPListItems() {
    for (FTPListItem* item : items_) item->Release();
    // The slot has to be released before the owner: the list store belongs to the owner's bridge,
    // which may go with the last reference to the owner.
    owner_->bridge().list_slot_release(slot_id_);
    owner_->Release();
    --com_live_objects;
}

HRESULT FTPListItems::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown, IDispatch and the list interface all get the same pointer, which keeps the
    // object's COM identity the same whichever interface is asked for.
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IFTPListItems)) return E_NOINTERFACE;
    *out = static_cast<IFTPListItems*>(this);
    AddRef();
    return S_OK;
}
ULONG FTPListItems::AddRef() { return refs_.add(); }
ULONG FTPListItems::Release() {
    // The count is kept in a local because the object may be gone by the time it is returned.
    unsigned left = refs_.release();
    if (left == 0) delete this;
    return left;
}
HRESULT FTPListItems::GetTypeInfoCount(UINT* count) { return count ? (*count = 1, S_OK) : E_POINTER; }
HRESULT FTPListItems::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
    // The type information is a global object, so its address is handed out without counting a
    // reference.
    return out ? (*out = &list_items_type_info, S_OK) : E_POINTER;
}
HRESULT FTPListItems::GetIDsOfNames(const IID&, OLECHAR** names, UINT count, LCID, DISPID* ids) {
    // Only a member name can be looked up; a request that also names arguments is refused as a
    // whole.
    if (count >= 2) return E_INVALIDARG;
    return DispGetIDsOfNames(&list_items_type_info, names, count, ids);
}
HRESULT FTPListItems::Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* arg_error) {
    // The table holds pointers to members of IFTPListItems, so the object is passed as exactly
    // that interface.
    return DispInvoke(static_cast<IFTPListItems*>(this), &list_items_type_info, id, flags, params, result, exception,
                      arg_error);
}

HRESULT FTPListItems::get_Count(std::int32_t* out) {
    if (!out) return E_POINTER;
    *out = static_cast<std::int32_t>(items_.size());
    return S_OK;
}

HRESULT FTPListItems::item_variant(size_t index, VARIANT* out) const {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_DISPATCH;
    // The pointer is borrowed, so the local variant is not cleared; VariantCopy adds the reference
    // that the caller's copy owns.
    self.pdispVal = items_[index];
    return VariantCopy(out, &self);
}

HRESULT FTPListItems::get_Item(VARIANT index, VARIANT* out) {
    if (!out) return E_POINTER;
    // 64 bits hold both signed and unsigned 32-bit indexes: an unsigned 4294967295 stays large and
    // fails the range check instead of turning into -1.
    std::int64_t i = 0;
    switch (index.vt) {
        case VT_I2: i = index.iVal; break;
        case VT_UI2: i = index.uiVal; break;
        case VT_I4:
        case VT_INT: i = index.lVal; break;
        case VT_UI4:
        case VT_UINT: i = index.uintVal; break;
        // Texts, floating-point numbers and by-reference variants are not converted; they get
        // S_FALSE, like an index out of range, and the output is left untouched.
        default: return S_FALSE;
    }
    // Indexes count from 0: with three items, 0 to 2 are found, while 3 and -1 are not.
    if (i < 0 || static_cast<std::uint64_t>(i) >= items_.size()) return S_FALSE;
    return item_variant(static_cast<size_t>(i), out);
}

HRESULT FTPListItems::get__NewEnum(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* e = new (std::nothrow) FTPListEnumVARIANT(this, 0);
    if (!e) return E_OUTOFMEMORY;
    // The count goes to 1 here, to 2 in QueryInterface and back to 1 on Release, which leaves the
    // caller's reference. If QueryInterface failed, the same Release would delete the enumerator.
    e->AddRef();
    HRESULT hr = e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    e->Release();
    return hr;
}

HRESULT FTPListItems::FTPSaveList(BSTR b_filepath) {
    // The outcome is reported through the owner's FTP flag: a path that cannot be taken over or a
    // missing slot sets it to 1, and the call itself still returns S_OK.
    int& r = owner_->flag(FTP_RESULT);
    r = -1;
    std::string path;
    if (!owner_->texts({{b_filepath, &path}})) return r = 1, S_OK;
    ComListSlot* slot = owner_->bridge().list_slot_at(slot_id_);
    if (!slot) return r = 1, S_OK;
    owner_->finish(engine::op_save_list(owner_->engine(), slot->items, path), &r);
    return S_OK;
}

// FTPListItem -----------------------------------------------------------------------------------

FTPListItem::FTPListItem(TarvoAutomation* owner, int slot_id, const engine::ListItem* entry)
    : owner_(owner), slot_id_(slot_id), entry_(entry) {
    owner_->AddRef();
    // entry_ points into the slot's list, so each item needs a hold of its own; with only the
    // collection's hold, the pointer would dangle once the collection was gone.
    owner_->bridge().list_slot_hold(slot_id_);
    ++com_live_objects;
}

FTPListItem::~FTPListItem() {
    owner_->bridge().list_slot_release(slot_id_);
    owner_->Release();
    --com_live_objects;
}

HRESULT FTPListItem::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IFTPListItem)) return E_NOINTERFACE;
    *out = static_cast<IFTPListItem*>(this);
    AddRef();
    return S_OK;
}
ULONG FTPListItem::AddRef() { return refs_.add(); }
ULONG FTPListItem::Release() {
    unsigned left = refs_.release();
    if (left == 0) delete this;
    return left;
}
HRESULT FTPListItem::GetTypeInfoCount(UINT* count) { return count ? (*count = 1, S_OK) : E_POINTER; }
HRESULT FTPListItem::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
    return out ? (*out = &list_item_type_info, S_OK) : E_POINTER;
}
HRESULT FTPListItem::GetIDsOfNames(const IID&, OLECHAR** names, UINT count, LCID, DISPID* ids) {
    if (count >= 2) return E_INVALIDARG;
    return DispGetIDsOfNames(&list_item_type_info, names, count, ids);
}
HRESULT FTPListItem::Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, UINT* arg_error) {
    return DispInvoke(static_cast<IFTPListItem*>(this), &list_item_type_info, id, flags, params, result, exception,
                      arg_error);
}

namespace {
// Shared by the text properties: each call makes a new BSTR, which the caller has to free.
HRESULT text_out(const std::string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = bstr_from_utf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT FTPListItem::get_Name(BSTR* out) { return text_out(entry_->name, out); }
HRESULT FTPListItem::get_Size(BSTR* out) { return text_out(entry_->size, out); }
HRESULT FTPListItem::get_ModTime(BSTR* out) { return text_out(entry_->modtime, out); }
HRESULT FTPListItem::get_IsFolder(VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = entry_->isfolder == engine::ENTRY_FOLDER ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// FTPListEnumVARIANT ----------------------------------------------------------------------------

FTPListEnumVARIANT::FTPListEnumVARIANT(FTPListItems* collection, std::int64_t position)
    : collection_(collection), position_(position) {
    // Keeping the collection is enough, since the collection keeps its items and the slot.
    collection_->AddRef();
    ++com_live_objects;
}

FTPListEnumVARIANT::~FTPListEnumVARIANT() {
    collection_->Release();
    --com_live_objects;
}

HRESULT FTPListEnumVARIANT::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IEnumVARIANT)) return E_NOINTERFACE;
    *out = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
}
ULONG FTPListEnumVARIANT::AddRef() { return refs_.add(); }
ULONG FTPListEnumVARIANT::Release() {
    unsigned left = refs_.release();
    if (left == 0) delete this;
    return left;
}

HRESULT FTPListEnumVARIANT::Next(ULONG wanted, VARIANT* items, ULONG* fetched) {
    if (fetched) *fetched = 0;
    if (wanted && !items) return E_POINTER;
    // Every requested element is initialised first, so those beyond the end of the list come back
    // empty rather than undefined.
    for (ULONG i = 0; i < wanted; ++i) VariantInit(&items[i]);
    if (position_ < 0) return E_INVALIDARG;
    ULONG got = 0;
    const auto count = static_cast<std::int64_t>(collection_->size());
    // With five items and requests for three, the first call gives 3 and S_OK, the second 2 and
    // S_FALSE, and the third 0 and S_FALSE.
    while (position_ < count && got < wanted) {
        if (HRESULT hr = collection_->item_variant(static_cast<size_t>(position_), &items[got]); FAILED(hr)) return hr;
        ++position_;
        ++got;
    }
    if (fetched) *fetched = got;
    return got == wanted ? S_OK : S_FALSE;
}

HRESULT FTPListEnumVARIANT::Skip(ULONG count) {
    const auto size = static_cast<std::int64_t>(collection_->size());
    position_ += count;  // 64 bits: a large count cannot wrap
    // From position 2 of 5, skipping 10 gives 12, which is cut to 5 with S_FALSE; skipping 3 ends
    // exactly at 5 and is S_OK.
    if (position_ > size) {
        position_ = size;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT FTPListEnumVARIANT::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT FTPListEnumVARIANT::Clone(IEnumVARIANT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The copy shares the collection and starts at the current position; from then on the two move
    // independently.
    auto* e = new (std::nothrow) FTPListEnumVARIANT(collection_, position_);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    HRESULT hr = e->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(out));
    e->Release();
    return hr;
}

// The compare list ------------------------------------------------------------------------------

void com_build_compare_list(const std::string& kind, const engine::FileEntryList* entries, engine::ItemList& list) {
    // The old contents go first, so an unknown kind or missing entries leave an empty list.
    engine::list_free_items(list);
    int k = com_keyword(kind, {{"sourceonly", 1}, {"destinationonly", 2}, {"identical", 16}, {"nonidentical", 8}});
    if (k < 0 || !entries) return;
    for (const engine::FileEntry* e = entries->first; e; e = e->next) {
        std::uint32_t bits = e->compare_bits;
        // The whole value is compared, not single bits: "nonidentical" accepts any one of five
        // values, and an entry with 24 (8 and 16 together) matches no kind.
        bool match = k == 8 ? (bits == 8 || bits == 32 || bits == 64 || bits == 128 || bits == 256)
                            : bits == static_cast<std::uint32_t>(k);
        if (!match) continue;
        engine::ListItem* item = engine::list_append_item(list);
        // Only these three fields are filled in; the texts are copied, so the list does not depend
        // on the run's entries.
        item->name = e->name;
        item->pathname = e->full_path;
        item->isfolder = e->type;
    }
}

}  // namespace tarvo
