// Members 35 to 51: remote and local file operations, archives, raw commands, programs, and the
// settings that shape later transfers.
#include "comsource/automation_object.h"
#include "engine/ops/engine_context.h"
#include "engine/ops/op_archive_handlers.h"
#include "engine/ops/op_handlers.h"
#include "engine/ops/op_program_handlers.h"
#include "platform/com/bstr.h"

namespace tarvo {

using namespace com;

namespace {

// Carries file, archive, program and settings calls from a script to the engine operations.
// Members with arguments turn them into strings with texts, check any fixed words with
// com_keyword, and only then start the operation and pass its return code to finish. Members with
// a result set FTP_RESULT to -1 on entry and to 1 when an argument is turned down, and otherwise
// leave it to finish; the others pass nullptr. A rejected argument still returns S_OK, so a script
// learns of it from the flag or the printed text.
constexpr std::initializer_list<std::pair<const char*, int>> SIDES = {{"remote", 0}, {"local", 1}};
// The text names parameter 1, so it suits only members whose side word comes first.
constexpr const char* SIDE_ERROR = "ERROR: Parameter 1 must be \"local\" or \"remote\"\n";

}  // namespace

// SIDES maps "remote" to 0 and "local" to 1, so s == 1 picks the local rename. r refers to the
// flag itself, which lets finish write the result through &r.
HRESULT TarvoAutomation::FTPRename(BSTR b_side, BSTR b_old, BSTR b_new) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string side, from, to;
    // The comma expression stores 1 in the flag and then returns S_OK; the other early exits of
    // the flag members use the same form.
    if (!texts({{b_side, &side}, {b_old, &from}, {b_new, &to}})) return r = 1, S_OK;
    int s = com_keyword(side, SIDES);
    if (s < 0) return com_print(SIDE_ERROR), r = 1, S_OK;
    finish(s == 1 ? engine::op_rename_local(engine(), from, to) : engine::op_rename_remote(engine(), from, to), &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPMakeFolder(BSTR b_side, BSTR b_name) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string side, name;
    if (!texts({{b_side, &side}, {b_name, &name}})) return r = 1, S_OK;
    int s = com_keyword(side, SIDES);
    if (s < 0) return com_print(SIDE_ERROR), r = 1, S_OK;
    finish(s == 1 ? engine::op_make_local_folder(engine(), name) : engine::op_make_remote_folder(engine(), name), &r);
    return S_OK;
}

// Both words are checked before an operation is chosen, so a bad kind deletes nothing. For "local"
// and "folder", s and folder are both 1 and op_delete_local gets true.
HRESULT TarvoAutomation::FTPDelete(BSTR b_side, BSTR b_kind, BSTR b_name) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string side, kind, name;
    if (!texts({{b_side, &side}, {b_kind, &kind}, {b_name, &name}})) return r = 1, S_OK;
    int s = com_keyword(side, SIDES);
    if (s < 0) return com_print(SIDE_ERROR), r = 1, S_OK;
    int folder = com_keyword(kind, {{"file", 0}, {"folder", 1}});
    if (folder < 0) return com_print("ERROR: Parameter 2 must be \"file\" or \"folder\"\n"), r = 1, S_OK;
    finish(s == 1 ? engine::op_delete_local(engine(), folder == 1, name)
                  : engine::op_delete_remote(engine(), folder == 1, name),
           &r);
    return S_OK;
}

