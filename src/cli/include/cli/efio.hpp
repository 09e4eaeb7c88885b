// Checked, counted stream operations. Each ef operation either does all it
// was asked or reports through bailout and does not return; inputended and
// readcount only look, and never report.
#pragma once

#include <cstdint>

namespace savlift {

// Reads count items of size bytes from infile; adds size * count to
// bytes_read.
void efread(void *buf, std::uint16_t size, std::uint16_t count);

// Writes count items of size bytes to outfile.
void efwrite(const void *buf, std::uint16_t size, std::uint16_t count);

// Carries size * count bytes from infile to outfile unchanged. Moved in
// bulk, but counted and reported exactly as one-byte efread/efwrite pairs.
void efcopy(std::uint16_t size, std::uint16_t count);

// Whether infile has ended (or cannot be read further): probes one byte
// past what was read, which is not counted and not given back.
bool inputended();

// The bytes requested through efread so far (bytes_read).
std::uint32_t readcount();

} // namespace savlift
