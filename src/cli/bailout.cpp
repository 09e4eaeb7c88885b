#include "cli/bailout.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/progname.hpp"
#include "platform/platform.hpp"

namespace savlift {

namespace {
void (*cleanup)() = nullptr;
} // namespace

void onbailout(void (*hook)())
{
	cleanup = hook;
}

void bailout(const char *format, ...)
{
	// The message may hold names of any length: measure it, then format
	// the whole report, so that it goes out as one write.
	std::va_list ap, again;
	va_start(ap, format);
	va_copy(again, ap);
	const int n = std::vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	(void)std::vsnprintf(message.data(), message.size() + 1, format, again);
	va_end(again);

	// A report that cannot be written has nowhere else to go; the exit
	// status still tells.
	writeerr(std::string(progname) + ": " + message +
		 ".\nFile *not* successfully converted\n");
	if (cleanup != nullptr)
		cleanup();
	std::exit(1);
}

} // namespace savlift
