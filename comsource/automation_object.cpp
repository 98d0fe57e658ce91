// The automation object's plumbing and its members 1 to 34: credentials, connections, the success
// properties, logging, working folders, transfers, and synchronisation, backup and compare runs.
#include "comsource/automation_object.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "base/file_hash.h"
#include "base/password_protect.h"
#include "base/records.h"
#include "comsource/item_list_split.h"
#include "comsource/member_table.h"
#include "engine/api/engine_run.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"

namespace tarvo {

using namespace com;

// Folds only A to Z in the caller's word, so the table words must already be in lower case:
// "ByCRC" matches "bycrc". The codes must not be negative, because callers take a value below 0 as
// "no match".
int com_keyword(const std::string& word, std::initializer_list<std::pair<const char*, int>> words) {
    for (const auto& [w, code] : words) {
        size_t n = std::char_traits<char>::length(w);
        // Whole words only: without the length test "include" and "includeall" could not be told
        // apart, and w[i] could be read past its end.
        if (n != word.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            char c = word[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == w[i];
        }
        if (same) return code;
    }
    return -1;
}

namespace {

// The live objects, for stop_all: an object is in the set from the end of its constructor to the start of its
// destructor.
std::mutex live_lock;
// The caller holds live_lock for as long as it uses the set.
std::set<TarvoAutomation*>& live_objects() {
    static auto* objects = new std::set<TarvoAutomation*>();  // never destroyed: objects may outlive the statics
    return *objects;
}

}  // namespace

// The lock is held over the whole loop. A destructor must take the same lock to leave the set
// before it frees its bridge, so each bridge_ used here still exists. The calls are only asked to
// stop; nothing here waits for them to end.
void TarvoAutomation::stop_all() {
    std::lock_guard<std::mutex> guard(live_lock);
    for (TarvoAutomation* object : live_objects()) object->bridge_->request_stop();
}

// Hands out the object without taking a reference for the caller; the class factory calls AddRef
// right after. The direct delete is possible because nobody else holds the object yet, and the
// destructor copes with a null engine.
TarvoAutomation* TarvoAutomation::create() {
    auto* object = new (std::nothrow) TarvoAutomation();
    if (object && !object->bridge_->engine) {
        delete object;
        return nullptr;
    }
    return object;
}

TarvoAutomation::TarvoAutomation() : bridge_(std::make_unique<ComBridgeContext>()) {
    ComBridgeContext* b = bridge_.get();
    // The engine keeps plain pointers to the bridge and to its owner member as callback contexts.
    // The bridge must therefore stay at this address and outlive the engine, an order the
    // destructor keeps.
    b->engine = engine::eng_create(&ComBridgeContext::log_sink, b, engine::OwnerWake::wake_transfer, &b->owner,
                                   engine::OwnerWake::wake_mail, &b->owner, "/", "/");
    if (b->engine) {
        b->engine->idle_limit = 0;
        // Ties the end of an engine operation to the bridge: signal_done is the counterpart of the
        // wait_for_completion call in finish.
        b->engine->completion_event = [b](int) { b->signal_done(); };
        engine::eng_set_stop_fd(b->engine, b->stop_fd());
    }
    // Counted even when the engine could not be made, since the destructor always counts down.
    // While the count is not zero, DllCanUnloadNow answers S_FALSE.
    ++com_live_objects;
    std::lock_guard<std::mutex> guard(live_lock);
    live_objects().insert(this);
}

TarvoAutomation::~TarvoAutomation() {
    {
        // Leaving the set comes first: taking the lock waits out a stop_all that may be using this
        // bridge, and a later one no longer finds the object.
        std::lock_guard<std::mutex> guard(live_lock);
        live_objects().erase(this);
    }
    // Null when create deletes an object whose engine could not be made.
    if (engine::EngineContext* e = bridge_->engine) {
        // These strings belong to the engine, so they are wiped while it still exists.
        com_wipe(e->ssh_key_passphrase);
        com_wipe(e->client_key_passphrase);
        com_wipe(e->proxy_password);
        engine::eng_free(e);
        bridge_->engine = nullptr;
    }
    // Only after eng_free, because the engine's callbacks point into the bridge.
    bridge_.reset();
    --com_live_objects;
}

HRESULT TarvoAutomation::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // One pointer serves all three ids, which also keeps the COM rule that an object gives the
    // same IUnknown pointer each time it is asked.
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITarvoAutomation)) return E_NOINTERFACE;
    *out = static_cast<ITarvoAutomation*>(this);
    AddRef();
    return S_OK;
}

