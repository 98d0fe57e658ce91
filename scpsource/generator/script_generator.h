// The script generator: turns a ScriptModel into a script in the system's own script language, in
// VBScript or in C#. VB.NET has no writer (its output is empty), and so has the empty job in
// VBScript and C#. Generation refuses a model whose script would not do what the user asked (a
// value a language cannot hold, a password that could not be protected, post-transfer steps that
// cannot all succeed, ...) with one clear message, and then writes nothing.
#pragma once
#include <functional>
#include <string>

#include "scpsource/generator/script_model.h"

namespace scriptgen {

// Replaces a text by its stored-password form in place; false (reason in *error) on failure.
// The default is the engine's pw_protect_string; tests inject a reproducible one.
using PasswordProtector = std::function<bool(std::string& text, std::string* error)>;

struct GenOptions {
    PasswordProtector protect;  // empty: the engine's protector
};

struct GenResult {
    bool ok = false;
    std::string text;   // the script (lines ended by CR LF); empty when !ok
    std::string error;  // why nothing was generated
};

// The script of a model, in the model's language.
GenResult gen_render(const ScriptModel& model, const GenOptions& options = {});

// The output path: scriptFolder, '/', scriptName (the name alone when the folder is empty).
std::string gen_output_path(const ScriptModel& model);

// Renders the script and writes it to gen_output_path(model): through a temporary file in the same
// folder renamed over the target, readable by its owner only (a script may hold passwords). The
// caller has confirmed any overwrite. On failure nothing is changed and the result says why.
GenResult gen_write_script(const ScriptModel& model, const GenOptions& options = {});

}  // namespace scriptgen
