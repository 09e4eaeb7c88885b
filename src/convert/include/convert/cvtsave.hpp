// The conversion pass: the whole of infile into outfile, front to back.
#pragma once

#include <cstdint>
#include <span>

#include "cli/plainlines.hpp"

namespace savlift {

// Returns only after a complete conversion; every failure ends the
// process through bailout. The random generator must be seeded.
void cvtsave();

// The pick value that a zero pick of group g (1 to 5) receives for the
// random draw r (0 to 32767): one of g, g + 6, g + 12, g + 18.
unsigned char pickvalue(int r, int g);

// What a file of size bytes whose first bytes are head (up to 8 of them)
// shows of itself, by the layouts' versions and sizes.
fileshape shapeof(std::uint64_t size, std::span<const unsigned char> head);

} // namespace savlift