ULONG TarvoAutomation::AddRef() { return refs_.add(); }

ULONG TarvoAutomation::Release() {
    // Covers both the count-down and the look at calls_. Invoke checks the same two values under
    // this lock at its end, so exactly one of the two sides finds both at zero and deletes the
    // object.
    std::unique_lock<std::mutex> life(life_lock_);
    unsigned left = refs_.release();
    if (left != 0) return left;
    if (calls_ != 0) {
        // The host let go while a call runs (on another thread): the call ends soon and frees the object.
        bridge_->request_stop();
        return 0;
    }
    // The mutex is a member and dies with the object, so it must be unlocked before the delete;
    // otherwise the guard would unlock freed memory on return.
    life.unlock();
    delete this;
    return 0;
}

HRESULT TarvoAutomation::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TarvoAutomation::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = &automation_type_info;
    return S_OK;
}

HRESULT TarvoAutomation::GetIDsOfNames(const IID&, OLECHAR** names, UINT count, LCID, DISPID* ids) {
    // In IDispatch the first name is the member and the following ones are its parameters. Named
    // parameters are not supported, so only a single name is looked up.
    if (count >= 2) return E_INVALIDARG;
    return DispGetIDsOfNames(&automation_type_info, names, count, ids);
}

HRESULT TarvoAutomation::Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* arg_error) {
    {
        // The lock guards just the counter and is not held during the call itself. Otherwise a
        // Release on another thread would block until a long transfer had ended, instead of asking
        // it to stop.
        std::lock_guard<std::mutex> life(life_lock_);
        ++calls_;
    }
    HRESULT hr = DispInvoke(static_cast<ITarvoAutomation*>(this), &automation_type_info, id, flags, params, result,
                            exception, arg_error);
    bool last = false;
    {
        std::lock_guard<std::mutex> life(life_lock_);
        // For example, with one reference and one running call, Release brings the references to
        // 0, sees calls_ at 1 and only requests a stop. Here calls_ then drops to 0 with no
        // references left, so this call does the delete. With two calls running, the first to end
        // sees calls_ at 1 and leaves the object alone.
        last = --calls_ == 0 && refs_.count() == 0;
    }
    // Outside the block, so that life_lock_ is unlocked before it is destroyed. hr is a local and
    // can still be returned afterwards; no member may be touched from here on.
    if (last) delete this;  // the host released the object during the call
    return hr;
}

// All or nothing: either every target is filled, or every target is wiped and false is returned.
// The caller then sets its own flag and normally still returns S_OK.
bool TarvoAutomation::texts(std::initializer_list<std::pair<BSTR, std::string*>> args) {
    int position = 0;
    for (const auto& [b, out] : args) {
        // Counted from 1 in the order of the list, and used in the message as the parameter
        // number.
        ++position;
        *out = bstr_to_utf8(b);
        // The limit applies to the converted UTF-8 text, not to the characters of the BSTR: 259
        // ASCII letters pass, while 130 letters of two bytes each make 260 bytes and are refused.
        if (out->size() > TEXT_ARG_LIMIT) {
            com_print("ERROR: Parameter " + std::to_string(position) + " is longer than " +
                      std::to_string(TEXT_ARG_LIMIT) + " bytes\n");
            // Wipes the targets filled before the long one too, as one of them may be a password.
            for (const auto& [ignored, o] : args) com_wipe(*o);
            return false;
        }
    }
    return true;
}

// Turns an asynchronous engine operation into a blocking call. The starter's return value decides
// whether there is anything to wait for: with a nonzero value no completion would arrive, and
// waiting would hang the host.
void TarvoAutomation::finish(int started, int* result) {
    if (started != 0) {
        // Nothing will complete: the engine was busy or had no client.
        if (result) *result = 1;
        return;
    }
    bridge_->wait_for_completion();
    // Read only after the wait, since until then the status is not yet that of this operation. A
    // status of 0 is what read_flag reports as success.
    if (result) *result = engine().last_status;
}

// Credentials ---------------------------------------------------------------------------------

namespace {

// A text that is too long leaves the earlier value in place, and the host still gets S_OK; the
// printed error is the only sign.
HRESULT store_text(TarvoAutomation& a, BSTR value, std::string& target, bool stored_password) {
    std::string text;
    if (!a.texts({{value, &text}})) return S_OK;
    // Unprotects in place. On failure the text is wiped, so the still protected form is never
    // stored as if it were the real value, and the earlier value is replaced as well.
    if (stored_password && !engine::pw_unprotect_string(text)) com_wipe(text);
    // Wiped before the assignment, so that the old secret is not left behind in memory that the
    // string gives up.
    com_wipe(target);
    target = std::move(text);
    return S_OK;
}

}  // namespace

