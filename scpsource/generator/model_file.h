// Model files: a ScriptModel written as one JSON object whose keys are the model's field names.
//   texts   "dlLocalFolder": "/data/in"
//   codes   "task": "TASK_DOWNLOAD" (the constant's name) or 101
//   flags   "pdCopy": true (or 1)
//   ports   "serverPort": 2121
//   rules   "syncIncludeList": [{"text": "*.tmp", "tag": 1}, "logs"]  (a bare text has tag 3)
// Fields not named keep their defaults; an unknown key, a value of the wrong type or a code outside
// the field's group is an error.
#pragma once
#include <string>
#include <vector>

#include "scpsource/generator/script_model.h"

namespace scriptgen {

// Fills `model` (starting from the defaults) from the JSON text; false with the reason in *error.
bool model_from_json(const std::string& text, ScriptModel& model, std::string* error);
bool model_load_file(const std::string& path, ScriptModel& model, std::string* error);

// The keys a model file may hold, and the names of the codes its code fields take (the help page
// describes each).
std::vector<std::string> model_field_names();
std::vector<std::string> model_code_names();

// The language code of a name as a person types it: "fscr" or "script", "vbs" or "vbscript",
// "cs" or "csharp", "vbnet"; 0 for anything else.
int model_language_code(const std::string& name);

}  // namespace scriptgen
