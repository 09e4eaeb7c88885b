// End to end, the Windows exe as Explorer starts it: a double-click
// explains and waits for Enter; each dropped file is converted into a
// folder 4.873 beside it, under its own name, and nothing there is ever
// overwritten. Started by any other program, the exe is the command line,
// as ever. Explorer is stood for by a launcher named explorer.exe, another
// program by a launcher of another name; both start the tool as Explorer
// does, on their own console and streams.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

const std::string closing = "\nPress Enter to close this window.\n";

const std::string howto =
	"savlift converts game saves of layout 4.83 into layout 4.873.\n"
	"\n"
	"To convert saves, drop them onto savlift.exe in Explorer: each one is\n"
	"converted into a folder 4.873 beside it, under its own name, and the\n"
	"original stays as it is.\n"
	"To convert a whole folder of saves, open savlift.html in a browser.\n"
	"In a terminal: savlift.exe 4.83_savefile 4.873_savefile\n"
	"If you opened savlift.exe from inside the zip, extract the zip first (Extract all).\n" +
	closing;

const std::string shortline = "This file is not a 4.83 save: it is too short to be one.";
const std::string alreadyline = "This save is in layout 4.873 already: use it as it is.";

class windows_explorer : public e2e {
protected:
	void SetUp() override
	{
		e2e::SetUp();
		NEED(cap::launchers);
	}

	// The tool started by Explorer's stand-in.
	static how explorer(int in = -1)
	{
		how h;
		h.via = std::getenv("SAVLIFT_E2E_EXPLORER");
		h.in = in;
		return h;
	}

	// A name in the case folder as Explorer gives it: in full, on the
	// drive that wine gives the root.
	std::string win(const std::string &name) const
	{
		std::string w = "Z:" + (dir / name).string();
		std::replace(w.begin(), w.end(), '/', '\\');
		return w;
	}

	// What the window shows for one file: its name, then each line.
	std::string block(const std::string &name, const std::vector<std::string> &lines) const
	{
		std::string b = win(name) + "\n";
		for (const std::string &l : lines)
			b += "  " + l + "\n";
		return b + "\n";
	}

	// ... for a file converted into `target`.
	std::string written(const std::string &name, const std::string &target) const
	{
		return block(name, {"File successfully converted", "Written to " + win(target)});
	}

	// Every name under the case folder, folders too. A name that goes
	// while it is read (wine removes a dead process's marked files a
	// little later) ends the reading: the names so far.
	std::set<std::string> tree() const
	{
		std::set<std::string> names;
		std::error_code ec;
		for (fs::recursive_directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec))
			names.insert(fs::relative(e->path(), dir).generic_string());
		return names;
	}

	void folder(const std::string &name)
	{
		fs::create_directories(dir / name);
	}

	// A process of the tool under wine whose arguments (the tool's name
	// first) are as `is` wants: the window, or one of its conversions (the
	// input and a name of the run's own in 4.873). -1 if there is none.
	static pid_t process(const std::function<bool(const std::vector<std::string> &)> &is)
	{
		for (const auto &e : fs::directory_iterator("/proc")) {
			const std::string name = e.path().filename().string();
			if (name.find_first_not_of("0123456789") != std::string::npos)
				continue;
			// A process may end while it is read: then it holds nothing
			// (a stream would throw on the failed read).
			std::string b;
			const int fd = open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
			if (fd >= 0) {
				char chunk[4096];
				ssize_t n;
				while ((n = read(fd, chunk, sizeof chunk)) > 0)
					b.append(chunk, static_cast<std::size_t>(n));
				close(fd);
			}
			std::vector<std::string> args;
			for (std::size_t at = 0; at < b.size();) {
				const auto end = std::find(b.begin() + static_cast<long>(at), b.end(), '\0');
				args.emplace_back(b.begin() + static_cast<long>(at), end);
				at = static_cast<std::size_t>(end - b.begin()) + 1;
			}
			// wine pads a Windows program's arguments with zeros.
			while (!args.empty() && args.back().empty())
				args.pop_back();
			if (!args.empty() && args[0].ends_with("savlift.exe") && is(args))
				return static_cast<pid_t>(std::stol(name));
		}
		return pid_t{-1};
	}

	// The conversion of `input` into 4.873, once it has made its file
	// aside there and waits for its input.
	bool converting(const std::string &input) const
	{
		if (!fs::exists(dir / "4.873"))
			return false;
		for (const auto &e : fs::directory_iterator(dir / "4.873"))
			if (ownname(e.path().filename().string()))
				return process([&](const std::vector<std::string> &a) {
					       return a.size() == 3 && a[1] == win(input) &&
						      a[2].starts_with(win("4.873") + "\\.savlift-");
				       }) > 0;
		return false;
	}

	// Feeds the rest of `old` (after the first bytes) into the FIFO open
	// as fd, as the tool reads it, then ends it.
	static void feedrest(int fd, const bytes &old)
	{
		for (std::size_t at = first; at < old.size();) {
			ASSERT_TRUE(eventually([&] { return drained(fd); }, 60s));
			const std::size_t n = std::min<std::size_t>(first, old.size() - at);
			ASSERT_EQ(write(fd, old.data() + at, n), static_cast<ssize_t>(n));
			at += n;
		}
		close(fd);
	}
};

