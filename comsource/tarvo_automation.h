// The automation interface of tarvoautomation, for clients that bind early (compiled against this
// header) and for the library itself. Late-bound clients call the same members by name through
// IDispatch. Members never fail with an HRESULT for an operation that failed: they return S_OK and
// report through the success properties (IsFTPSuccess ... IsPGPSuccess, IsSuccess).
//
// Objects are made with com::create_by_progid(TARVO_AUTOMATION_PROGID, ...) (platform/com/com_create.h).
// One object serves one caller thread at a time; different objects may be used on different threads.
#pragma once
#include <cstdint>

#include "platform/com/com_types.h"

namespace tarvo {

using com::BSTR;
using com::HRESULT;
using com::IDispatch;
using com::IUnknown;
using com::VARIANT;
using com::VARIANT_BOOL;

// Late-bound clients carry this text in their own scripts and macros, so it is as fixed as the ids
// below: a changed spelling leaves existing callers without an object.
inline constexpr const char* TARVO_AUTOMATION_PROGID = "TarvoAutomation.Application";

// The ids from here down are compiled into early-bound clients and have to stay as they are. A
// CLSID names a class that can be made, while an IID stands for one exact virtual table layout: a
// client that asks for an old IID and gets a table with another order calls through the wrong
// slots.
inline constexpr com::GUID LIBID_TarvoAutomationLib = {
    0xA2603589, 0x6D7D, 0x4FB3, {0x8A, 0xB2, 0x62, 0xA3, 0x39, 0x4D, 0x58, 0xA4}};
inline constexpr com::CLSID CLSID_TarvoAutomation = {
    0xB7DC2829, 0xCBC0, 0x46CD, {0x87, 0x51, 0x4A, 0x2D, 0x6D, 0x67, 0xAD, 0x2C}};
inline constexpr com::CLSID CLSID_FTPListItems = {
    0x3432C7BA, 0xD5F2, 0x484E, {0xB4, 0x09, 0xBB, 0x56, 0x38, 0x30, 0x17, 0x97}};
// The other three class ids have a matching interface id below. This one has none, because
// enumeration in COM goes through the standard IEnumVARIANT interface.
inline constexpr com::CLSID CLSID_FTPListEnumVARIANT = {
    0xCDB4EC82, 0x38F7, 0x4C18, {0x97, 0xD6, 0x05, 0x81, 0x1A, 0xEC, 0xAA, 0xB3}};
inline constexpr com::CLSID CLSID_FTPListItem = {
    0x8D261876, 0x1582, 0x4DF0, {0x82, 0xCB, 0xFA, 0x5C, 0xC1, 0xC4, 0xA7, 0x87}};
// A client that holds a plain IDispatch pointer gets one of the three interfaces by calling
// QueryInterface with its id. The pointer it receives carries a reference of its own, to be given
// back with Release.
inline constexpr com::IID IID_ITarvoAutomation = {
    0xF08F2037, 0x1964, 0x4476, {0xBD, 0xBC, 0x66, 0x8B, 0x7E, 0x0E, 0xEF, 0xA1}};
inline constexpr com::IID IID_IFTPListItems = {
    0x9643D1BA, 0xA2B0, 0x4438, {0x9F, 0x25, 0x0A, 0x2D, 0x38, 0xB4, 0x56, 0xB9}};
inline constexpr com::IID IID_IFTPListItem = {
    0xB0667EEC, 0xF1DF, 0x40F2, {0xBA, 0xA5, 0xF6, 0xDC, 0x29, 0x4A, 0x0E, 0x02}};

// Dispatch id n sits in virtual slot n + 6 (after IUnknown and IDispatch).
class ITarvoAutomation : public IDispatch {
public:
    // IUnknown fills slots 0 to 2 and IDispatch 3 to 6, so id 1 lands in slot 7 and id 80 in slot
    // 86. The order of declaration is therefore a binary contract: a member inserted, removed or
    // moved shifts those after it, and early-bound clients then call the wrong function without an
    // error.
    virtual HRESULT put_Host(BSTR value) = 0;                                                               // 1
    // Host, User and Pass each have an Enc twin with the same signature. The interface declares no
    // getter for any of the six, so a client cannot read back what it has set.
    virtual HRESULT put_HostEnc(BSTR value) = 0;                                                            // 2
    virtual HRESULT put_User(BSTR value) = 0;                                                               // 3
    virtual HRESULT put_UserEnc(BSTR value) = 0;                                                            // 4
    virtual HRESULT put_Pass(BSTR value) = 0;                                                               // 5
    virtual HRESULT put_PassEnc(BSTR value) = 0;                                                            // 6
    // The connect members carry only a port, so the host has to reach the object through the put_
    // members before the call.
    virtual HRESULT FTPConnect(unsigned int n_port) = 0;                                                    // 7
    virtual HRESULT FTPConnectSSL(unsigned int n_port) = 0;                                                 // 8
    virtual HRESULT FTPConnectSSLI(unsigned int n_port) = 0;                                                // 9
    virtual HRESULT FTPConnectSSLC(unsigned int n_port) = 0;                                                // 10
    virtual HRESULT FTPConnectSSH(unsigned int n_port) = 0;                                                 // 11
    virtual HRESULT FTPDisconnect() = 0;                                                                    // 12
    // The seven getters with ids 13 to 19 share one signature: if two changed places, clients
    // would still compile and silently read the result of another group. A true VARIANT_BOOL is
    // -1, not 1, so clients test for non-zero.
    virtual HRESULT get_IsFTPSuccess(VARIANT_BOOL* f_is_success) = 0;                                       // 13
    virtual HRESULT get_IsMailSuccess(VARIANT_BOOL* f_is_success) = 0;                                      // 14
    virtual HRESULT get_IsFileSuccess(VARIANT_BOOL* f_is_success) = 0;                                      // 15
    virtual HRESULT get_IsSyncSuccess(VARIANT_BOOL* f_is_success) = 0;                                      // 16
    virtual HRESULT get_IsBackupSuccess(VARIANT_BOOL* f_is_success) = 0;                                    // 17
    virtual HRESULT get_IsCompareSuccess(VARIANT_BOOL* f_is_success) = 0;                                   // 18
    virtual HRESULT get_IsPGPSuccess(VARIANT_BOOL* f_is_success) = 0;                                       // 19
    // Here a text argument picks the flag at run time. The out pointer comes last, as in the other
    // getters with arguments, because late-bound callers receive that last parameter as the return
    // value.
    virtual HRESULT get_IsSuccess(BSTR b_flag, VARIANT_BOOL* f_is_success) = 0;                             // 20
    // The size is an unsigned int, so 4294967295 is the largest limit a client can pass.
    virtual HRESULT SetLogFile(BSTR b_filename, VARIANT_BOOL f_isappend, unsigned int n_rolloversize) = 0;  // 21
    virtual HRESULT put_ConsoleLog(VARIANT_BOOL value) = 0;                                                 // 22
    virtual HRESULT FTPSetPath(BSTR b_localremote, BSTR b_path) = 0;                                        // 23
    // The source name comes before the target name: a download takes remote then local, an upload
    // local then remote. Both are BSTR, so the compiler does not notice an exchange.
    virtual HRESULT FTPDownload(BSTR b_filefolder, BSTR b_remotename, BSTR b_localname) = 0;                // 24
    // The V form takes its extra argument first, not last, which moves the others by one place.
    // FTPUploadV, SyncRunV and BackupRunV are built the same way.
    virtual HRESULT FTPDownloadV(BSTR b_bycrcmd5sha1, BSTR b_filefolder, BSTR b_remotename,
                                 BSTR b_localname) = 0;                                     // 25
    virtual HRESULT FTPUpload(BSTR b_filefolder, BSTR b_localname, BSTR b_remotename) = 0;  // 26
    virtual HRESULT FTPUploadV(BSTR b_bycrcmd5sha1, BSTR b_filefolder, BSTR b_localname,
                               BSTR b_remotename) = 0;                                                      // 27
    // SetSource and SetDestination carry the path, rule and item list of one side each, while the
    // run members below take only rules. What a run works on is thus state of the object, set by
    // earlier calls.
    virtual HRESULT SetSource(BSTR b_localremote, BSTR b_path, BSTR b_sourcerule, BSTR b_itemlist) = 0;     // 28
    virtual HRESULT SetDestination(BSTR b_localremote, BSTR b_path, BSTR b_destrule, BSTR b_itemlist) = 0;  // 29
    virtual HRESULT SyncRun(BSTR b_syncrule) = 0;                                                           // 30
    virtual HRESULT SyncRunV(BSTR b_verifyrule, BSTR b_syncrule) = 0;                                       // 31
    virtual HRESULT BackupRun(BSTR b_backuprule) = 0;                                                       // 32
    virtual HRESULT BackupRunV(BSTR b_verifyrule, BSTR b_backuprule) = 0;                                   // 33
    virtual HRESULT CompareRun(BSTR b_comparerule) = 0;                                                     // 34
    virtual HRESULT FTPRename(BSTR b_localremote, BSTR b_oldname, BSTR b_newname) = 0;                      // 35
    virtual HRESULT FTPMakeFolder(BSTR b_localremote, BSTR b_name) = 0;                                     // 36
    virtual HRESULT FTPDelete(BSTR b_localremote, BSTR b_filefolder, BSTR b_name) = 0;                      // 37
    // By the COM rule for out strings, the caller owns the returned BSTR and frees it with
    // SysFreeString. The same holds for the other BSTR* parameters in this header.
    virtual HRESULT get_FTPCompress(BSTR b_name, BSTR* b_compressedname) = 0;                               // 38
    virtual HRESULT FTPUncompress(BSTR b_name) = 0;                                                         // 39
    virtual HRESULT FTPCopyLocal(BSTR b_sourcename, BSTR b_destpath) = 0;                                   // 40
    virtual HRESULT FTPMoveLocal(BSTR b_sourcename, BSTR b_destpath) = 0;                                   // 41
    virtual HRESULT FTPCustomCmd(BSTR b_cmdname) = 0;                                                       // 42
    virtual HRESULT DisablePASV() = 0;                                                                      // 43
    virtual HRESULT EnablePASV() = 0;                                                                       // 44
    virtual HRESULT SetNLST() = 0;                                                                          // 45
    virtual HRESULT UnsetNLST() = 0;                                                                        // 46
    // The two numbers stand side by side, so exchanging them still compiles. Neither can be
    // negative: an expected exit code of -1 arrives as 4294967295.
    virtual HRESULT FTPRunProgram(BSTR b_progname, BSTR b_progparam, BSTR b_userlogin, BSTR b_userpass,
                                  unsigned int n_timeoutval, unsigned int n_expexitcode) = 0;  // 47
    virtual HRESULT SetDupeRules(BSTR b_bysizedate, BSTR b_smallerolder, BSTR b_samesizedate, BSTR b_largernewer,
                                 BSTR b_renameext) = 0;                                                     // 48
    virtual HRESULT SetTransferType(BSTR b_asciibinauto) = 0;                                               // 49
    virtual HRESULT CertLoad(BSTR b_certfile, BSTR b_keyfile, BSTR b_passphrase) = 0;                       // 50
    virtual HRESULT PkeyLoad(BSTR b_keyfile, BSTR b_passphrase) = 0;                                        // 51
    // Sender, subject and text are given here, server, recipient and login only in the send
    // members. The message therefore lives in the object between the calls: create it, add lines
    // and files, then send.
    virtual HRESULT MailCreate(BSTR b_sendername, BSTR b_senderemail, BSTR b_subject, BSTR b_message) = 0;  // 52
    virtual HRESULT MailAddLine(BSTR b_messageline) = 0;                                                    // 53
    virtual HRESULT MailAddFile(BSTR b_filepath) = 0;                                                       // 54
    virtual HRESULT MailSend(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                             BSTR b_password) = 0;  // 55
    virtual HRESULT MailSendSSL(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                                BSTR b_password) = 0;  // 56
    virtual HRESULT MailSendTLS(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                                BSTR b_password) = 0;                                                              // 57
    virtual HRESULT PGPArmorOn() = 0;                                                                              // 58
    virtual HRESULT PGPArmorOff() = 0;                                                                             // 59
    // The second argument is a passphrase here but a user name in PGPEncrypt. Both are BSTR, so a
    // call changed from one member to the other still compiles with the wrong text in that place.
    virtual HRESULT PGPDecrypt(BSTR b_infilename, BSTR b_passphrase, BSTR b_outfilename, BSTR b_keyringfile) = 0;  // 60
    virtual HRESULT PGPEncrypt(BSTR b_infilename, BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) = 0;    // 61
    virtual HRESULT PGPExportPrivKey(BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) = 0;                 // 62
    virtual HRESULT PGPExportPubKey(BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) = 0;                  // 63
    virtual HRESULT PGPImportPrivKey(BSTR b_keyfile, BSTR b_keyringfile) = 0;                                      // 64
    virtual HRESULT PGPImportPubKey(BSTR b_keyfile, BSTR b_keyringfile) = 0;                                       // 65
    virtual HRESULT PGPSign(BSTR b_username, BSTR b_passphrase, BSTR b_keyringfile) = 0;                           // 66
    virtual HRESULT WaitSecs(unsigned int n_waitseconds) = 0;                                                      // 67
    // The value is unsigned, so a skew can be given in one direction only; -1 would arrive as
    // 4294967295.
    virtual HRESULT SetTimeSkew(unsigned int n_skewseconds) = 0;                                                   // 68
    virtual HRESULT get_GetCompName(BSTR* b_compname) = 0;                                                         // 69
    virtual HRESULT get_GetEnvVar(BSTR b_envvarname, BSTR* b_envvarvalue) = 0;                                     // 70
    virtual HRESULT get_GetUsername(BSTR* b_username) = 0;                                                         // 71
    // The count is unsigned and cannot show a direction by its sign, which is why the direction
    // has an argument of its own.
    virtual HRESULT get_GetTimestamp(BSTR b_incrdecr, BSTR b_intervalname, unsigned int n_intervalcount,
                                     BSTR* b_timestampout) = 0;                                              // 72
    virtual HRESULT get_ReadWinRegistry(BSTR b_key, BSTR b_subkey, BSTR b_entry, BSTR* b_entryvalue) = 0;    // 73
    virtual HRESULT get_FormatTimestamp(BSTR b_formatstring, BSTR b_intimestamp, BSTR* b_timestampout) = 0;  // 74
    // The list comes back as plain IDispatch, which late-bound clients can use at once.
    // Early-bound ones query it for IID_IFTPListItems, and either kind releases the pointer when
    // done.
    virtual HRESULT get_FTPGetList(BSTR b_localremote, unsigned int n_recurselevel,
                                   IDispatch** listitems_pp) = 0;                    // 75
    virtual HRESULT get_FTPLoadList(BSTR b_filepath, IDispatch** listitems_pp) = 0;  // 76
    // The answer is in the out value alone. A client that took the HRESULT for it would read "no
    // match" as a match.
    virtual HRESULT get_IsWildcardMatch(BSTR b_name, BSTR b_pattern, BSTR b_options,
                                        VARIANT_BOOL* f_is_match) = 0;                                            // 77
    virtual HRESULT get_IsRegexMatch(BSTR b_name, BSTR b_pattern, BSTR b_options, VARIANT_BOOL* f_is_match) = 0;  // 78
    virtual HRESULT get_GetCompareList(BSTR b_name, IDispatch** listitems_pp) = 0;                                // 79
    // This has the signature of PGPSign but stands at the end. Placed next to PGPSign as id 67, it
    // would have moved WaitSecs and the twelve members after it by one slot.
    virtual HRESULT PGPSignSrc(BSTR b_username, BSTR b_passphrase, BSTR b_keyringfile) = 0;                       // 80

protected:
    // Being protected, the destructor keeps clients from calling delete on an interface pointer;
    // an object's life is governed by AddRef and Release. It is not declared virtual, as a virtual
    // destructor would put entries of its own into the table.
    ~ITarvoAutomation() = default;
};

class IFTPListItems : public IDispatch {
public:
    // The rule of id plus 6 does not hold in this interface, since slots follow the declaration
    // order: get_Count is in slot 7, get_Item with id 0 in 8, get__NewEnum with id -4 in 9 and
    // FTPSaveList with id 2 in 10.
    virtual HRESULT get_Count(std::int32_t* val_p) = 0;            // 1
    // Id 0 is what lets a script write list(i) without naming Item. The index is a VARIANT, so its
    // type has to be looked at before its value, and the caller clears the returned VARIANT.
    virtual HRESULT get_Item(VARIANT index, VARIANT* item_p) = 0;  // 0, the default member
    // The id -4 is the one COM reserves for enumerators: a For Each loop calls it and then asks
    // the returned IUnknown for IEnumVARIANT.
    virtual HRESULT get__NewEnum(IUnknown** val_pp) = 0;           // -4, the enumerator
    virtual HRESULT FTPSaveList(BSTR b_filepath) = 0;              // 2

protected:
    ~IFTPListItems() = default;
};

class IFTPListItem : public IDispatch {
public:
    // Ids and slots run in step again here: 1 to 4 are in slots 7 to 10.
    virtual HRESULT get_Name(BSTR* b_name) = 0;                   // 1
    virtual HRESULT get_IsFolder(VARIANT_BOOL* f_is_folder) = 0;  // 2
    // The size is text, so it is not bound to the range of an integer type. Clients convert it
    // before comparing, because as text "9" sorts after "10".
    virtual HRESULT get_Size(BSTR* b_size) = 0;                   // 3
    virtual HRESULT get_ModTime(BSTR* b_modtime) = 0;             // 4

protected:
    ~IFTPListItem() = default;
};

}  // namespace tarvo
