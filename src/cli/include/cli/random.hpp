// The pseudo-random generator: seeded once by the driver, drawn from only
// by the pass. Yields 0 to 32767 on every platform.
#pragma once

namespace savlift {

void seedrandom(unsigned seed);
int drawrandom();

} // namespace savlift
