// savlift: converts a save file of layout 4.83 into one of layout 4.873.
//
// usage: savlift 4.83_savefile 4.873_savefile
//
// The driver: check the command line, open the input, refuse to write
// over it, create the output, run the pass, close both and say so.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/bailout.hpp"
#include "cli/platform.hpp"
#include "cli/state.hpp"
#include "convert/cvtsave.hpp"

using namespace savlift;

namespace {

// Two spellings of one existing file (./a and a, a hard or symbolic link).
// An output that does not exist yet is not the input.
bool samefile(const char *a, const char *b)
{
	std::error_code ec;
	return std::filesystem::equivalent(a, b, ec) && !ec;
}

} // namespace

int main(int argc, char *argv[])
{
	binarystdio();

	if (argc < 3) {
		(void)std::fprintf(stderr, "Usage: %s 4.83_savefile %.3f_savefile",
				   progname, 4.873);
		return 1;
	}

	infile = std::fopen(argv[1], "rb");
	if (infile == nullptr)
		bailout("Can't open %s for reading", argv[1]);

	outname = argv[2];
	if (std::strcmp(argv[1], outname) == 0 || samefile(argv[1], outname))
		bailout("Can't use the same name for input and output");

	outfile = std::fopen(outname, "wb");
	if (outfile == nullptr)
		bailout("Can't open %s file for writing", outname);
	outremovable = isregular(outfile);

	seedrandom(static_cast<unsigned>(std::time(nullptr)));

	cvtsave();

	(void)std::fclose(infile);
	// The last buffered bytes reach the file only here. Some C runtimes
	// take a short write for success (the Windows one did when a file size
	// limit cut the last write), so a regular file must hold every byte.
	if (std::fflush(outfile) != 0 ||
	    (outremovable && filesize(outfile) != bytes_written) ||
	    std::fclose(std::exchange(outfile, nullptr)) != 0)
		bailout("Can't close %s file after writing", outname);

	// The output is complete and closed: a lost message must not turn a
	// good conversion into a failure (and the removal of a good file).
	(void)std::fputs("File successfully converted\n", stdout);
	return 0;
}
