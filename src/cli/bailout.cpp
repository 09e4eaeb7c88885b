#include "cli/bailout.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cli/state.hpp"

namespace savlift {

void bailout(const char *format, ...)
{
	std::va_list ap;

	// A report that cannot be written has nowhere else to go; the exit
	// status still tells.
	(void)std::fprintf(stderr, "%s: ", progname);
	va_start(ap, format);
	(void)std::vfprintf(stderr, format, ap);
	va_end(ap);
	(void)std::fputs(".\nFile *not* successfully converted\n", stderr);

	// Close before removing: some systems refuse to remove an open file.
	// Only a regular file is removed: a device or FIFO named as the output
	// is not ours to delete. Neither step is checked: we are failing anyway.
	if (outfile != nullptr)
		(void)std::fclose(outfile);
	if (outremovable)
		(void)std::remove(outname);
	std::exit(1);
}

} // namespace savlift