HRESULT TarvoAutomation::put_Host(BSTR v) { return store_text(*this, v, bridge_->host, false); }
// The Enc setters write the same field as their plain counterparts and differ only in unprotecting
// the value first, so whichever is set last counts.
HRESULT TarvoAutomation::put_HostEnc(BSTR v) { return store_text(*this, v, bridge_->host, true); }
HRESULT TarvoAutomation::put_User(BSTR v) { return store_text(*this, v, bridge_->user, false); }
HRESULT TarvoAutomation::put_UserEnc(BSTR v) { return store_text(*this, v, bridge_->user, true); }
HRESULT TarvoAutomation::put_Pass(BSTR v) { return store_text(*this, v, bridge_->password, false); }
HRESULT TarvoAutomation::put_PassEnc(BSTR v) { return store_text(*this, v, bridge_->password, true); }

// Connections ---------------------------------------------------------------------------------

HRESULT TarvoAutomation::connect(int protocol, unsigned int port) {
    // A reference into the bridge's results, so finish writes the flag itself. It stays at -1
    // while the call runs, which the success properties report as false.
    int& r = flag(FTP_RESULT);
    r = -1;
    // Port 0 is let through and handed to op_connect as it is. A refused port never reaches the
    // engine.
    if (port > 65535) {
        com_print("ERROR: Parameter 1 must be a port number from 0 to 65535\n");
        r = 1;
        return S_OK;
    }
    // Host, user and password come from the bridge, so the host program must set those properties
    // before it connects.
    const ComBridgeContext& b = *bridge_;
    finish(engine::op_connect(engine(), static_cast<engine::Protocol>(protocol), b.host, port, b.user, b.password, ""),
           &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPConnect(unsigned int p) { return connect(engine::PROTO_FTP, p); }
HRESULT TarvoAutomation::FTPConnectSSL(unsigned int p) { return connect(engine::PROTO_FTPS_EXPLICIT, p); }
HRESULT TarvoAutomation::FTPConnectSSLI(unsigned int p) { return connect(engine::PROTO_FTPS_IMPLICIT, p); }
HRESULT TarvoAutomation::FTPConnectSSLC(unsigned int p) { return connect(engine::PROTO_FTPS_EXPLICIT_CLEAR_DATA, p); }
HRESULT TarvoAutomation::FTPConnectSSH(unsigned int p) { return connect(engine::PROTO_SFTP, p); }

HRESULT TarvoAutomation::FTPDisconnect() {
    int& r = flag(FTP_RESULT);
    r = -1;
    finish(engine::op_disconnect(engine()), &r);
    return S_OK;
}

// Success properties --------------------------------------------------------------------------

HRESULT TarvoAutomation::read_flag(ResultFlag which, VARIANT_BOOL* out) {
    // Only 0 reads as true: a pending -1 and any failure code both give VARIANT_FALSE, and a
    // caller cannot tell them apart here.
    if (!out) return E_POINTER;
    *out = flag(which) == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TarvoAutomation::get_IsFTPSuccess(VARIANT_BOOL* f) { return read_flag(FTP_RESULT, f); }
HRESULT TarvoAutomation::get_IsMailSuccess(VARIANT_BOOL* f) { return read_flag(MAIL_RESULT, f); }
HRESULT TarvoAutomation::get_IsFileSuccess(VARIANT_BOOL* f) { return read_flag(FILE_RESULT, f); }
HRESULT TarvoAutomation::get_IsSyncSuccess(VARIANT_BOOL* f) { return read_flag(SYNC_RESULT, f); }
HRESULT TarvoAutomation::get_IsBackupSuccess(VARIANT_BOOL* f) { return read_flag(BACKUP_RESULT, f); }
HRESULT TarvoAutomation::get_IsCompareSuccess(VARIANT_BOOL* f) { return read_flag(COMPARE_RESULT, f); }
HRESULT TarvoAutomation::get_IsPGPSuccess(VARIANT_BOOL* f) { return read_flag(PGP_RESULT, f); }

// The output is set to false before the word is looked at, so a text that is too long or an
// unknown flag name gives false together with S_OK.
HRESULT TarvoAutomation::get_IsSuccess(BSTR b_flag, VARIANT_BOOL* f) {
    if (!f) return E_POINTER;
    *f = VARIANT_FALSE;
    std::string word;
    if (!texts({{b_flag, &word}})) return S_OK;
    int which = com_keyword(word, {{"ftpresult", FTP_RESULT},
                                   {"mailresult", MAIL_RESULT},
                                   {"fileresult", FILE_RESULT},
                                   {"syncresult", SYNC_RESULT},
                                   {"backupresult", BACKUP_RESULT},
                                   {"pgpresult", PGP_RESULT},
                                   {"compareresult", COMPARE_RESULT}});
    if (which < 0) {
        com_print("ERROR: Result flag " + word + " is unknown\n");
        return S_OK;
    }
    return read_flag(static_cast<ResultFlag>(which), f);
}

// Logging -------------------------------------------------------------------------------------

HRESULT TarvoAutomation::SetLogFile(BSTR b_filename, VARIANT_BOOL f_isappend, unsigned int n_rolloversize) {
    std::string name;
    if (!texts({{b_filename, &name}})) return S_OK;
    // Only VARIANT_TRUE, which is -1 in COM, asks for appending; another nonzero value such as 1
    // counts as false.
    bridge_->set_log_file(name, f_isappend == VARIANT_TRUE, n_rolloversize);
    return S_OK;
}

HRESULT TarvoAutomation::put_ConsoleLog(VARIANT_BOOL value) {
    bridge_->set_console_echo(value == VARIANT_TRUE);
    return S_OK;
}

// Folders and transfers -----------------------------------------------------------------------

namespace {

// The codes double as truth values: set_side stores them directly in source_is_local and
// dest_is_local, so "local" must stay 1 and "remote" 0.
constexpr std::initializer_list<std::pair<const char*, int>> SIDES = {{"remote", 0}, {"local", 1}};
constexpr std::initializer_list<std::pair<const char*, int>> KINDS = {{"file", 0}, {"folder", 1}};
// Holds the engine's own hash codes, which transfer and run pass on to the verified starters
// unchanged.
constexpr std::initializer_list<std::pair<const char*, int>> HASHES = {
    {"bycrc", engine::HASH_CRC32}, {"bymd5", engine::HASH_MD5}, {"bysha1", engine::HASH_SHA1}};
constexpr const char* SIDE_ERROR = "ERROR: Parameter 1 must be \"local\" or \"remote\"\n";

}  // namespace

HRESULT TarvoAutomation::FTPSetPath(BSTR b_localremote, BSTR b_path) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string side, path;
    // The comma expression marks the flag as failed and then yields S_OK as the return value; the
    // other argument errors below use the same form.
    if (!texts({{b_localremote, &side}, {b_path, &path}})) return r = 1, S_OK;
    int s = com_keyword(side, SIDES);
    if (s < 0) return com_print(SIDE_ERROR), r = 1, S_OK;
    finish(s == 1 ? engine::op_set_local_path(engine(), path) : engine::op_set_remote_path(engine(), path), &r);
    return S_OK;
}

// The argument order follows the data: first is the source and second the target. That makes it
// remote then local for a download, and local then remote for an upload.
HRESULT TarvoAutomation::transfer(bool download, bool verified, BSTR verify, BSTR kind, BSTR first, BSTR second) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string hash_word, kind_word, a, b;
    if (!texts({{verify, &hash_word}, {kind, &kind_word}, {first, &a}, {second, &b}})) return r = 1, S_OK;
    int hash = 0;
    // The plain members pass a null verify, which becomes an empty text. It must not be looked up,
    // as it would match no hash word and fail the call.
    if (verified) {
        hash = com_keyword(hash_word, HASHES);
        if (hash < 0)
            return com_print("ERROR: Parameter 1 must be \"bycrc\" or \"bymd5\", or \"bysha1\"\n"), r = 1, S_OK;
    }
    int folder = com_keyword(kind_word, KINDS);
    if (folder < 0) {
        // The verified members have the hash word in front, which moves the file or folder word
        // from parameter 1 to parameter 2.
        com_print(verified ? "ERROR: Parameter 2 must be \"file\" or \"folder\"\n"
                           : "ERROR: Parameter 1 must be \"file\" or \"folder\"\n");
        return r = 1, S_OK;
    }
    engine::EngineContext& e = engine();
    int started = 0;
    if (download)
        started = verified ? engine::op_download_verified(e, hash, folder == 1, a, b)
                           : engine::op_download_plain(e, folder == 1, a, b);
    else
        started = verified ? engine::op_upload_verified(e, hash, folder == 1, a, b)
                           : engine::op_upload_plain(e, folder == 1, a, b);
    // Common end of all four starters: a refused start fails the flag at once, otherwise the call
    // blocks until the transfer is over.
    finish(started, &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPDownload(BSTR kind, BSTR remote, BSTR local) {
    return transfer(true, false, nullptr, kind, remote, local);
}
HRESULT TarvoAutomation::FTPDownloadV(BSTR verify, BSTR kind, BSTR remote, BSTR local) {
    return transfer(true, true, verify, kind, remote, local);
}
HRESULT TarvoAutomation::FTPUpload(BSTR kind, BSTR local, BSTR remote) {
    return transfer(false, false, nullptr, kind, local, remote);
}
HRESULT TarvoAutomation::FTPUploadV(BSTR verify, BSTR kind, BSTR local, BSTR remote) {
    return transfer(false, true, verify, kind, local, remote);
}

// Synchronisation, backup and compare runs ----------------------------------------------------

HRESULT TarvoAutomation::set_side(bool source, BSTR b_side, BSTR b_path, BSTR b_rule, BSTR b_items) {
    // Synchronisation and backup share one set of options, so both flags are reset here and both
    // fail on a bad argument. On success they stay at -1, and IsSyncSuccess and IsBackupSuccess
    // read false until a run has finished.
    int& sync_r = flag(SYNC_RESULT);
    int& backup_r = flag(BACKUP_RESULT);
    sync_r = backup_r = -1;
    // Takes null when texts has already printed its own error, so that no second message follows.
    auto fail = [&](const char* text) {
        if (text) com_print(text);
        sync_r = backup_r = 1;
        return S_OK;
    };
    std::string side, path, rule, items;
    if (!texts({{b_side, &side}, {b_path, &path}, {b_rule, &rule}, {b_items, &items}})) return fail(nullptr);
    engine::SyncOptions& o = engine::eng_sync_options(engine());
    int s = com_keyword(side, SIDES);
    if (s < 0) return fail(SIDE_ERROR);
    (source ? o.source_is_local : o.dest_is_local) = s;
    (source ? o.source_root : o.dest_root) = path;
    // Each side has its own words: "exclude" is valid for a source only, and "remove" for a
    // destination only. A word of the other side gives -1 and fails below.
    int mode = source ? com_keyword(rule, {{"includeall", engine::RULE_INCLUDE_ALL},
                                           {"include", engine::RULE_INCLUDE},
                                           {"exclude", engine::RULE_EXCLUDE}})
                      : com_keyword(rule, {{"removeall", engine::RULE_REMOVE_ALL},
                                           {"remove", engine::RULE_REMOVE},
                                           {"preserveall", engine::RULE_PRESERVE_ALL},
                                           {"preserve", engine::RULE_PRESERVE}});
    if (mode < 0)
        return fail(source ? "ERROR: Parameter 3 must be \"includeall\", \"include\" or \"exclude\"\n"
                           : "ERROR: Parameter 3 must be \"removeall\", \"remove\", \"preserveall\" or \"preserve\"\n");
    (source ? o.source_rule_mode : o.dest_rule_mode) = mode;
    // The four modes that work on named items each have their own list. The modes for everything
    // (includeall, removeall, preserveall) have none, and target stays null.
    engine::TextItemList* target = mode == engine::RULE_INCLUDE    ? &o.include_rules
                                   : mode == engine::RULE_EXCLUDE  ? &o.exclude_rules
                                   : mode == engine::RULE_REMOVE   ? &o.remove_rules
                                   : mode == engine::RULE_PRESERVE ? &o.preserve_rules
                                                                   : nullptr;
    // The null target is tested inside the loop, so "includeall" is accepted as long as the item
    // text yields no items; the first item it does yield fails the call.
    for (const RuleItem& item : split_rule_items(items)) {
        if (!target)
            return fail(source ? "ERROR: Parameter 3 must be \"include\" or \"exclude\" in order to specify items to "
                                 "be included or excluded\n"
                               : "ERROR: Parameter 3 must be \"remove\" or \"preserve\" in order to specify items to "
                                 "be removed or preserved\n");
        // Added behind whatever the list already holds; this method does not empty it first.
        engine::TextItem* t = engine::textitem_append(*target);
        t->text = item.name;
        t->tag = item.tag;
    }
    return S_OK;
}

HRESULT TarvoAutomation::SetSource(BSTR side, BSTR path, BSTR rule, BSTR items) {
    return set_side(true, side, path, rule, items);
}
HRESULT TarvoAutomation::SetDestination(BSTR side, BSTR path, BSTR rule, BSTR items) {
    return set_side(false, side, path, rule, items);
}

// Shared by synchronisation, backup and compare. which selects the flag to report in, the wording
// of the errors and the starter, while the folders and rules come from the options that SetSource
// and SetDestination filled in earlier.
HRESULT TarvoAutomation::run(int which, bool v, BSTR verify, BSTR b_rule) {
    int& r = flag(static_cast<ResultFlag>(which));
    engine::SyncOptions& o = engine::eng_sync_options(engine());
    // Synchronisation and backup use the same starters below; this field is what tells the engine
    // which of the two is meant, so it must be set before the start.
    o.sync_flag = which == SYNC_RESULT ? 1 : 0;
    std::string hash_word, rule;
    if (!texts({{verify, &hash_word}, {b_rule, &rule}})) return r = 1, S_OK;
    // Works from the sides stored by set_side. A nonzero result is reported as a remote to remote
    // pair, and nothing is started.
    if (engine::sync_choose_direction(o) != 0) {
        com_print(which == SYNC_RESULT     ? "ERROR: Remote to Remote sync not supported\n"
                  : which == BACKUP_RESULT ? "ERROR: Remote to Remote backup not supported\n"
                                           : "ERROR: Remote to Remote compare not supported\n");
        return r = 1, S_OK;
    }
    // A starting value only: hash is passed on just when v is true, and then it has been replaced
    // by the looked-up code.
    int hash = engine::HASH_CRC32;
    if (v) {
        hash = com_keyword(hash_word, HASHES);
        if (hash < 0) return com_print("ERROR: Parameter 1 must be \"bycrc\", \"bymd5\", or \"bysha1\"\n"), r = 1, S_OK;
    }
    int mode = com_keyword(rule, {{"bysize", engine::CMP_BY_SIZE},
                                  {"bydate", engine::CMP_BY_DATE},
                                  {"bycrc", engine::CMP_BY_CRC},
                                  {"bymd5", engine::CMP_BY_MD5},
                                  {"bysha1", engine::CMP_BY_SHA1},
                                  {"bylargersize", engine::CMP_BY_LARGER_SIZE},
                                  {"bynewerdate", engine::CMP_BY_NEWER_DATE}});
    if (mode < 0) {
        // With v the hash word is parameter 1 and the comparison word parameter 2; the other
        // members have the comparison word alone.
        com_print(which == COMPARE_RESULT
                      ? "ERROR: Parameter 1 must be \"bysize\", \"bydate\", \"bycrc\", \"bymd5\", or \"bysha1\"\n"
                  : v ? "ERROR: Parameter 2 must be \"bysize\", \"bydate\", \"bycrc\", \"bymd5\", \"bysha1\", "
                        "\"bynewerdate\" or \"bylargersize\"\n"
                      : "ERROR: Parameter 1 must be \"bysize\", \"bydate\", \"bycrc\", \"bymd5\", \"bysha1\", "
                        "\"bynewerdate\" or \"bylargersize\"\n");
        return r = 1, S_OK;
    }
    // None of the starters is passed the mode as an argument, so it has to be in the shared
    // options before one of them is called.
    o.compare_mode = mode;
    engine::EngineContext& e = engine();
    // CompareRun passes v as false, so a hash word plays no part in a compare.
    int started = which == COMPARE_RESULT ? engine::op_compare_run(e, nullptr, nullptr, nullptr, nullptr)
                  : v                     ? engine::op_sync_run_verified(e, hash)
                                          : engine::op_sync_run_plain(e);
    finish(started, &r);
    return S_OK;
}

// The members without V pass a null verify text, which run converts to an empty one and, with v
// false, never looks up.
HRESULT TarvoAutomation::SyncRun(BSTR rule) { return run(SYNC_RESULT, false, nullptr, rule); }
HRESULT TarvoAutomation::SyncRunV(BSTR verify, BSTR rule) { return run(SYNC_RESULT, true, verify, rule); }
HRESULT TarvoAutomation::BackupRun(BSTR rule) { return run(BACKUP_RESULT, false, nullptr, rule); }
HRESULT TarvoAutomation::BackupRunV(BSTR verify, BSTR rule) { return run(BACKUP_RESULT, true, verify, rule); }
HRESULT TarvoAutomation::CompareRun(BSTR rule) { return run(COMPARE_RESULT, false, nullptr, rule); }

}  // namespace tarvo
