// The class factory, the entry points, and the lifetimes of the objects: collections, items and
// enumerators stay usable whatever the client releases first; nothing is left behind.
#include <gtest/gtest.h>

#include "automation_client.h"
#include "support/temp_dir.h"

using namespace com;
using namespace comtest;

namespace {

IClassFactory* factory_for(const CLSID& clsid) {
    IClassFactory* f = nullptr;
    EXPECT_EQ(get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    return f;
}

// A local listing of a folder with three files, through a fresh object.
Dispatch three_item_list(const testsupport::TempDir& dir, Dispatch& owner) {
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) testsupport::write_file(dir / n, n);
    owner = create_automation();
    owner.put("ConsoleLog", Var::b(false));
    EXPECT_EQ(owner.call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    Result r = owner.get("FTPGetList", {"local", Var::u(1)});
    EXPECT_EQ(r.hr, S_OK);
    return Dispatch(r.value.dispatch(), true);
}

}  // namespace

TEST(ObjectLifetime, FactoryAndEntryPoints) {
    EXPECT_EQ(register_server(), S_FALSE);
    // Any class id gives a working factory (here the id of the list collection).
    IClassFactory* f = factory_for(tarvo::CLSID_FTPListItems);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(can_unload_now(), S_FALSE);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_class_object(tarvo::CLSID_TarvoAutomation, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    IUnknown* outer = f;
    EXPECT_EQ(f->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    IDispatch* d = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    void* list = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(tarvo::IID_IFTPListItems, &list), E_NOINTERFACE);
    EXPECT_EQ(list, nullptr);
    std::u16string a = u"Host", b = u"value";
    OLECHAR* two[2] = {a.data(), b.data()};
    DISPID ids[2];
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, two, 2, 0, ids), E_INVALIDARG);
    d->Release();
    f->LockServer(1);
    f->Release();
    EXPECT_EQ(can_unload_now(), S_FALSE);  // the lock holds the server
    IClassFactory* again = factory_for(tarvo::CLSID_TarvoAutomation);
    again->LockServer(0);
    again->Release();
    EXPECT_EQ(can_unload_now(), S_OK);
}

TEST(ObjectLifetime, CollectionItemsAndEnumerators) {
    testsupport::TempDir dir;
    Dispatch owner;
    Dispatch list = three_item_list(dir, owner);
    ASSERT_TRUE(list);
    EXPECT_EQ(list.get("Count").value.v.lVal, 3);
    // Item: integer index types in range; anything else S_FALSE with an empty result.
    struct Case {
        Var index;
        HRESULT hr;
        std::string name;
    } cases[] = {
        {Var::i(0), S_OK, "a.txt"}, {Var::i(2), S_OK, "c.txt"}, {Var::u(1), S_OK, "b.txt"},  {Var::i(3), S_FALSE, ""},
        {Var::i(-1), S_FALSE, ""},  {Var("1"), S_FALSE, ""},    {Var::r8(1.0), S_FALSE, ""},
    };
    auto* items = static_cast<tarvo::IFTPListItems*>(list.get());
    for (Case& c : cases) {
        Var out;
        EXPECT_EQ(items->get_Item(c.index.v, &out.v), c.hr) << c.name;
        if (c.hr == S_OK)
            EXPECT_EQ(name_of(Dispatch(out.dispatch(), true)), c.name);
        else
            EXPECT_EQ(out.v.vt, VT_EMPTY);
    }
    Var vt_i2;
    vt_i2.v.vt = VT_I2;
    vt_i2.v.iVal = -1;
    Var out;
    EXPECT_EQ(items->get_Item(vt_i2.v, &out.v), S_FALSE);

    // The enumerator: Next beyond the end, Skip, Reset, Clone.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(items->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unknown->Release();
    list.reset();   // the enumerator keeps the collection
    owner.reset();  // and the collection the object
    VARIANT got[10];
    ULONG fetched = 99;
    EXPECT_EQ(en->Next(10, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(name_of(Dispatch(got[2].pdispVal, true)), "c.txt");
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
    EXPECT_EQ(en->Reset(), S_OK);
    EXPECT_EQ(en->Skip(3), S_OK);
    EXPECT_EQ(en->Skip(0xFFFFFFFFu), S_FALSE);
    EXPECT_EQ(en->Reset(), S_OK);
    EXPECT_EQ(en->Skip(1), S_OK);
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(en->Clone(&clone), S_OK);
    en->Release();
    ASSERT_EQ(clone->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(name_of(Dispatch(got[0].pdispVal, true)), "b.txt");
    VariantClear(&got[0]);
    clone->Release();
    EXPECT_EQ(can_unload_now(), S_OK);
}

TEST(ObjectLifetime, ItemOutlivesItsCollectionAndObject) {
    testsupport::TempDir dir;
    Dispatch owner;
    Dispatch list = three_item_list(dir, owner);
    Result first = list.get("Item", {Var::i(0)});
    Dispatch item(first.value.dispatch(), true);
    VariantClear(&first.value.v);
    list.reset();
    owner.reset();
    EXPECT_EQ(name_of(item), "a.txt");
    EXPECT_FALSE(item.get("IsFolder").value.truth());
    item.reset();
    EXPECT_EQ(can_unload_now(), S_OK);
    // A For Each over a member's direct result, the result released before the walk.
    Dispatch owner2;
    std::vector<Dispatch> seen = for_each(three_item_list(dir, owner2));
    owner2.reset();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(name_of(seen[1]), "b.txt");
}

TEST(ObjectLifetime, HundredObjectsReleasedWithoutDisconnecting) {
    testsupport::TempDir dir;
    std::vector<Dispatch> objects;
    for (int i = 0; i < 100; ++i) {
        objects.push_back(create_automation());
        ASSERT_TRUE(objects.back());
        objects.back().put("ConsoleLog", Var::b(false));
        objects.back().put("Pass", "secret");
        objects.back().call("SetLogFile", {dir / ("log" + std::to_string(i))});
        EXPECT_EQ(objects.back().call("FTPSetPath", {"local", dir.path()}).hr, S_OK);
    }
    objects.clear();
    EXPECT_EQ(can_unload_now(), S_OK);  // LeakSanitizer checks the rest at exit
}