// Answers with a string as well as the flag, so result_text_ is emptied first and no text from an
// earlier member can come through. A null out is refused before the flag is touched.
HRESULT TarvoAutomation::get_FTPCompress(BSTR b_name, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string name;
    result_text_.clear();
    if (texts({{b_name, &name}}))
        finish(engine::op_compress(engine(), name, &result_text_), &r);
    else
        r = 1;
    // Text counts only when the flag ended at 0. Otherwise the caller gets an empty string, and a
    // null BSTR is left to mean that allocation failed.
    if (r != 0) result_text_.clear();
    *out = bstr_from_utf8(result_text_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TarvoAutomation::FTPUncompress(BSTR b_name) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string name;
    if (!texts({{b_name, &name}})) return r = 1, S_OK;
    finish(engine::op_uncompress(engine(), name), &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPCopyLocal(BSTR b_source, BSTR b_dest) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string from, to;
    if (!texts({{b_source, &from}, {b_dest, &to}})) return r = 1, S_OK;
    finish(engine::op_copy_local(engine(), from, to), &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPMoveLocal(BSTR b_source, BSTR b_dest) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string from, to;
    if (!texts({{b_source, &from}, {b_dest, &to}})) return r = 1, S_OK;
    finish(engine::op_move_local(engine(), from, to), &r);
    return S_OK;
}

HRESULT TarvoAutomation::FTPCustomCmd(BSTR b_command) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string command;
    if (!texts({{b_command, &command}})) return r = 1, S_OK;
    // One command only: a line break would smuggle more commands onto the control connection.
    if (command.find_first_of("\r\n") != std::string::npos)
        return com_print("ERROR: Parameter 1 must be one command without a line break\n"), r = 1, S_OK;
    finish(engine::op_custom_command(engine(), command), &r);
    return S_OK;
}

// Shared body of the four switches below, which differ only in the operation passed in. The return
// is S_OK whatever op returned.
HRESULT TarvoAutomation::settings_step(int (*op)(engine::EngineContext&)) {
    finish(op(engine()), nullptr);
    return S_OK;
}

HRESULT TarvoAutomation::DisablePASV() { return settings_step(engine::op_disable_pasv); }
HRESULT TarvoAutomation::EnablePASV() { return settings_step(engine::op_enable_pasv); }
HRESULT TarvoAutomation::SetNLST() { return settings_step(engine::op_set_nlst); }
HRESULT TarvoAutomation::UnsetNLST() { return settings_step(engine::op_unset_nlst); }

// The unsigned expected code is widened to 64 bits so that -1 cannot clash with a real code:
// 0xFFFFFFFE is passed as 4294967294, and only 0xFFFFFFFF becomes -1.
HRESULT TarvoAutomation::FTPRunProgram(BSTR b_program, BSTR b_params, BSTR b_user, BSTR b_password,
                                       unsigned int n_timeout, unsigned int n_expected) {
    int& r = flag(FTP_RESULT);
    r = -1;
    std::string program, params, user, password;
    if (!texts({{b_program, &program}, {b_params, &params}, {b_user, &user}, {b_password, &password}}))
        return r = 1, S_OK;
    // All bits set turns the exit-code check off.
    std::int64_t expected = n_expected == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(n_expected);
    finish(engine::op_run_program(engine(), program, params, user, password, n_timeout, expected), &r);
    // The wipe has to follow the call above, which still needs the password.
    com_wipe(password);
    return S_OK;
}

// All words are decoded before op_set_dupe_rules is called, so one bad word leaves the rules
// untouched. words holds parameters 2, 3 and 4 in that order, and actions keeps the same order.
HRESULT TarvoAutomation::SetDupeRules(BSTR b_method, BSTR b_smaller, BSTR b_same, BSTR b_larger, BSTR b_extension) {
    std::string method_word, words[3], extension;
    if (!texts({{b_method, &method_word},
                {b_smaller, &words[0]},
                {b_same, &words[1]},
                {b_larger, &words[2]},
                {b_extension, &extension}}))
        return S_OK;
    int method =
        com_keyword(method_word, {{"bysize", engine::DUPE_COMPARE_SIZE}, {"bydate", engine::DUPE_COMPARE_DATE}});
    if (method < 0) return com_print("ERROR: Parameter 1 must be \"bysize\", or \"bydate\"\n"), S_OK;
    int actions[3];
    for (int i = 0; i < 3; ++i) {
        actions[i] = com_keyword(words[i], {{"skip", engine::DUPE_SKIP},
                                            {"overwrite", engine::DUPE_OVERWRITE},
                                            {"resume", engine::DUPE_RESUME},
                                            {"rename", engine::DUPE_RENAME}});
        if (actions[i] < 0) {
            // Index 0 is parameter 2, hence i + 2: a bad b_same has i = 1 and is reported as
            // parameter 3.
            com_print("ERROR: Parameter " + std::to_string(i + 2) +
                      " must be \"resume\", \"rename\", \"overwrite\", or \"skip\"\n");
            return S_OK;
        }
    }
    finish(engine::op_set_dupe_rules(engine(), method, actions[0], actions[1], actions[2], extension), nullptr);
    return S_OK;
}

// Has no result flag: an unknown word prints the error and returns before the engine is given a
// type.
HRESULT TarvoAutomation::SetTransferType(BSTR b_type) {
    std::string word;
    if (!texts({{b_type, &word}})) return S_OK;
    int type = com_keyword(word, {{"ascii", static_cast<int>(engine::TRANSFER_TYPE_ASCII)},
                                  {"binary", static_cast<int>(engine::TRANSFER_TYPE_BINARY)},
                                  {"auto", static_cast<int>(engine::TRANSFER_TYPE_AUTO)}});
    if (type < 0) return com_print("ERROR: Parameter 1 must be \"ascii\", \"binary\", or \"auto\"\n"), S_OK;
    finish(engine::op_set_transfer_type(engine(), type), nullptr);
    return S_OK;
}

HRESULT TarvoAutomation::CertLoad(BSTR b_cert, BSTR b_key, BSTR b_passphrase) {
    std::string cert, key, passphrase;
    if (!texts({{b_cert, &cert}, {b_key, &key}, {b_passphrase, &passphrase}})) return S_OK;
    finish(engine::op_load_certificate(engine(), cert, key, passphrase), nullptr);
    com_wipe(passphrase);
    return S_OK;
}

HRESULT TarvoAutomation::PkeyLoad(BSTR b_key, BSTR b_passphrase) {
    std::string key, passphrase;
    if (!texts({{b_key, &key}, {b_passphrase, &passphrase}})) return S_OK;
    finish(engine::op_load_private_key(engine(), key, passphrase), nullptr);
    com_wipe(passphrase);
    return S_OK;
}

}  // namespace tarvo
