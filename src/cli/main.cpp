// savlift: converts a save file of layout 4.83 into one of layout 4.873.
//
// usage: savlift 4.83_savefile 4.873_savefile
//
// The driver: check the command line, open the input, create the output
// (which refuses to write over the input), run the pass, close both and
// say so.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/bailout.hpp"
#include "cli/progname.hpp"
#include "cli/random.hpp"
#include "convert/cvtsave.hpp"
#include "output/output.hpp"
#include "platform/platform.hpp"
#include "state.hpp"
#ifdef _WIN32
#include "explorer/explorer.hpp"
#endif

using namespace savlift;

namespace {

int drive(int argc, char *argv[])
{
	// Before the first write, the usage line's and the reports' too: a
	// size limit or a closed pipe makes a write fail instead of killing
	// the process, so that a failure still ends with status 1. What is to
	// go on a failure or a signal, createoutput hooks in itself.
	ignorewritesignals();

	if (argc < 3) {
		(void)std::fprintf(stderr, "Usage: %s 4.83_savefile %.3f_savefile",
				   progname, 4.873);
		return 1;
	}

	// A directory opens for reading on some systems; it is no save file.
	infile = openread(argv[1]);
	if (infile == nullptr || infoof(infile).kind == filekind::directory)
		bailout("Can't open %s for reading", argv[1]);

	outfile = createoutput(argv[2], argv[1], infile);

	seedrandom(static_cast<unsigned>(std::time(nullptr)));

	cvtsave();

	(void)std::fclose(infile);
	keepoutput(bytes_written);

	// The output is in place and on the disk: a lost message must not turn
	// a good conversion into a failure.
	(void)std::fputs("File successfully converted\n", stdout);
	return 0;
}

} // namespace

int main(int argc, char *argv[])
{
	setupstdio();
	std::vector<std::string> args = arguments(argc, argv);
	std::vector<char *> words;
	words.reserve(args.size() + 1);
	for (std::string &a : args)
		words.push_back(a.data());
	words.push_back(nullptr);
#ifdef _WIN32
	// A double-click or a drop in Explorer or another file manager: the
	// player's side, which runs this command line once a file.
	switch (startwayof(args)) {
	case startway::window:
		return explorer(args);
	case startway::commandlinewait:
		waitonexit();
		break;
	case startway::commandline:
		break;
	}
#endif
	return drive(static_cast<int>(args.size()), words.data());
}
