// Failures that pass: the process or the system was short of file descriptors or of memory for a moment. What
// failed for such a reason is tried again a little later; any other failure stays.
#pragma once
#include <cerrno>
#include <string>

inline bool error_is_passing(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// What was short, with the error's name: "the process has no file descriptor free (EMFILE)".
inline std::string passing_error_text(int err) {
    switch (err) {
        case EMFILE: return "the process has no file descriptor free (EMFILE)";
        case ENFILE: return "the system has no file descriptor free (ENFILE)";
        case ENOMEM: return "the system is short of memory (ENOMEM)";
        default: return "error " + std::to_string(err);
    }
}
