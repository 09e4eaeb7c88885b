// The conversion pass: the whole of infile into outfile, front to back.
#pragma once

namespace savlift {

// Returns only after a complete conversion; every failure ends the
// process through bailout. The random generator must be seeded.
void cvtsave();

// The pick value that a zero pick of group g (1 to 5) receives for the
// random draw r (0 to 32767): one of g, g + 6, g + 12, g + 18.
unsigned char pickvalue(int r, int g);

} // namespace savlift
