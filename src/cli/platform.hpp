// What differs between platforms, and nothing else.
#pragma once

#include <cstdio>

namespace savlift {

// Where the C library has a text mode, put stdout and stderr in binary
// mode so that reports reach the stream byte for byte.
void binarystdio();

// Whether an open stream is a regular file (not a device, FIFO or pipe).
bool isregular(std::FILE *f);

// The size of the open file, or -1 if it cannot be told.
long long filesize(std::FILE *f);

} // namespace savlift