// Two drops in a row: each file is converted into 4.873 beside it under its
// own name; the second time, both are there, and nothing is overwritten.
TEST_F(windows_explorer, drops_convert_into_4873_and_never_overwrite)
{
	const bytes a = fixture::make_old({.seed = 1});
	const bytes b = fixture::make_old({.seed = 2});
	input("slot1.sav", a);
	input("Sauvegarde é.sav", b);
	const std::vector<std::string> drop = {win("slot1.sav"), win("Sauvegarde é.sav")};

	expect(run(drop, explorer()), 0,
	       written("slot1.sav", "4.873/slot1.sav") +
		       written("Sauvegarde é.sav", "4.873/Sauvegarde é.sav") +
		       "2 converted\n" + closing,
	       "", {"slot1.sav", "Sauvegarde é.sav", "4.873"});
	EXPECT_EQ(tree(), (std::set<std::string>{"slot1.sav", "Sauvegarde é.sav", "4.873",
						 "4.873/slot1.sav", "4.873/Sauvegarde é.sav"}));
	expect_conversion_of(a, "4.873/slot1.sav");
	expect_conversion_of(b, "4.873/Sauvegarde é.sav");

	std::map<std::string, std::pair<bytes, fs::file_time_type>> kept;
	for (const std::string name : {"4.873/slot1.sav", "4.873/Sauvegarde é.sav"})
		kept[name] = {contents(name), fs::last_write_time(dir / name)};
	expect(run(drop, explorer()), 1,
	       block("slot1.sav", {win("4.873/slot1.sav") + " exists already: remove it there to "
							    "convert again."}) +
		       block("Sauvegarde é.sav", {win("4.873/Sauvegarde é.sav") +
						  " exists already: remove it there to convert again."}) +
		       "2 not converted\n" + closing,
	       "", {"slot1.sav", "Sauvegarde é.sav", "4.873"});
	EXPECT_EQ(tree(), (std::set<std::string>{"slot1.sav", "Sauvegarde é.sav", "4.873",
						 "4.873/slot1.sav", "4.873/Sauvegarde é.sav"}));
	for (const auto &[name, k] : kept) {
		EXPECT_TRUE(contents(name) == k.first) << name << " was overwritten";
		EXPECT_EQ(fs::last_write_time(dir / name), k.second) << name << " was touched";
	}
}

// Saves of one name from two slot folders each go to their own folder's
// 4.873, so that neither takes the other's place.
TEST_F(windows_explorer, saves_of_one_name_stay_in_their_own_folders)
{
	folder("slotA");
	folder("slotB");
	const bytes a = fixture::make_old({.seed = 3});
	const bytes b = fixture::make_old({.seed = 4});
	input("slotA/save.sav", a);
	input("slotB/save.sav", b);

	const outcome r = run({win("slotA/save.sav"), win("slotB/save.sav")}, explorer());
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, written("slotA/save.sav", "slotA/4.873/save.sav") +
				 written("slotB/save.sav", "slotB/4.873/save.sav") +
				 "2 converted\n" + closing);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(tree(), (std::set<std::string>{"slotA", "slotA/save.sav", "slotA/4.873",
						 "slotA/4.873/save.sav", "slotB", "slotB/save.sav",
						 "slotB/4.873", "slotB/4.873/save.sav"}));
	expect_conversion_of(a, "slotA/4.873/save.sav");
	expect_conversion_of(b, "slotB/4.873/save.sav");
}

