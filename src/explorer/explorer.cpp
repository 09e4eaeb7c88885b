// The player's side of the Windows exe. Each dropped file is converted by
// the command line itself, in a child process, into a fresh name of the
// run's own inside the folder 4.873 beside it; only a complete conversion
// then gets the save's own name there, as a second link that never
// replaces, while the run's own name goes. So the conversion, its reports
// and its care for the file are exactly the command line's, and nothing a
// player has is ever overwritten.

#include "explorer/explorer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/plainlines.hpp"
#include "convert/cvtsave.hpp"
#include "explorer/window.hpp"
#include "platform/platform.hpp"
#include "platform/shell.hpp"

namespace savlift {

namespace {

constexpr std::string_view howto =
	"savlift converts game saves of layout 4.83 into layout 4.873.\n"
	"\n"
	"To convert saves, drop them onto savlift.exe in Explorer: each one is\n"
	"converted into a folder 4.873 beside it, under its own name, and the\n"
	"original stays as it is.\n"
	"To convert a whole folder of saves, open savlift.html in a browser.\n"
	"In a terminal: savlift.exe 4.83_savefile 4.873_savefile\n"
	"If you opened savlift.exe from inside the zip, extract the zip first (Extract all).\n";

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

// What became of a dropped file.
enum class result { converted, already, failed, skipped };

struct outcome {
	result what = result::failed;
	std::string said;
};

// What the file shows of itself: its size and first bytes. Only a file
// on a disk is read again: a FIFO or a device would wait, or give other
// bytes.
fileshape shapeofname(const std::string &name)
{
	if (infoof(name.c_str()).kind != filekind::regular)
		return fileshape::other;
	std::FILE *f = openread(name.c_str());
	if (f == nullptr)
		return fileshape::other;
	const long long size = filesize(f);
	unsigned char head[8] = {};
	const std::size_t got = std::fread(head, 1, sizeof head, f);
	(void)std::fclose(f);
	if (size < 0)
		return fileshape::other;
	return shapeof(static_cast<std::uint64_t>(size), std::span<const unsigned char>(head, got));
}

outcome failed(std::string said)
{
	return {result::failed, std::move(said)};
}

// The names that this drop converted into, so that a file dropped twice
// is converted once.
std::set<std::string> &targets = *new std::set<std::string>;

outcome convertone(const std::string &arg, const placename &item)
{
	if (devicefile(arg)) {
		// Windows names the device, not the file: the name as dropped.
		const std::string leaf = arg.substr(arg.find_last_of("\\/") + 1);
		return failed(leaf + " has a name that Windows keeps for a device: rename it, for "
				     "example to slot-" + leaf + ", then drop it again.");
	}
	// A drive's root has no name of its own: its full name stands in.
	const std::string &leaf0 = item.leaf.empty() ? item.full : item.leaf;
	if (item.leaf.empty() || infoof(item.full.c_str()).kind == filekind::directory)
		return failed(leaf0 + " is a folder: drop the save files themselves, or open "
				      "savlift.html to convert a whole folder.");
	// The save keeps its own name: the long one, in its own letter case.
	std::string leaf = ownleaf(item.full);
	if (leaf.empty())
		leaf = item.leaf;
	const std::string folder = joinname(item.folder, "4.873");
	const std::string target = joinname(folder, leaf);
	if (!targets.insert(target).second)
		return {result::skipped, {}};
	const std::string exists =
		marked(target) + " exists already: remove it there to convert again.";
	if (nametaken(target))
		return failed(exists);
	const madefolder m = makefolder(folder);
	switch (m) {
	case madefolder::made:
		made.push_back(folder);
		break;
	case madefolder::there:
		break;
	case madefolder::failed:
		if (nametaken(folder))
			return failed("A file named 4.873 is in the way beside " + leaf +
				      ": rename or move it, then drop the save again.");
		return failed("Can't create the folder 4.873 beside " + leaf +
			      ": copy the saves into a new folder such as C:\\savlift, then drop them "
			      "there.");
	}
	// Held while the conversion goes into it: another window's cleanup
	// cannot take it away, and one that this window made goes with it,
	// even ended by force, if nothing was put there.
	(void)holdfolder(folder, m == madefolder::made);
	const std::string aside = unusedname(folder);
	if (aside.empty())
		return failed("Can't find a free name in 4.873 to convert to: try again.");

	const childrun r = runself({item.full, aside});
	if (!r.started)
		return failed("savlift.exe could not start the conversion: try again.");
	// The command line names the output as it was given it.
	const std::string words = replaced(replaced(r.words, aside, marked(target)), item.full,
					   marked(item.full));
	if (r.status != 0) {
		removefile(aside);
		if (r.stopped) {
			// Ctrl-C or the console closing reached the child: the player
			// wants the whole run to stop.
			stopping = true;
			return failed("Stopped: nothing was written for this file.");
		}
		if (words.empty())
			return failed("The conversion ended without a report: try again.");
		const verdict v = judged(r.words, shapeofname(item.full), exeotherwise);
		return {v.already ? result::already : result::failed, words + std::string(v.line)};
	}
	switch (placenew(aside, target)) {
	case renamed::done:
		return {result::converted, words + "Written to " + marked(target)};
	case renamed::taken:
		return failed(exists);
	case renamed::failed:
		break;
	}
	removefile(aside);
	return failed("The converted file could not be put in place in 4.873: try again.");
}

} // namespace

startway startwayof(const std::vector<std::string> &args)
{
	return wayof(startof(args));
}

void waitonexit()
{
	(void)std::atexit([] {
		writeout(closing);
		waitforline();
	});
}

int explorer(const std::vector<std::string> &args)
{
	catchconsole(onstop);
	settitle("savlift");
	const std::size_t width = linewidth();
	const auto say = [&](const std::string &text) { writeout(wrapped(text, width)); };
	if (args.size() < 2) {
		say(std::string(howto) + std::string(closing));
		waitforline();
		return 0;
	}

	std::size_t converted = 0, already = 0, failed = 0;
	for (std::size_t i = 1; i < args.size(); i++) {
		const placename item = placeof(args[i]);
		holdsignals();
		// An event that came before the hold: no new conversion starts.
		if (stopping) {
			releasesignals();
			break;
		}
		const outcome o = convertone(args[i], item);
		releasefolder();
		switch (o.what) {
		case result::converted:
			converted++;
			break;
		case result::already:
			already++;
			break;
		case result::failed:
			failed++;
			break;
		case result::skipped:
			break;
		}
		if (o.what != result::skipped)
			say(marked(devicefile(args[i]) ? args[i] : item.full) + "\n" + indented(o.said) + "\n");
		releasesignals();
	}
	holdsignals();
	removemade();
	releasesignals();
	// Ctrl-C or the console closing reached a conversion: it reaches the
	// whole console, and ends this run too.
	if (stopping)
		endstopped();

	say(counted(converted, already, failed) + "\n" + std::string(closing));
	waitforline();
	return failed == 0 ? 0 : 1;
}

} // namespace savlift
