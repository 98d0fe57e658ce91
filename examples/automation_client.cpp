// A short automation client: creates the object by its ProgID, connects to an FTP server, lists the
// remote folder and downloads one file into a local folder, calling every member by name as a script
// host would.
//
//   automation_client HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FOLDER
//
// REMOTE_FILE may be a path (/incoming/r2.csv): the file is written into LOCAL_FOLDER under its last
// name (LOCAL_FOLDER/r2.csv), as the local name given to FTPDownload says. Without one, a download
// would write the remote path below the local folder (LOCAL_FOLDER/incoming/r2.csv), which works only
// where that folder exists.
//
// Built against an installation in PREFIX (its headers and client runtime, the library's folder as
// the run path):
//   g++ -std=c++20 -I PREFIX/include/tarvo automation_client.cpp -L PREFIX/lib -ltarvocom
//       -Wl,-rpath,PREFIX/lib,--disable-new-dtags -o automation_client          (one line)
// The library is loaded from $TARVO_COM_LIBRARY_DIR when that is set, else where the dynamic loader
// finds it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_create.h"
#include "platform/com/variant.h"

using namespace com;

namespace {

VARIANT text(const std::string& t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_utf8(t);
    return v;
}

// Calls a member by name with its arguments first to last; the result goes to *result when given.
HRESULT call(IDispatch* object, const std::string& name, WORD kind, std::vector<VARIANT> args,
             VARIANT* result = nullptr) {
    std::u16string wide = utf8_to_utf16(name);
    OLECHAR* names[1] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (SUCCEEDED(hr)) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID put = DISPID_PROPERTYPUT;
        bool is_put = kind == DISPATCH_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), is_put ? &put : nullptr, static_cast<UINT>(reversed.size()),
                          is_put ? 1u : 0u};
        hr = object->Invoke(id, IID_NULL, 0, kind, &params, result, nullptr, nullptr);
    }
    for (VARIANT& v : args) VariantClear(&v);
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08X\n", name.c_str(), static_cast<unsigned>(hr));
    return hr;
}

bool succeeded(IDispatch* object) {
    VARIANT ok;
    VariantInit(&ok);
    call(object, "IsFTPSuccess", DISPATCH_PROPERTYGET, {}, &ok);
    return ok.vt == VT_BOOL && ok.boolVal == VARIANT_TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FOLDER\n", argv[0]);
        return 2;
    }
    IDispatch* ftp = nullptr;
    std::string error;
    if (FAILED(
            create_by_progid("TarvoAutomation.Application", IID_IDispatch, reinterpret_cast<void**>(&ftp), &error))) {
        std::fprintf(stderr, "cannot create TarvoAutomation.Application: %s\n", error.c_str());
        return 1;
    }
    call(ftp, "Host", DISPATCH_PROPERTYPUT, {text(argv[1])});
    call(ftp, "User", DISPATCH_PROPERTYPUT, {text(argv[3])});
    call(ftp, "Pass", DISPATCH_PROPERTYPUT, {text(argv[4])});
    int status = 1;
    call(ftp, "FTPConnect", DISPATCH_METHOD, {text(argv[2])});  // a numeric text converts to the port
    if (succeeded(ftp)) {
        VARIANT list;
        VariantInit(&list);
        call(ftp, "FTPGetList", DISPATCH_PROPERTYGET, {text("remote")}, &list);
        if (list.vt == VT_DISPATCH && list.pdispVal) {
            VARIANT count;
            VariantInit(&count);
            call(list.pdispVal, "Count", DISPATCH_PROPERTYGET, {}, &count);
            for (int i = 0; i < count.lVal; ++i) {
                VARIANT index, item, name;
                VariantInit(&index), VariantInit(&item), VariantInit(&name);
                index.vt = VT_I4;
                index.lVal = i;
                call(list.pdispVal, "Item", DISPATCH_PROPERTYGET, {index}, &item);
                if (item.vt == VT_DISPATCH) call(item.pdispVal, "Name", DISPATCH_PROPERTYGET, {}, &name);
                std::printf("%s\n", bstr_to_utf8(name.vt == VT_BSTR ? name.bstrVal : nullptr).c_str());
                VariantClear(&name);
                VariantClear(&item);
            }
        }
        VariantClear(&list);
        // A local folder that cannot be set would leave the download to the one a connect sets (/).
        call(ftp, "FTPSetPath", DISPATCH_METHOD, {text("local"), text(argv[6])});
        if (succeeded(ftp)) {
            const std::string remote = argv[5];
            const std::string name = remote.substr(remote.find_last_of('/') + 1);
            call(ftp, "FTPDownload", DISPATCH_METHOD, {text("file"), text(remote), text(name)});
            if (succeeded(ftp)) status = 0;
        }
        call(ftp, "FTPDisconnect", DISPATCH_METHOD, {});
    }
    ftp->Release();
    return status;
}