// What cannot be converted is said, with the tool's own report and the plain
// line under it, or in a line of its own; the good saves dropped with it
// convert all the same.
TEST_F(windows_explorer, what_cannot_be_converted_is_said_and_the_rest_converts)
{
	const bytes good = fixture::make_old();
	const bytes old = fixture::make_old({.seed = 5});
	input("good.sav", good);
	input("cut.sav", bytes(good.begin(), good.begin() + 4));
	input("converted.sav", fixture::convert_model(old, fixture::old_picks(old)));
	folder("saves");

	const outcome r = run({win("cut.sav"), win("good.sav"), win("converted.sav"), win("saves")},
			      explorer());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out,
		  block("cut.sav", {"savlift: efread: read 0 items (expected 1) of size 8.",
				    "File *not* successfully converted", shortline}) +
			  written("good.sav", "4.873/good.sav") +
			  block("converted.sav", {"savlift: Can only convert from version 4.83.",
						  "File *not* successfully converted", alreadyline}) +
			  block("saves", {"saves is a folder: drop the save files themselves, or open "
					  "savlift.html to convert a whole folder."}) +
			  "1 converted, 1 already converted, 2 not converted\n" + closing);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(tree(), (std::set<std::string>{"good.sav", "cut.sav", "converted.sav", "saves",
						 "4.873", "4.873/good.sav"}));
	expect_conversion_of(good, "4.873/good.sav");
}

// Where nothing converts, the folder 4.873 that the run made goes again;
// where it cannot be made, the files beside it are left as they are.
TEST_F(windows_explorer, no_empty_4873_is_left_and_one_that_cannot_be_made_is_said)
{
	input("cut.sav", bytes(4, 0));
	expect(run({win("cut.sav")}, explorer()), 1,
	       block("cut.sav", {"savlift: efread: read 0 items (expected 1) of size 8.",
				 "File *not* successfully converted", shortline}) +
		       "1 not converted\n" + closing,
	       "", {"cut.sav"});

	folder("game");
	input("game/slot.sav", fixture::make_old());
	input("game/4.873", bytes{'x'}); // a file where the folder would go
	expect(run({win("game/slot.sav")}, explorer()), 1,
	       block("game/slot.sav", {"A file named 4.873 is in the way beside slot.sav: rename or "
				       "move it, then drop the save again."}) +
		       "1 not converted\n" + closing,
	       "", {"cut.sav", "game"});
	EXPECT_EQ(tree(), (std::set<std::string>{"cut.sav", "game", "game/slot.sav", "game/4.873"}));
}

// Ctrl-C or the console closing reaches every program on the console: the
// conversion at hand ends, leaving nothing, and so does the run, with no
// folder 4.873 left that it made. (Under wine a signal reaches one process:
// the conversion's, whose input waits in a FIFO.)
TEST_F(windows_explorer, ctrl_c_stops_the_run_and_leaves_nothing)
{
	NEED(cap::signals);
	const int feed = fifo("in.fifo");
	ASSERT_GE(feed, 0);
	input("good.sav", fixture::make_old());
	const pid_t pid = start({win("in.fifo"), win("good.sav")}, explorer());

	const auto tool = [&](const std::vector<std::string> &a) {
		return a.size() == 3 && a[1] == win("in.fifo") && a[2] == win("good.sav");
	};
	const auto conversion = [&](const std::vector<std::string> &a) {
		return a.size() == 3 && a[1] == win("in.fifo") &&
		       a[2].starts_with(win("4.873") + "\\.savlift-");
	};
	// The conversion has made its file aside and waits for its input.
	ASSERT_TRUE(eventually([&] {
		if (!fs::exists(dir / "4.873"))
			return false;
		for (const auto &e : fs::directory_iterator(dir / "4.873"))
			if (ownname(e.path().filename().string()))
				return process(conversion) > 0;
		return false;
	}, 60s));
	// Windows gives the event to both; wine gives a signal to one. Each
	// found first: a kill of -1 would reach every process.
	const pid_t toolpid = process(tool);
	const pid_t conversionpid = process(conversion);
	ASSERT_GT(toolpid, 0);
	ASSERT_GT(conversionpid, 0);
	ASSERT_EQ(kill(toolpid, SIGINT), 0);
	ASSERT_EQ(kill(conversionpid, SIGINT), 0);
	const outcome r = finish(pid);
	close(feed);
	expect_ended_by(r, SIGINT);
	EXPECT_EQ(r.out, block("in.fifo", {"Stopped: nothing was written for this file."}));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(tree(), (std::set<std::string>{"in.fifo", "good.sav"}));
}

