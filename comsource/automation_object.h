// The automation object: IUnknown and IDispatch over the member table, and the 80 members, which
// drive the object's own engine context through its bridge. Members never fail with an HRESULT for
// an operation that failed: they report through the result flags.
#pragma once
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "comsource/com_bridge.h"
#include "comsource/server_counters.h"
#include "comsource/tarvo_automation.h"

namespace tarvo {

class TarvoAutomation final : public ITarvoAutomation {
public:
    // Null when the engine context could not be made.
    static TarvoAutomation* create();
    // Asks every live object to stop its call in flight and fail later calls at once (a host that ends).
    static void stop_all();

    ComBridgeContext& bridge() { return *bridge_; }
    engine::EngineContext& engine() { return *bridge_->engine; }

    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;
    com::HRESULT GetTypeInfoCount(com::UINT* count) override;
    com::HRESULT GetTypeInfo(com::UINT index, com::LCID locale, com::ITypeInfo** out) override;
    com::HRESULT GetIDsOfNames(const com::IID& iid, com::OLECHAR** names, com::UINT count, com::LCID locale,
                               com::DISPID* ids) override;
    com::HRESULT Invoke(com::DISPID id, const com::IID& iid, com::LCID locale, com::WORD flags, com::DISPPARAMS* params,
                        VARIANT* result, com::EXCEPINFO* exception, com::UINT* arg_error) override;

    HRESULT put_Host(BSTR value) override;
    HRESULT put_HostEnc(BSTR value) override;
    HRESULT put_User(BSTR value) override;
    HRESULT put_UserEnc(BSTR value) override;
    HRESULT put_Pass(BSTR value) override;
    HRESULT put_PassEnc(BSTR value) override;
    HRESULT FTPConnect(unsigned int n_port) override;
    HRESULT FTPConnectSSL(unsigned int n_port) override;
    HRESULT FTPConnectSSLI(unsigned int n_port) override;
    HRESULT FTPConnectSSLC(unsigned int n_port) override;
    HRESULT FTPConnectSSH(unsigned int n_port) override;
    HRESULT FTPDisconnect() override;
    HRESULT get_IsFTPSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsMailSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsFileSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsSyncSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsBackupSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsCompareSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsPGPSuccess(VARIANT_BOOL* f) override;
    HRESULT get_IsSuccess(BSTR b_flag, VARIANT_BOOL* f) override;
    HRESULT SetLogFile(BSTR b_filename, VARIANT_BOOL f_isappend, unsigned int n_rolloversize) override;
    HRESULT put_ConsoleLog(VARIANT_BOOL value) override;
    HRESULT FTPSetPath(BSTR b_localremote, BSTR b_path) override;
    HRESULT FTPDownload(BSTR b_filefolder, BSTR b_remotename, BSTR b_localname) override;
    HRESULT FTPDownloadV(BSTR b_bycrcmd5sha1, BSTR b_filefolder, BSTR b_remotename, BSTR b_localname) override;
    HRESULT FTPUpload(BSTR b_filefolder, BSTR b_localname, BSTR b_remotename) override;
    HRESULT FTPUploadV(BSTR b_bycrcmd5sha1, BSTR b_filefolder, BSTR b_localname, BSTR b_remotename) override;
    HRESULT SetSource(BSTR b_localremote, BSTR b_path, BSTR b_sourcerule, BSTR b_itemlist) override;
    HRESULT SetDestination(BSTR b_localremote, BSTR b_path, BSTR b_destrule, BSTR b_itemlist) override;
    HRESULT SyncRun(BSTR b_syncrule) override;
    HRESULT SyncRunV(BSTR b_verifyrule, BSTR b_syncrule) override;
    HRESULT BackupRun(BSTR b_backuprule) override;
    HRESULT BackupRunV(BSTR b_verifyrule, BSTR b_backuprule) override;
    HRESULT CompareRun(BSTR b_comparerule) override;
    HRESULT FTPRename(BSTR b_localremote, BSTR b_oldname, BSTR b_newname) override;
    HRESULT FTPMakeFolder(BSTR b_localremote, BSTR b_name) override;
    HRESULT FTPDelete(BSTR b_localremote, BSTR b_filefolder, BSTR b_name) override;
    HRESULT get_FTPCompress(BSTR b_name, BSTR* b_compressedname) override;
    HRESULT FTPUncompress(BSTR b_name) override;
    HRESULT FTPCopyLocal(BSTR b_sourcename, BSTR b_destpath) override;
    HRESULT FTPMoveLocal(BSTR b_sourcename, BSTR b_destpath) override;
    HRESULT FTPCustomCmd(BSTR b_cmdname) override;
    HRESULT DisablePASV() override;
    HRESULT EnablePASV() override;
    HRESULT SetNLST() override;
    HRESULT UnsetNLST() override;
    HRESULT FTPRunProgram(BSTR b_progname, BSTR b_progparam, BSTR b_userlogin, BSTR b_userpass,
                          unsigned int n_timeoutval, unsigned int n_expexitcode) override;
    HRESULT SetDupeRules(BSTR b_bysizedate, BSTR b_smallerolder, BSTR b_samesizedate, BSTR b_largernewer,
                         BSTR b_renameext) override;
    HRESULT SetTransferType(BSTR b_asciibinauto) override;
    HRESULT CertLoad(BSTR b_certfile, BSTR b_keyfile, BSTR b_passphrase) override;
    HRESULT PkeyLoad(BSTR b_keyfile, BSTR b_passphrase) override;
    HRESULT MailCreate(BSTR b_sendername, BSTR b_senderemail, BSTR b_subject, BSTR b_message) override;
    HRESULT MailAddLine(BSTR b_messageline) override;
    HRESULT MailAddFile(BSTR b_filepath) override;
    HRESULT MailSend(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                     BSTR b_password) override;
    HRESULT MailSendSSL(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                        BSTR b_password) override;
    HRESULT MailSendTLS(BSTR b_address, unsigned int n_port, BSTR b_rcptname, BSTR b_rcptemail, BSTR b_username,
                        BSTR b_password) override;
    HRESULT PGPArmorOn() override;
    HRESULT PGPArmorOff() override;
    HRESULT PGPDecrypt(BSTR b_infilename, BSTR b_passphrase, BSTR b_outfilename, BSTR b_keyringfile) override;
    HRESULT PGPEncrypt(BSTR b_infilename, BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) override;
    HRESULT PGPExportPrivKey(BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) override;
    HRESULT PGPExportPubKey(BSTR b_username, BSTR b_outfilename, BSTR b_keyringfile) override;
    HRESULT PGPImportPrivKey(BSTR b_keyfile, BSTR b_keyringfile) override;
    HRESULT PGPImportPubKey(BSTR b_keyfile, BSTR b_keyringfile) override;
    HRESULT PGPSign(BSTR b_username, BSTR b_passphrase, BSTR b_keyringfile) override;
    HRESULT WaitSecs(unsigned int n_waitseconds) override;
    HRESULT SetTimeSkew(unsigned int n_skewseconds) override;
    HRESULT get_GetCompName(BSTR* b_compname) override;
    HRESULT get_GetEnvVar(BSTR b_envvarname, BSTR* b_envvarvalue) override;
    HRESULT get_GetUsername(BSTR* b_username) override;
    HRESULT get_GetTimestamp(BSTR b_incrdecr, BSTR b_intervalname, unsigned int n_intervalcount,
                             BSTR* b_timestampout) override;
    HRESULT get_ReadWinRegistry(BSTR b_key, BSTR b_subkey, BSTR b_entry, BSTR* b_entryvalue) override;
    HRESULT get_FormatTimestamp(BSTR b_formatstring, BSTR b_intimestamp, BSTR* b_timestampout) override;
    HRESULT get_FTPGetList(BSTR b_localremote, unsigned int n_recurselevel, IDispatch** listitems_pp) override;
    HRESULT get_FTPLoadList(BSTR b_filepath, IDispatch** listitems_pp) override;
    HRESULT get_IsWildcardMatch(BSTR b_name, BSTR b_pattern, BSTR b_options, VARIANT_BOOL* f_is_match) override;
    HRESULT get_IsRegexMatch(BSTR b_name, BSTR b_pattern, BSTR b_options, VARIANT_BOOL* f_is_match) override;
    HRESULT get_GetCompareList(BSTR b_name, IDispatch** listitems_pp) override;
    HRESULT PGPSignSrc(BSTR b_username, BSTR b_passphrase, BSTR b_keyringfile) override;

