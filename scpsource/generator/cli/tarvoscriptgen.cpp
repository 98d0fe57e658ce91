// tarvoscriptgen: renders a script model file to a script.
//   tarvoscriptgen MODEL.json [fscr|vbs|cs|vbnet] [-o FILE]
// The language defaults to the model's own. Without -o the script goes to standard output; with
// -o it is written to FILE (readable by its owner only) and FILE's name is the script's name.
// Exit status: 0 written (or the usage shown with -h), 1 the model was refused or could not be
// written, 2 wrong usage.
#include <cstdio>
#include <iostream>
#include <string>

#include "scpsource/generator/model_file.h"
#include "scpsource/generator/script_generator.h"

namespace {

const char* const USAGE =
    "Usage: tarvoscriptgen MODEL.json [fscr | vbs | cs | vbnet] [-o FILE]\n"
    "  Writes the script that a model file describes: a download, upload, synchronisation, backup or\n"
    "  comparison job, as the script wizard of the control panel writes it.\n"
    "  MODEL.json      the job: one JSON object whose keys are the model's fields (the help page\n"
    "                  \"The script generator\" lists them; fields left out keep their defaults)\n"
    "  fscr            the system's script language      vbs    VBScript\n"
    "  cs              C# (run with Mono)                 vbnet  VB.NET (an empty file)\n"
    "                  without a language: the model's own (\"language\", by default fscr)\n"
    "  -o FILE         write the script to FILE (readable by its owner only; FILE's name is the\n"
    "                  script's name); without -o the script goes to standard output\n"
    "  -h, -help       this text\n"
    "Exit status: 0 written, 1 the model was refused or could not be written, 2 wrong usage.\n";

// Returns the exit status so that main can end with `return usage_error(...)`.
int usage_error(const std::string& why) {
    std::cerr << "tarvoscriptgen: " << why << "\n" << USAGE;
    return 2;
}

bool is_help(const std::string& a) { return a == "-h" || a == "-help" || a == "--help" || a == "-?"; }

}  // namespace

int main(int argc, char** argv) {
    std::string model_path, language, output;
    // Help is looked for in a pass of its own, so it wins over mistakes anywhere on the line, and
    // even "-o -h" shows it instead of writing to a file named "-h".
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (is_help(a)) {
            std::cout << USAGE;
            // Flushing here lets a failed write turn into status 1.
            return std::cout.flush() ? 0 : 1;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The next argument is taken as it stands, even with a leading "-", and the last of
        // several -o counts. A lone "-" is no option and is treated as a positional argument.
        if (a == "-o") {
            if (++i >= argc) return usage_error("-o needs a file name");
            output = argv[i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (model_path.empty()) {
            // Positional arguments fill the model first, then the language; a third is refused.
            model_path = a;
        } else if (language.empty()) {
            language = a;
        } else {
            return usage_error("too many arguments");
        }
    }
    if (model_path.empty()) return usage_error("no model file was given");

    scriptgen::ScriptModel model;
    std::string error;
    // The model is loaded before the language word is checked, so with both wrong the status is 1,
    // not 2.
    if (!scriptgen::model_load_file(model_path, model, &error)) {
        std::cerr << "tarvoscriptgen: " << error << "\n";
        return 1;
    }
    if (!language.empty()) {
        // A language given here replaces the model's own; code 0 stands for an unknown word.
        model.language = scriptgen::model_language_code(language);
        if (model.language == 0) {
            return usage_error("unknown language \"" + language + "\" (fscr, vbs, cs or vbnet)");
        }
    }
    scriptgen::GenResult result;
    if (output.empty()) {
        result = scriptgen::gen_render(model);
        if (result.ok) std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    } else {
        size_t slash = output.rfind('/');
        // Folder and name come from FILE and replace the model's own: "out/job" gives "out" and
        // "job", while "job" gives an empty folder. A slash at position 0 is kept, so "/job" gives
        // "/" rather than an empty folder.
        model.scriptFolder = slash == std::string::npos ? "" : output.substr(0, slash == 0 ? 1 : slash);
        model.scriptName = slash == std::string::npos ? output : output.substr(slash + 1);
        result = scriptgen::gen_write_script(model);
    }
    if (!result.ok) {
        std::cerr << "tarvoscriptgen: the script was not generated: " << result.error << "\n";
        return 1;
    }
    // Standard output is buffered, so a full disk may show up only at this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
