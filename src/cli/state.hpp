// Process-wide state of one conversion: the two streams and the byte
// counters. Set by the driver and the checked stream operations; the pass
// sees them only through those operations.
#pragma once

#include <cstdint>
#include <cstdio>

namespace savlift {

extern std::FILE *infile;      // the open input
extern std::FILE *outfile;     // the open output; null until created
extern std::uint32_t bytes_read; // bytes requested through efread
extern std::uint32_t bytes_written; // bytes handed to the output stream

} // namespace savlift