// A report that names the output names the save where it was to go, not
// the name of the run's own that the conversion wrote to; a report of no
// plain line of its own gets the catch-all, which points at it.
TEST_F(windows_explorer, a_report_names_the_save_where_it_was_to_go)
{
	input("slot.sav", fixture::make_old());
	how h = explorer();
	h.fsize = 80000; // the last write, at the close, fails
	expect(run({win("slot.sav")}, h), 1,
	       block("slot.sav", {"savlift: Can't close " + win("4.873/slot.sav") +
					  " file after writing.",
				  "File *not* successfully converted",
				  "This file could not be converted: see the report above."}) +
		       "1 not converted\n" + closing,
	       "", {"slot.sav"});
}

// A copy of the tool named explorer.exe, started by Explorer, is the tool
// as Explorer starts it; its own conversions are not.
TEST_F(windows_explorer, a_copy_named_explorer_exe_converts_as_the_tool_does)
{
	folder("copy");
	fs::copy_file(command.back(), dir / "copy/explorer.exe");
	const bytes old = fixture::make_old();
	input("slot.sav", old);
	how h = explorer();
	h.tool = (dir / "copy/explorer.exe").string();
	const outcome r = run({win("slot.sav")}, h);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, written("slot.sav", "4.873/slot.sav") + "1 converted\n" + closing);
	expect_conversion_of(old, "4.873/slot.sav");
}

// The window stays until Enter is given: after the explanation of a
// double-click, and after the results of a drop.
struct waitcase {
	const char *name;
	bool drop;
};

class waits : public windows_explorer, public testing::WithParamInterface<waitcase> {};

TEST_P(waits, for_enter_before_it_ends)
{
	const bool drop = GetParam().drop;
	std::vector<std::string> args;
	std::string shown = howto;
	if (drop) {
		input("slot.sav", fixture::make_old());
		args = {win("slot.sav")};
		shown = written("slot.sav", "4.873/slot.sav") + "1 converted\n" + closing;
	}
	// The test keeps its own end to read from too, to see what the tool
	// has taken of its input.
	int enter[2];
	ASSERT_EQ(pipe2(enter, O_CLOEXEC), 0);
	const pid_t pid = start(args, explorer(enter[0]));
	const auto out = [&] {
		const bytes o = fixture::readfile((root / "stdout").string());
		return std::string(o.begin(), o.end());
	};
	const auto unread = [&] {
		int n = -1;
		return ioctl(enter[0], FIONREAD, &n) == 0 ? n : -1;
	};
	EXPECT_TRUE(eventually([&] { return out() == shown; }, 60s)) << out();
	// All is shown; the tool reads what is typed, and a line not ended
	// keeps it waiting.
	ASSERT_EQ(write(enter[1], "ok", 2), 2);
	EXPECT_TRUE(eventually([&] { return unread() == 0; }, 60s)) << "the input was not read";
	EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
	ASSERT_EQ(write(enter[1], "\n", 1), 1);
	const outcome r = finish(pid);
	EXPECT_EQ(unread(), 0) << "it ended before the line was ended";
	close(enter[0]);
	close(enter[1]);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, shown);
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(windows_explorer, waits,
			 testing::Values(waitcase{"double_click", false}, waitcase{"drop", true}),
			 [](const auto &info) { return std::string(info.param.name); });

