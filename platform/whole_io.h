// Whole reads and writes on a descriptor: the call goes on after an interruption (EINTR) and after a
// short transfer, until every byte has gone (or come) or the descriptor fails.
#pragma once
#include <cstddef>

// Writes the `size` bytes at `data`: how many were written, all of them, or fewer when a write failed,
// with errno saying why (EIO when a write took nothing without an error).
std::size_t fd_write_all(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes into `data`: true, or false when a read failed (errno says why) or the
// end came first.
bool fd_read_all(int fd, void* data, std::size_t size);
