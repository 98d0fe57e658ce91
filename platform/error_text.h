// The error text of a call whose caller may give nowhere to put it.
#pragma once
#include <string>

// Sets *error to `text` when the caller asked for the reason (error is not null).
inline void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}