// Started from a console or by any other program, the exe is the command
// line: two names are its input and output, a third is ignored, and it
// ends without waiting for its input, which here stays open.
struct othercase {
	const char *name;
	bool launcher; // started by another program, not straight from the console
};

class other_starts : public windows_explorer, public testing::WithParamInterface<othercase> {};

TEST_P(other_starts, are_the_command_line)
{
	how h;
	if (GetParam().launcher)
		h.via = std::getenv("SAVLIFT_E2E_LAUNCHER");
	int open_input[2];
	ASSERT_EQ(pipe2(open_input, O_CLOEXEC), 0);
	h.in = open_input[0];
	const bytes old = fixture::make_old();
	input("in.sav", old);
	expect(run({"in.sav", "out.sav", "extra.sav"}, h), 0, converted, "", {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
	expect(run({}, h), 1, "", "Usage: savlift 4.83_savefile 4.873_savefile",
	       {"in.sav", "out.sav"});
	close(open_input[0]);
	close(open_input[1]);
}

INSTANTIATE_TEST_SUITE_P(windows_explorer, other_starts,
			 testing::Values(othercase{"console", false}, othercase{"launcher", true}),
			 [](const auto &info) { return std::string(info.param.name); });

// The words of a drop: a file dropped twice is converted once and told
// once; a name that Windows makes a device is told as such; the save takes
// the file's own name, in its own letter case, however it was spelt.
TEST_F(windows_explorer, a_drop_is_told_in_plain_words)
{
	const bytes a = fixture::make_old({.seed = 6});
	const bytes b = fixture::make_old({.seed = 7});
	input("slot.sav", a);
	input("Game.sav", b);
	const outcome r =
		run({win("slot.sav"), win("slot.sav"), win("GAME.SAV"), win("nul.sav")}, explorer());
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out,
		  written("slot.sav", "4.873/slot.sav") +
			  block("GAME.SAV", {"File successfully converted",
					     "Written to " + win("4.873/Game.sav")}) +
			  block("nul.sav", {"nul.sav has a name that Windows keeps for a device: rename "
					    "it, for example to slot-nul.sav, then drop it again."}) +
			  "2 converted, 1 not converted\n" + closing);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(tree(), (std::set<std::string>{"slot.sav", "Game.sav", "4.873", "4.873/slot.sav",
						 "4.873/Game.sav"}));
	expect_conversion_of(a, "4.873/slot.sav");
	expect_conversion_of(b, "4.873/Game.sav");
}

// A save in layout 4.873 already is no failure: told apart, counted apart,
// and the status is 0 when nothing else was dropped.
TEST_F(windows_explorer, a_save_converted_already_is_no_failure)
{
	const bytes old = fixture::make_old({.seed = 11});
	input("done.sav", fixture::convert_model(old, fixture::old_picks(old)));
	expect(run({win("done.sav")}, explorer()), 0,
	       block("done.sav", {"savlift: Can only convert from version 4.83.",
				  "File *not* successfully converted", alreadyline}) +
		       "1 already converted\n" + closing,
	       "", {"done.sav"});
}

// A save that reaches its name in 4.873 while the conversion runs is kept:
// the conversion never takes its place, and the line says it is there.
TEST_F(windows_explorer, a_save_that_appears_meanwhile_is_kept)
{
	const bytes old = fixture::make_old({.seed = 8});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const pid_t pid = start({win("in.fifo")}, explorer());
	ASSERT_TRUE(eventually([&] { return converting("in.fifo") && drained(fd); }, 60s));
	const bytes theirs = {'t', 'h', 'e', 'i', 'r', 's', '\n'};
	fixture::writefile((dir / "4.873/in.fifo").string(), theirs);
	feedrest(fd, old);
	const outcome r = finish(pid);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, block("in.fifo", {win("4.873/in.fifo") + " exists already: remove it there "
								   "to convert again."}) +
				 "1 not converted\n" + closing);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(contents("4.873/in.fifo") == theirs) << "the save that came meanwhile was replaced";
	EXPECT_TRUE(eventually([&] {
		return tree() == std::set<std::string>{"in.fifo", "4.873", "4.873/in.fifo"};
	}));
}

