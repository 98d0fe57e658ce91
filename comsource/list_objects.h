// The list objects: FTPListItems (a collection over one list result), FTPListItem (one entry) and
// FTPListEnumVARIANT (its For Each enumerator). A collection and its items hold a reference on the
// automation object whose list store they show, and on the list's slot there, and an enumerator one
// on its collection, so each stays usable whatever the client releases first; the list is freed once
// the last of them goes.
#pragma once
#include <cstdint>
#include <vector>

#include "base/records.h"
#include "comsource/automation_object.h"

namespace tarvo {

class FTPListItem;

class FTPListItems final : public IFTPListItems {
public:
    // A collection over the slot's list, with one item per entry (reference count 0).
    static FTPListItems* create(TarvoAutomation* owner, int slot_id);

    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT GetTypeInfoCount(com::UINT* count) override;
    com::HRESULT GetTypeInfo(com::UINT index, com::LCID locale, com::ITypeInfo** out) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, com::UINT count, com::LCID locale,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, com::WORD flags, com::DISPPARAMS* params,
                        VARIANT* result, com::EXCEPINFO* exception, com::UINT* arg_error) override;
    HRESULT get_Count(std::int32_t* val_p) override;
    HRESULT get_Item(VARIANT index, VARIANT* item_p) override;
    HRESULT get__NewEnum(IUnknown** val_pp) override;
    HRESULT FTPSaveList(BSTR b_filepath) override;

    size_t size() const { return items_.size(); }
    // A VT_DISPATCH copy (with its own reference) of the item at a position.
    HRESULT item_variant(size_t index, VARIANT* out) const;

private:
    FTPListItems(TarvoAutomation* owner, int slot_id);
    ~FTPListItems();
    RefCount refs_;
    TarvoAutomation* owner_;
    int slot_id_;
    std::vector<FTPListItem*> items_;
};

class FTPListItem final : public IFTPListItem {
public:
    FTPListItem(TarvoAutomation* owner, int slot_id, const engine::ListItem* entry);

    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT GetTypeInfoCount(com::UINT* count) override;
    com::HRESULT GetTypeInfo(com::UINT index, com::LCID locale, com::ITypeInfo** out) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, com::UINT count, com::LCID locale,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, com::WORD flags, com::DISPPARAMS* params,
                        VARIANT* result, com::EXCEPINFO* exception, com::UINT* arg_error) override;
    HRESULT get_Name(BSTR* b_name) override;
    HRESULT get_IsFolder(VARIANT_BOOL* f_is_folder) override;
    HRESULT get_Size(BSTR* b_size) override;
    HRESULT get_ModTime(BSTR* b_modtime) override;

private:
    ~FTPListItem();
    RefCount refs_;
    TarvoAutomation* owner_;
    int slot_id_;
    const engine::ListItem* entry_;
};

class FTPListEnumVARIANT final : public com::IEnumVARIANT {
public:
    FTPListEnumVARIANT(FTPListItems* collection, std::int64_t position);

    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT Next(com::ULONG wanted, VARIANT* items, com::ULONG* fetched) override;
    com::HRESULT Skip(com::ULONG count) override;
    com::HRESULT Reset() override;
    com::HRESULT Clone(com::IEnumVARIANT** out) override;

private:
    ~FTPListEnumVARIANT();
    RefCount refs_;
    FTPListItems* collection_;
    std::int64_t position_;
};

// Fills `list` with the entries of the last synchronisation, backup or compare run whose compare
// result matches the kind ("sourceonly", "destinationonly", "identical", "nonidentical"; any letter
// case; another kind matches nothing).
void com_build_compare_list(const std::string& kind, const engine::FileEntryList* entries, engine::ItemList& list);

}  // namespace tarvo
