// The watch view's content for a stopped run, built from its runtime: result variables, the error
// handler's state, loop and retry frames, string variables, item bindings and lists. Passwords
// (variables that a command takes as a password or passphrase) and protected variables are shown
// as "(not displayed)".
#pragma once
#include <string>
#include <vector>

#include "script/runtime.h"

namespace debugger {

enum class WatchColour { Default, Green, Red };

struct WatchNode {
    std::string name;
    std::string value;
    WatchColour colour = WatchColour::Default;
    bool bold = false;
    std::vector<WatchNode> children;
};

inline constexpr const char* WATCH_HIDDEN = "(not displayed)";

// The items below the hidden root, in display order.
std::vector<WatchNode> watch_build(const script::ScriptRuntime& rt);

}  // namespace debugger