// A window ended by force (End task, a crash) ends its conversion too, and
// nothing is left in 4.873, nor the folder that it made for it.
TEST_F(windows_explorer, a_window_ended_by_force_leaves_nothing)
{
	NEED(cap::signals);
	const int feed = fifo("in.fifo");
	ASSERT_GE(feed, 0);
	const pid_t pid = start({win("in.fifo")}, explorer());
	ASSERT_TRUE(eventually([&] { return converting("in.fifo"); }, 60s));
	const pid_t window = process([&](const std::vector<std::string> &a) {
		return a.size() == 2 && a[1] == win("in.fifo");
	});
	ASSERT_GT(window, 0);
	ASSERT_EQ(kill(window, SIGKILL), 0);
	(void)finish(pid);
	EXPECT_TRUE(eventually([&] {
		return process([&](const std::vector<std::string> &a) {
			       return a.size() == 3 && a[1] == win("in.fifo");
		       }) < 0;
	}, 60s)) << "the conversion outlived its window";
	close(feed);
	EXPECT_TRUE(eventually([&] { return tree() == std::set<std::string>{"in.fifo"}; }))
		<< "left behind: " << testing::PrintToString(tree());
}

// Two windows dropping into one folder: the one done first takes away no
// 4.873 that the other converts into, and the other's save gets there.
TEST_F(windows_explorer, two_windows_share_one_4873)
{
	// The first window makes 4.873 and waits; the second converts into it.
	const int first_feed = fifo("cut.fifo");
	ASSERT_GE(first_feed, 0);
	const pid_t first_pid = start({win("cut.fifo")}, explorer());
	ASSERT_TRUE(eventually([&] { return converting("cut.fifo"); }, 60s));

	const bytes old = fixture::make_old({.seed = 9});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	how second = explorer();
	const fs::path out2 = root / "stdout2";
	fixture::writefile(out2.string(), {});
	second.out = open(out2.c_str(), O_WRONLY | O_CLOEXEC);
	const pid_t second_pid = start({win("in.fifo")}, second);
	close(second.out);
	ASSERT_TRUE(eventually([&] { return converting("in.fifo") && drained(fd); }, 60s));

	// The first ends, and tidies up.
	ASSERT_EQ(write(first_feed, "cut!", 4), 4);
	close(first_feed);
	const outcome r = finish(first_pid);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, block("cut.fifo", {"savlift: efread: read 0 items (expected 1) of size 8.",
					    "File *not* successfully converted", shortline}) +
				 "1 not converted\n" + closing);
	ASSERT_TRUE(fs::is_directory(dir / "4.873")) << "the other window's 4.873 was taken away";

	feedrest(fd, old);
	const outcome r2 = finish(second_pid);
	const bytes o = fixture::readfile(out2.string());
	EXPECT_EQ(r2.status, 0);
	EXPECT_EQ(std::string(o.begin(), o.end()),
		  written("in.fifo", "4.873/in.fifo") + "1 converted\n" + closing);
	expect_conversion_of(old, "4.873/in.fifo");
	EXPECT_TRUE(eventually([&] {
		return tree() == std::set<std::string>{"cut.fifo", "in.fifo", "4.873", "4.873/in.fifo"};
	}));
}

// Started by other programs, the exe gets the player's window only from a
// file manager with windows, on a console made for it alone, with a window;
// every other start is the command line.
struct launchcase {
	const char *name;
	const char *via;                 // the launcher's variable
	std::vector<std::string> viahow; // its words before the tool
	bool wineconsole;                // started in a console of wineconsole's
	enum { none, save, twosaves, typed } args;
	int status;
};

class launchers : public windows_explorer, public testing::WithParamInterface<launchcase> {};

