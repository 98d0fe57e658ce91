// Members 52 to 80: mail, OpenPGP, waiting, text results from the system, pattern matching, and the
// members that return list objects.
#include "comsource/automation_object.h"
#include "comsource/list_objects.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_handlers.h"
#include "engine/ops/op_mail_handlers.h"
#include "engine/ops/op_pgp_handlers.h"
#include "engine/ops/time_ops.h"
#include "platform/com/bstr.h"

namespace tarvo {

using namespace com;

namespace {

// Passes script arguments to the engine and brings its answers back as flags, strings, match
// verdicts or list objects. Text members let the operation write into the shared result_text_,
// which must be cleared before each use and is then copied into a new BSTR. List members fill a
// slot held by bridge_ and give it to list_result, which wraps it in a collection. The OpenPGP
// members share bridge_->pgp, so armour and signing choices made in one call shape a later
// PGPEncrypt.
constexpr size_t ENV_VALUE_LIMIT = 519;

// Gives the caller a real empty string, so that a null BSTR can only mean that allocation failed.
HRESULT text_out_empty(BSTR* out) {
    *out = bstr_from_utf8("");
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Mail ------------------------------------------------------------------------------------------

HRESULT TarvoAutomation::MailCreate(BSTR b_name, BSTR b_address, BSTR b_subject, BSTR b_message) {
    int& r = flag(MAIL_RESULT);
    r = -1;
    std::string name, address, subject, message;
    if (!texts({{b_name, &name}, {b_address, &address}, {b_subject, &subject}, {b_message, &message}}))
        return r = 1, S_OK;
    finish(engine::op_mail_create(engine(), name, address, subject, message), &r);
    return S_OK;
}

HRESULT TarvoAutomation::MailAddLine(BSTR b_line) {
    int& r = flag(MAIL_RESULT);
    r = -1;
    std::string line;
    if (!texts({{b_line, &line}})) return r = 1, S_OK;
    finish(engine::op_mail_add_line(engine(), line), &r);
    return S_OK;
}

HRESULT TarvoAutomation::MailAddFile(BSTR b_path) {
    int& r = flag(MAIL_RESULT);
    r = -1;
    std::string path;
    if (!texts({{b_path, &path}})) return r = 1, S_OK;
    finish(engine::op_mail_add_file(engine(), path), &r);
    return S_OK;
}

// One body for the three send members, which differ only in the type constant they pass. The port
// is checked after the texts are converted, so by then password already holds a copy.
HRESULT TarvoAutomation::mail_send(int type, BSTR b_address, unsigned int port, BSTR b_rcpt_name, BSTR b_rcpt_email,
                                   BSTR b_user, BSTR b_password) {
    int& r = flag(MAIL_RESULT);
    r = -1;
    std::string server, rcpt_name, rcpt_email, user, password;
    if (!texts({{b_address, &server},
                {b_rcpt_name, &rcpt_name},
                {b_rcpt_email, &rcpt_email},
                {b_user, &user},
                {b_password, &password}}))
        return r = 1, S_OK;
    // The port is unsigned, so only the upper bound needs a test: 65536 is refused, while 0 goes
    // on to the engine.
    if (port > 65535) {
        // This exit leaves before the wipe at the end of the method, so it needs its own.
        com_wipe(password);
        return com_print("ERROR: Parameter 2 must be a port number from 0 to 65535\n"), r = 1, S_OK;
    }
    finish(engine::op_mail_send(engine(), type, server, port, rcpt_name, rcpt_email, user, password), &r);
    com_wipe(password);
    return S_OK;
}

HRESULT TarvoAutomation::MailSend(BSTR a, unsigned int p, BSTR n, BSTR e, BSTR u, BSTR w) {
    return mail_send(engine::MAIL_SEND_PLAIN, a, p, n, e, u, w);
}
HRESULT TarvoAutomation::MailSendSSL(BSTR a, unsigned int p, BSTR n, BSTR e, BSTR u, BSTR w) {
    return mail_send(engine::MAIL_SEND_IMPLICIT_TLS, a, p, n, e, u, w);
}
HRESULT TarvoAutomation::MailSendTLS(BSTR a, unsigned int p, BSTR n, BSTR e, BSTR u, BSTR w) {
    return mail_send(engine::MAIL_SEND_STARTTLS, a, p, n, e, u, w);
}

// OpenPGP ---------------------------------------------------------------------------------------

HRESULT TarvoAutomation::PGPArmorOn() {
    // The setting lives in bridge_->pgp and outlasts the call; PGPEncrypt does not reset it. No
    // operation is started, so the flag goes straight to 0.
    bridge_->pgp.armour = 1;
    flag(PGP_RESULT) = 0;
    return S_OK;
}

HRESULT TarvoAutomation::PGPArmorOff() {
    bridge_->pgp.armour = 0;
    flag(PGP_RESULT) = 0;
    return S_OK;
}

HRESULT TarvoAutomation::PGPDecrypt(BSTR b_in, BSTR b_passphrase, BSTR b_out, BSTR b_keyring) {
    int& r = flag(PGP_RESULT);
    r = -1;
    std::string in, passphrase, out, keyring;
    if (!texts({{b_in, &in}, {b_passphrase, &passphrase}, {b_out, &out}, {b_keyring, &keyring}})) return r = 1, S_OK;
    finish(engine::op_pgp_decrypt(engine(), bridge_->pgp, in, passphrase, out, keyring), &r);
    com_wipe(passphrase);
    return S_OK;
}

// A failed conversion does not return early here as it does in PGPDecrypt, because the signing
// choices must be cleared on that path too. After one PGPSign and two PGPEncrypt calls, only the
// first encryption sees sign set to 1.
HRESULT TarvoAutomation::PGPEncrypt(BSTR b_in, BSTR b_user, BSTR b_out, BSTR b_keyring) {
    int& r = flag(PGP_RESULT);
    r = -1;
    engine::PgpSettings& pgp = bridge_->pgp;
    std::string in, recipient, out, keyring;
    if (texts({{b_in, &in}, {b_user, &recipient}, {b_out, &out}, {b_keyring, &keyring}}))
        finish(engine::op_pgp_encrypt(engine(), pgp, in, recipient, out, keyring), &r);
    else
        r = 1;
    // The signing choices serve one encryption; the signer's passphrase goes with them.
    pgp.sign = pgp.sign_source = pgp.armour_signature = 0;
    // Only the passphrase is wiped; signer and signer_keyring keep their values, and the next
    // pgp_sign_choice overwrites them.
    com_wipe(pgp.passphrase);
    return S_OK;
}

// Serves all four key members: import picks the operation and private_key picks the kind. An
// import has no second text, so its callers pass nullptr and b goes unused; an export passes both
// a and b.
HRESULT TarvoAutomation::pgp_key(bool import, bool private_key, BSTR first, BSTR second, BSTR b_keyring) {
    int& r = flag(PGP_RESULT);
    r = -1;
    std::string a, b, keyring;
    if (!texts({{first, &a}, {second, &b}, {b_keyring, &keyring}})) return r = 1, S_OK;
    int kind = private_key ? engine::PGP_KEY_PRIVATE : engine::PGP_KEY_PUBLIC;
    engine::EngineContext& e = engine();
    finish(import ? engine::op_pgp_import_key(e, bridge_->pgp, kind, a, keyring)
                  : engine::op_pgp_export_key(e, bridge_->pgp, kind, a, b, keyring),
           &r);
    return S_OK;
}

HRESULT TarvoAutomation::PGPExportPrivKey(BSTR user, BSTR out, BSTR keyring) {
    return pgp_key(false, true, user, out, keyring);
}
HRESULT TarvoAutomation::PGPExportPubKey(BSTR user, BSTR out, BSTR keyring) {
    return pgp_key(false, false, user, out, keyring);
}
HRESULT TarvoAutomation::PGPImportPrivKey(BSTR key, BSTR keyring) { return pgp_key(true, true, key, nullptr, keyring); }
HRESULT TarvoAutomation::PGPImportPubKey(BSTR key, BSTR keyring) { return pgp_key(true, false, key, nullptr, keyring); }

// Starts no engine operation: it only stores the signer for the next PGPEncrypt, which is why the
// flag is never set to -1. PGPSign and PGPSignSrc share one signer, passphrase and keyring, so
// calling both leaves both switches on with the values of the later call.
HRESULT TarvoAutomation::pgp_sign_choice(bool source, BSTR b_user, BSTR b_passphrase, BSTR b_keyring) {
    int& r = flag(PGP_RESULT);
    std::string user, passphrase, keyring;
    if (!texts({{b_user, &user}, {b_passphrase, &passphrase}, {b_keyring, &keyring}})) return r = 1, S_OK;
    engine::PgpSettings& pgp = bridge_->pgp;
    pgp.signer = user;
    // The old passphrase is wiped before the move, since the assignment may free its buffer with
    // the text still in it.
    com_wipe(pgp.passphrase);
    pgp.passphrase = std::move(passphrase);
    // An empty keyring falls back to private_keyring as it stands now; a later change to
    // private_keyring does not alter this choice.
    pgp.signer_keyring = keyring.empty() ? pgp.private_keyring : keyring;
    if (source) {
        pgp.sign_source = 1;
        // Takes the armour setting at this moment, so PGPArmorOff called after PGPSignSrc leaves
        // armour_signature at 1.
        pgp.armour_signature = pgp.armour ? 1 : 0;
    } else {
        pgp.sign = 1;
    }
    r = 0;
    return S_OK;
}

HRESULT TarvoAutomation::PGPSign(BSTR user, BSTR passphrase, BSTR keyring) {
    return pgp_sign_choice(false, user, passphrase, keyring);
}
HRESULT TarvoAutomation::PGPSignSrc(BSTR user, BSTR passphrase, BSTR keyring) {
    return pgp_sign_choice(true, user, passphrase, keyring);
}

// Waiting, settings and text results ------------------------------------------------------------

HRESULT TarvoAutomation::WaitSecs(unsigned int seconds) {
    finish(engine::op_wait_seconds(engine(), seconds), nullptr);
    return S_OK;
}

HRESULT TarvoAutomation::SetTimeSkew(unsigned int seconds) {
    // 0 leaves the skew as it is.
    finish(seconds ? engine::op_set_time_skew(engine(), seconds) : engine::eng_post(engine(), engine::OP_TIME_SKEW, 0),
           nullptr);
    return S_OK;
}

// Takes the return code of an operation that has already been called with result_text_. Callers
// must first check out and clear result_text_. Unlike get_FTPCompress, it returns whatever text is
// there even if the operation failed.
HRESULT TarvoAutomation::text_result(int started, BSTR* out) {
    finish(started, nullptr);
    *out = bstr_from_utf8(result_text_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TarvoAutomation::get_GetCompName(BSTR* out) {
    if (!out) return E_POINTER;
    result_text_.clear();
    return text_result(engine::op_get_computer_name(engine(), result_text_), out);
}

// Does not use text_result because the value has to be shortened between finish and the making of
// the BSTR.
HRESULT TarvoAutomation::get_GetEnvVar(BSTR b_name, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string name;
    result_text_.clear();
    if (!texts({{b_name, &name}})) return text_out_empty(out);
    finish(engine::op_get_env_var(engine(), result_text_, name), nullptr);
    // At most ENV_VALUE_LIMIT bytes, cut before a character that would not fit whole.
    if (result_text_.size() > ENV_VALUE_LIMIT) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character, so the loop steps back to
        // the byte that starts one. If a three-byte character fills bytes 517 to 519, cut goes
        // from 519 to 517 and the whole character is dropped. If byte 519 starts a character, cut
        // stays at 519.
        size_t cut = ENV_VALUE_LIMIT;
        while (cut > 0 && (static_cast<unsigned char>(result_text_[cut]) & 0xC0) == 0x80) --cut;
        result_text_.resize(cut);
    }
    *out = bstr_from_utf8(result_text_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TarvoAutomation::get_GetUsername(BSTR* out) {
    if (!out) return E_POINTER;
    result_text_.clear();
    return text_result(engine::op_get_user_name(engine(), result_text_), out);
}

// An empty direction or unit means no offset, whatever count says. "decr", "day" and 3 pass n = 3
// with TIME_DECR and TIME_UNIT_DAY; "incr", an empty unit and 5 pass n = 0 with the default unit.
// A word that is not known prints an error and leaves the result null.
HRESULT TarvoAutomation::get_GetTimestamp(BSTR b_direction, BSTR b_unit, unsigned int count, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string direction_word, unit_word;
    if (!texts({{b_direction, &direction_word}, {b_unit, &unit_word}})) return S_OK;
    int direction = engine::TIME_INCR;
    std::int64_t n = count;
    if (direction_word.empty()) {
        n = 0;
    } else {
        direction = com_keyword(direction_word, {{"incr", engine::TIME_INCR}, {"decr", engine::TIME_DECR}});
        if (direction < 0)
            return com_print("ERROR: Parameter 1 must be \"incr\", \"decr\", or an empty string\n"), S_OK;
    }
    int unit = engine::TIME_UNIT_SECOND;
    // The unit is checked even when an empty direction has already made n 0, so a misspelt unit is
    // still reported.
    if (unit_word.empty()) {
        n = 0;
    } else {
        unit = com_keyword(unit_word, {{"second", engine::TIME_UNIT_SECOND},
                                       {"minute", engine::TIME_UNIT_MINUTE},
                                       {"hour", engine::TIME_UNIT_HOUR},
                                       {"day", engine::TIME_UNIT_DAY},
                                       {"week", engine::TIME_UNIT_WEEK},
                                       {"month", engine::TIME_UNIT_MONTH},
                                       {"year", engine::TIME_UNIT_YEAR}});
        if (unit < 0)
            return com_print(
                       "ERROR: Parameter 2 must be \"second\", \"minute\", \"hour\", \"day\", \"week\", "
                       "\"month\", \"year\", or an empty string\n"),
                   S_OK;
    }
    result_text_.clear();
    return text_result(engine::op_get_timestamp(engine(), result_text_, n, direction, unit), out);
}

// If the arguments cannot be converted, the caller gets S_OK with a null BSTR, which by COM
// convention reads as an empty string.
HRESULT TarvoAutomation::get_ReadWinRegistry(BSTR b_key, BSTR b_subkey, BSTR b_entry, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string key, subkey, entry;
    if (!texts({{b_key, &key}, {b_subkey, &subkey}, {b_entry, &entry}})) return S_OK;
    result_text_.clear();
    return text_result(engine::op_read_registry(engine(), result_text_, key, subkey, entry), out);
}

HRESULT TarvoAutomation::get_FormatTimestamp(BSTR b_format, BSTR b_stamp, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string format, stamp;
    if (!texts({{b_format, &format}, {b_stamp, &stamp}})) return S_OK;
    result_text_.clear();
    return text_result(engine::op_format_timestamp(engine(), result_text_, format, stamp), out);
}

// The verdict comes from last_status, where 0 means a match, so it is read only after finish has
// returned.
HRESULT TarvoAutomation::get_IsWildcardMatch(BSTR b_name, BSTR b_pattern, BSTR b_options, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    std::string name, pattern, options;
    if (!texts({{b_name, &name}, {b_pattern, &pattern}, {b_options, &options}})) return S_OK;
    finish(engine::op_wildcard_match(engine(), name, pattern, options), nullptr);
    *out = engine().last_status == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Also requires a return code of 0 from op_regex_match, so a call that failed there answers false
// whatever last_status holds.
HRESULT TarvoAutomation::get_IsRegexMatch(BSTR b_name, BSTR b_pattern, BSTR b_options, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    std::string name, pattern, options;
    if (!texts({{b_name, &name}, {b_pattern, &pattern}, {b_options, &options}})) return S_OK;
    int started = engine::op_regex_match(engine(), name, pattern, options);
    finish(started, nullptr);
    *out = started == 0 && engine().last_status == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// List results ----------------------------------------------------------------------------------

HRESULT TarvoAutomation::list_result(ComListSlot& slot, IDispatch** out) {
    // The id is copied because slot must not be used once list_slot_release has been called.
    const int id = slot.id;
    FTPListItems* c = FTPListItems::create(this, id);
    bridge_->list_slot_release(id);  // from here on the collection and its items hold the list
    // Tested after the release, so the slot is let go even when no collection could be made.
    if (!c) return E_OUTOFMEMORY;
    // A RefCount starts at 0, so this temporary reference keeps the collection alive during
    // QueryInterface. On success the caller's reference remains after Release; on failure Release
    // drops the last one.
    c->AddRef();
    HRESULT hr = c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    c->Release();
    return hr;
}

// A collection is returned even when the operation fails, since list_result does not look at r. A
// script must read FTP_RESULT to tell a failure from an empty list.
HRESULT TarvoAutomation::get_FTPGetList(BSTR b_side, unsigned int depth, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;  // Nothing unless a collection is made
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string side;
    if (!texts({{b_side, &side}})) return r = 1, S_OK;
    int s = com_keyword(side, {{"remote", 0}, {"local", 1}});
    if (s < 0) return com_print("ERROR: Parameter 1 must be \"local\" or \"remote\"\n"), r = 1, S_OK;
    // The slot is added only once the arguments have passed, so the early exits have nothing to
    // release.
    ComListSlot& slot = bridge_->list_slot_append();
    finish(s == 1 ? engine::op_get_local_list(engine(), slot.items, depth)
                  : engine::op_get_remote_list(engine(), &slot.items, depth),
           &r);
    return list_result(slot, out);
}

HRESULT TarvoAutomation::get_FTPLoadList(BSTR b_path, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string path;
    if (!texts({{b_path, &path}})) return r = 1, S_OK;
    // From here the path must reach list_result, which releases the slot.
    ComListSlot& slot = bridge_->list_slot_append();
    finish(engine::op_load_list(engine(), slot.items, path), &r);
    return list_result(slot, out);
}

HRESULT TarvoAutomation::get_GetCompareList(BSTR b_kind, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string kind;
    if (!texts({{b_kind, &kind}})) return S_OK;
    // Only the sign of the answer matters, so all four words map to 0; the word itself is passed
    // on as text to com_build_compare_list.
    if (com_keyword(kind, {{"sourceonly", 0}, {"destinationonly", 0}, {"nonidentical", 0}, {"identical", 0}}) < 0)
        com_print(
            "ERROR: Compare list type Parameter must be \"sourceonly\", \"destinationonly\", \"nonidentical\" "
            "or \"identical\"\n");
    ComListSlot& slot = bridge_->list_slot_append();
    // The list is built here directly from the engine's compare entries. The eng_post call that
    // follows supplies the code that finish expects.
    com_build_compare_list(kind, engine::eng_compare_entries(engine()), slot.items);
    finish(engine::eng_post(engine(), engine::OP_AUTOMATION_1061, 0), nullptr);
    return list_result(slot, out);
}

}  // namespace tarvo
