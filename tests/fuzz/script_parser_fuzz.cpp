// Feeds arbitrary bytes through the script reader, lexer and parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script::ScriptParse parse;
    script::script_parse_text(std::string(reinterpret_cast<const char*>(data), size), parse);
    return 0;
}