TEST_P(launchers, start_the_window_or_the_command_line)
{
	const launchcase &c = GetParam();
	const char *via = std::getenv(c.via);
	if (via == nullptr)
		GTEST_SKIP() << c.via << " is not set";
	const bytes old = fixture::make_old({.seed = 10});
	input("slot.sav", old);
	how h;
	h.via = via;
	h.viahow = c.viahow;
	const std::string screen = "Z:" + (root / "screen").string();
	if (c.wineconsole) {
		h.emulator = {"wineconsole"};
		h.viahow = {"--screen", screen};
		std::replace(h.viahow[1].begin(), h.viahow[1].end(), '/', '\\');
	}
	std::vector<std::string> args;
	std::string want;
	std::set<std::string> names = {"slot.sav"};
	const std::string usage = "Usage: savlift 4.83_savefile 4.873_savefile";
	switch (c.args) {
	case launchcase::none:
		args = {};
		want = usage;
		break;
	case launchcase::save:
		args = {win("slot.sav")};
		want = usage;
		break;
	case launchcase::twosaves:
		args = {win("slot.sav"), win("new.sav")};
		want = converted;
		names.insert("new.sav");
		break;
	case launchcase::typed:
		args = {"slot.sav", "new.sav"};
		want = converted;
		names.insert("new.sav");
		break;
	}
	const outcome r = run(args, h);
	EXPECT_EQ(r.status, c.status);
	const bool window = c.viahow == std::vector<std::string>{"--new-console"};
	if (window) {
		// The launcher tells the console's title, then what it showed.
		const std::size_t cut = r.out.find('\n');
		const std::string title = r.out.substr(0, cut), shown = r.out.substr(cut + 1);
		if (c.args == launchcase::typed) {
			EXPECT_EQ(shown, want + closing);
		} else {
			EXPECT_EQ(title, "savlift");
			// Lines are broken between words at the console's width
			// (80) less one, never inside a path.
			std::string h2 = howto;
			h2.replace(h2.find("(Extract all)"), 13, "(Extract\nall)");
			std::string w = "  Written to " + win("4.873/slot.sav");
			if (w.size() > 79)
				w = "  Written to\n  " + win("4.873/slot.sav");
			EXPECT_EQ(shown, c.args == launchcase::none
					 ? h2
					 : win("slot.sav") + "\n  File successfully converted\n" + w +
						   "\n\n1 converted\n" + closing);
			if (c.args == launchcase::save)
				names.insert("4.873");
		}
	} else if (c.wineconsole) {
		const bytes s = fixture::readfile((root / "screen").string());
		EXPECT_EQ(std::string(s.begin(), s.end()), want + "\n");
	} else if (want == usage) {
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.viahow.empty() || c.viahow[0] == "--pipe-input" ? usage : "");
	} else {
		EXPECT_EQ(r.out, want);
		EXPECT_EQ(r.err, "");
	}
	expect_files(names);
	if (names.contains("new.sav"))
		expect_conversion_of(old, "new.sav");
	if (names.contains("4.873"))
		expect_conversion_of(old, "4.873/slot.sav");
}

INSTANTIATE_TEST_SUITE_P(windows_explorer, launchers, testing::Values(
	// A file manager with windows: a double-click, a drop, and typed
	// names, which are the command line, then a wait for Enter.
	launchcase{"file_manager_double_click", "SAVLIFT_E2E_FILEMANAGER", {"--new-console"}, false,
		   launchcase::none, 0},
	launchcase{"file_manager_drop", "SAVLIFT_E2E_FILEMANAGER", {"--new-console"}, false,
		   launchcase::save, 0},
	launchcase{"file_manager_typed_names", "SAVLIFT_E2E_FILEMANAGER", {"--new-console"}, false,
		   launchcase::typed, 0},
	// The command line, with a full name of a save as a drop would give:
	// a console program sharing its console, a pipe as the input, a
	// console without a window.
	launchcase{"shared_console", "SAVLIFT_E2E_LAUNCHER", {}, true, launchcase::save, 1},
	launchcase{"pipe_as_input", "SAVLIFT_E2E_FILEMANAGER", {"--pipe-input"}, false,
		   launchcase::save, 1},
	launchcase{"console_without_a_window", "SAVLIFT_E2E_FILEMANAGER", {"--no-window"}, false,
		   launchcase::save, 1},
	// Explorer, given names of which one is no file (Win+R, a shortcut).
	launchcase{"explorer_typed_names", "SAVLIFT_E2E_EXPLORER", {}, false, launchcase::twosaves,
		   0}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
