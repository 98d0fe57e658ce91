// tarvoscriptgen: renders a script model file to a script.
//   tarvoscriptgen MODEL.json [fscr|vbs|cs|vbnet] [-o FILE]
// The language defaults to the model's own. Without -o the script goes to standard output; with
// -o it is written to FILE (readable by its owner only) and FILE's name is the script's name.
// Exit status: 0 written, 1 the model was refused or could not be written, 2 wrong usage.
#include <cstdio>
#include <iostream>
#include <string>

#include "scpsource/generator/model_file.h"
#include "scpsource/generator/script_generator.h"

namespace {

int usage() {
    std::cerr << "usage: tarvoscriptgen MODEL.json [fscr|vbs|cs|vbnet] [-o FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model_path, language, output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o") {
            if (++i >= argc) return usage();
            output = argv[i];
        } else if (model_path.empty()) {
            model_path = a;
        } else if (language.empty()) {
            language = a;
        } else {
            return usage();
        }
    }
    if (model_path.empty()) return usage();

    scriptgen::ScriptModel model;
    std::string error;
    if (!scriptgen::model_load_file(model_path, model, &error)) {
        std::cerr << "tarvoscriptgen: " << error << "\n";
        return 1;
    }
    if (!language.empty()) {
        model.language = scriptgen::model_language_code(language);
        if (model.language == 0) {
            std::cerr << "tarvoscriptgen: unknown language \"" << language << "\" (fscr, vbs, cs or vbnet)\n";
            return 2;
        }
    }
    scriptgen::GenResult result;
    if (output.empty()) {
        result = scriptgen::gen_render(model);
        if (result.ok) std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    } else {
        size_t slash = output.rfind('/');
        model.scriptFolder = slash == std::string::npos ? "" : output.substr(0, slash == 0 ? 1 : slash);
        model.scriptName = slash == std::string::npos ? output : output.substr(slash + 1);
        result = scriptgen::gen_write_script(model);
    }
    if (!result.ok) {
        std::cerr << "tarvoscriptgen: the script was not generated: " << result.error << "\n";
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
