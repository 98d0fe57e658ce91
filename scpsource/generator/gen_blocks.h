// The blocks every generated job script is built from (banner and prologue, parameters, message
// creation, duplicate rules, connect block and its failure branch, mail sending, closing) and the
// shape of a result report; shared by the job writers of the generator.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "scpsource/generator/script_generator.h"
#include "scpsource/generator/script_model.h"
#include "scpsource/generator/script_writer.h"

namespace scriptgen {

// One generation: the model, the output and the password protector.
struct GenContext {
    const ScriptModel& m;
    ScriptWriter& w;
    const PasswordProtector& protect;
};

// A piece of a message: a fixed text, or an expression already spelled for the language.
struct Piece {
    bool literal = true;
    std::string text;
};
inline Piece text_piece(std::string t) { return {true, std::move(t)}; }
inline Piece expr_piece(std::string e) { return {false, std::move(e)}; }

// Result words and success properties.
enum ResultKind { RESULT_FTP, RESULT_PGP, RESULT_SYNC, RESULT_BACKUP, RESULT_COMPARE };

// One branch of a result report: comment, declaration, message built into <stem><suffix>, print,
// and the notification lines.
struct ReportBranch {
    std::string stem;
    std::string suffix;  // "_success_message", "_error_message", "_fail_message"
    std::string comment;
    std::vector<Piece> message;
    bool success = true;
};

// "if ftpresult eq success begin", "If app.IsFTPSuccess Then", "if (app.IsFTPSuccess) {", opened.
void gen_test_open(GenContext& g, ResultKind kind);
void gen_test_else(GenContext& g);
void gen_test_close(GenContext& g);
void gen_report_branch(GenContext& g, const ReportBranch& branch);
// A whole report: test, success branch (then `inside`, the steps gated on success), failure branch.
void gen_report(GenContext& g, ResultKind kind, const ReportBranch& ok, const ReportBranch& failed,
                const std::function<void()>& inside = {});
// A guard: the test of the step just written, `inside` (what may run only after the step
// succeeded) in its success branch, and the failure branch alone as its report.
void gen_guard(GenContext& g, ResultKind kind, const ReportBranch& failed, const std::function<void()>& inside);

// A member call of the automation object as a statement: "app.Member a, b" (VBScript) or
// "app.Member(a, b);" (C#).
std::string gen_call(const ScriptWriter& w, const std::string& member, const std::vector<std::string>& args);

// True when the job reaches a server (download, upload, or a folder job in a remote direction).
bool gen_job_is_remote(const ScriptModel& m);

// Blocks in skeleton order.
void gen_banner(GenContext& g);  // banner, VBScript prologue or C# header and log lines
// The parameter block; `job_groups` are the job's variables as (name, value) groups, values
// prepared already (paths normalised).
using VarGroup = std::vector<std::pair<std::string, std::string>>;
void gen_params(GenContext& g, const std::vector<VarGroup>& job_groups);
void gen_mail_create(GenContext& g);
void gen_duperules(GenContext& g, int compare_by, int smaller_older, int same, int larger_newer);
void gen_connect(GenContext& g);  // opens the success branch
void gen_disconnect(GenContext& g);
void gen_connect_failed(GenContext& g);  // closes it
void gen_mail_send(GenContext& g);
void gen_closing(GenContext& g, bool with_name_format_helper);

// Job writers.
void gen_transfer_script(GenContext& g);    // download and upload
void gen_folder_job_script(GenContext& g);  // synchronisation, backup and comparison
void gen_empty_script(GenContext& g);

// Post-transfer steps, written inside the transfer's success branch; `item` is the transferred
// item spelled for the language, `loop` whether it is a loop variable.
void gen_post_download(GenContext& g, const std::string& item);
void gen_post_upload(GenContext& g, const std::string& item);

// Checks that refuse a model whose script could not work as the user meant (an empty text when
// the model is sound).
std::string gen_check_model(const ScriptModel& m);

}  // namespace scriptgen
