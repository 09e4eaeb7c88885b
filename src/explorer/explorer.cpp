// The player's side of the Windows exe. Each dropped file is converted by
// the command line itself, in a child process, into a fresh name of the
// run's own inside the folder 4.873 beside it; only a complete conversion
// is then renamed to the save's own name there, with a rename that never
// replaces. So the conversion, its reports and its care for the file are
// exactly the command line's, and nothing a player has is ever
// overwritten.

#include "explorer/explorer.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/plainlines.hpp"
#include "platform/platform.hpp"

namespace savlift {

namespace {

constexpr std::string_view howto =
	"savlift converts game saves of layout 4.83 into layout 4.873.\n"
	"\n"
	"To convert saves, drop them onto savlift.exe in Explorer: each one is\n"
	"converted into a folder 4.873 beside it, under its own name, and the\n"
	"original stays as it is.\n"
	"To convert a whole folder of saves, open savlift.html in a browser.\n"
	"In a terminal: savlift.exe 4.83_savefile 4.873_savefile\n";

constexpr std::string_view closing = "\nPress Enter to close this window.\n";

// Folders 4.873 that this run made: removed at the end if they stayed
// empty. Touched only with the console's events held; never destroyed,
// since an event may still come while the process exits.
std::vector<std::string> &made = *new std::vector<std::string>;
std::atomic<bool> stopping{false};

void removemade()
{
	for (const std::string &f : made)
		removeemptyfolder(f);
}

// A console event: waits for the file at hand to be done with (its child
// gets the event too, and ends), then tidies up; the process ends after.
void onstop()
{
	stopping = true;
	holdsignals();
	removemade();
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
	for (std::size_t at = text.find(from); at != std::string::npos;
	     at = text.find(from, at + to.size()))
		text.replace(at, from.size(), to);
	return text;
}

// Each line of the text, indented under the file's name.
std::string indented(std::string_view text)
{
	std::string out;
	while (!text.empty()) {
		const std::size_t end = text.find('\n');
		out.append("  ").append(text.substr(0, end)).append("\n");
		if (end == std::string_view::npos)
			break;
		text.remove_prefix(end + 1);
	}
	return out;
}

struct outcome {
	bool converted = false;
	std::string said;
};

outcome convertone(const placename &item)
{
	// A drive's root has no name of its own: its full name stands in.
	const std::string &leaf = item.leaf.empty() ? item.full : item.leaf;
	if (item.leaf.empty() || infoof(item.full.c_str()).kind == filekind::directory)
		return {false, leaf + " is a folder: drop the save files themselves, or open "
				      "savlift.html to convert a whole folder."};
	const std::string folder = joinname(item.folder, "4.873");
	const std::string target = joinname(folder, leaf);
	const std::string exists = leaf + " exists already in 4.873: remove it there to convert again.";
	if (nametaken(target))
		return {false, exists};
	switch (makefolder(folder)) {
	case madefolder::made:
		made.push_back(folder);
		break;
	case madefolder::there:
		break;
	case madefolder::failed:
		return {false, "Can't create the folder 4.873 beside " + leaf +
				       ": copy the saves somewhere you can write, for example Documents."};
	}
	const std::string aside = unusedname(folder);
	if (aside.empty())
		return {false, "Can't find a free name in 4.873 to convert to: try again."};

	const childrun r = runself({item.full, aside});
	if (!r.started)
		return {false, "savlift.exe could not start the conversion: try again."};
	// The command line names the output as it was given it.
	const std::string words = replaced(r.words, aside, target);
	if (r.status != 0) {
		removefile(aside);
		if (r.stopped) {
			// Ctrl-C or the console closing reached the child: the player
			// wants the whole run to stop.
			stopping = true;
			return {false, "Stopped: nothing was written for this file."};
		}
		if (words.empty())
			return {false, "The conversion ended without a report: try again."};
		return {false, words + std::string(plainline(words, exe_otherwise))};
	}
	switch (renamenew(aside, target)) {
	case renamed::done:
		return {true, words + "Written to " + target};
	case renamed::taken:
		removefile(aside);
		return {false, exists};
	case renamed::failed:
		break;
	}
	removefile(aside);
	return {false, "The converted file could not be put in place in 4.873: try again."};
}

} // namespace

int explorer(const std::vector<std::string> &args)
{
	catchconsole(onstop);
	if (args.size() < 2) {
		writeout(std::string(howto) + std::string(closing));
		waitforline();
		return 0;
	}

	std::size_t converted = 0, failed = 0;
	for (std::size_t i = 1; i < args.size(); i++) {
		const placename item = placeof(args[i]);
		holdsignals();
		// An event that came before the hold: no new conversion starts.
		if (stopping) {
			releasesignals();
			break;
		}
		const outcome o = convertone(item);
		(o.converted ? converted : failed)++;
		writeout(item.full + "\n" + indented(o.said) + "\n");
		releasesignals();
	}
	holdsignals();
	removemade();
	releasesignals();
	// Ctrl-C or the console closing reached a conversion: it reaches the
	// whole console, and ends this run too.
	if (stopping)
		endstopped();

	writeout(std::to_string(converted) + " converted, " + std::to_string(failed) +
		 " not converted\n" + std::string(closing));
	waitforline();
	return failed == 0 ? 0 : 1;
}

} // namespace savlift
