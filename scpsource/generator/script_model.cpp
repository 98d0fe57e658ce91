/*
 * Assigns a default-built model over the caller's, emptying its lists and texts.
 */
#include "scpsource/generator/script_model.h"

namespace scriptgen {

ScriptModel& gen_model_init(ScriptModel& model) {
    model = ScriptModel{};
    return model;
}

}  // namespace scriptgen
