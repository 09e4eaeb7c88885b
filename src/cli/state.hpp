// Process-wide state of one conversion: the two streams, the byte counters
// and the random generator. Set by the driver, read by bailout, the checked
// stream operations and the pass.
#pragma once

#include <cstdint>
#include <cstdio>

namespace savlift {

inline constexpr const char *progname = "savlift";

extern std::FILE *infile;      // the open input
extern std::FILE *outfile;     // the open output; null until created
extern std::uint32_t bytes_read; // bytes requested through efread
extern std::uint32_t bytes_written; // bytes handed to the output stream

// Seeded once by the driver; drawn from only by the pass. Yields 0 to
// 32767 on every platform.
void seedrandom(unsigned seed);
int drawrandom();

} // namespace savlift
