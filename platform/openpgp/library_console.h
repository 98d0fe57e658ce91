// The OpenPGP library's console lines. librnp writes diagnostics of its own ("[read()
// ./src/librepgp/stream-packet.cpp:876] read 297 instead of 396") straight to standard error, whatever a
// context's log is set to: around data it reads without fault ("data beyond the end of z stream") and
// around failures that the kit's callers report in their own words. While a kit operation runs, the
// process's standard error is held in a file of its own; when the last operation of the process ends,
// the library's lines are dropped and whatever else was written meanwhile (by other threads) goes on
// to standard error unchanged and in order.
#pragma once
#include <string_view>

namespace pgpkit {

// Holds standard error for its lifetime (nested and concurrent holds share one file).
class LibraryConsoleHold {
public:
    LibraryConsoleHold();
    ~LibraryConsoleHold();
    LibraryConsoleHold(const LibraryConsoleHold&) = delete;
    LibraryConsoleHold& operator=(const LibraryConsoleHold&) = delete;
};

// True for a line of the library's own: "[name() path:line] text".
bool library_console_line(std::string_view line);

}  // namespace pgpkit