    // The common road of the members (shared with the list objects).
    // Converts text arguments (a null BSTR is the empty text); a text over TEXT_ARG_LIMIT bytes is
    // refused with an error on standard output, and false.
    bool texts(std::initializer_list<std::pair<BSTR, std::string*>> args);
    // After a starter: waits for the completion and copies its status into the flag (when given);
    // a starter that could not start (busy engine) fails the flag at once.
    void finish(int started, int* flag);
    // The flag for a result (-1 pending, 0 success).
    int& flag(ResultFlag which) { return bridge_->results[which]; }

private:
    TarvoAutomation();
    ~TarvoAutomation();
    HRESULT connect(int protocol, unsigned int port);
    HRESULT transfer(bool download, bool verified, BSTR verify, BSTR kind, BSTR first, BSTR second);
    HRESULT set_side(bool source, BSTR side, BSTR path, BSTR rule, BSTR items);
    HRESULT run(int which, bool verified, BSTR verify, BSTR rule);
    HRESULT mail_send(int type, BSTR address, unsigned int port, BSTR rcpt_name, BSTR rcpt_email, BSTR user,
                      BSTR password);
    HRESULT read_flag(ResultFlag which, VARIANT_BOOL* out);
    HRESULT settings_step(int (*op)(engine::EngineContext&));
    HRESULT text_result(int started, BSTR* out);
    HRESULT list_result(ComListSlot& slot, IDispatch** out);
    HRESULT pgp_key(bool import, bool private_key, BSTR first, BSTR second, BSTR keyring);
    HRESULT pgp_sign_choice(bool source, BSTR user, BSTR passphrase, BSTR keyring);

    // A call that came through Invoke holds the object while it runs: a host's last Release on another thread (a
    // finalizer, a host that exits) then asks the call to stop instead of freeing the object under it, and the call
    // frees the object once it has returned. life_lock_ orders that last Release against the end of a call.
    RefCount refs_;
    std::mutex life_lock_;
    int calls_ = 0;
    std::unique_ptr<ComBridgeContext> bridge_;
    std::string result_text_;
};

// The longest text argument, in bytes (UTF-8); longer ones are refused, never cut.
constexpr size_t TEXT_ARG_LIMIT = 259;

// Keyword lookup without regard to ASCII letter case: the code of the word, or -1.
int com_keyword(const std::string& word, std::initializer_list<std::pair<const char*, int>> words);

}  // namespace tarvo
