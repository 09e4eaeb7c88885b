// A failed property ends the fuzz run with a message and a crash report.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "property violated: %s\n", what);
		std::abort();
	}
}
