// The one failure path: report, remove a partial output, exit 1.
#pragma once

namespace savlift {

#if defined(__GNUC__)
[[noreturn]] void bailout(const char *format, ...)
	__attribute__((format(printf, 1, 2)));
#else
[[noreturn]] void bailout(const char *format, ...);
#endif

} // namespace savlift
