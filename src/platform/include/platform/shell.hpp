// What the player's side of the tool (explorer/) needs of the system: it
// runs where a double-click or a drop started the tool, and nowhere else,
// so only Windows defines these (win/shell.cpp). What every system does
// is in platform.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace savlift {

// Whether Explorer started this process: its parent's image is
// explorer.exe, and that parent started before it (an ended parent's
// number may have gone to a newer process).
bool fromexplorer();

// What the start of the process tells about who started it, and for whom.
struct startfacts {
	bool explorer = false;  // Explorer started it
	bool alone = false;     // the only process on its console
	bool onconsole = false; // standard input, output and error are that console
	bool shown = false;     // the console has a window, not asked to hide
	bool guiparent = false; // its parent, older than it, is a program with windows
	bool fullpaths = false; // each argument is the full path of an existing file or folder
};

// The facts of this start (fromexplorer among them), for the command line
// `args` (the program's name first).
startfacts startof(const std::vector<std::string> &args);

// The width of the console that standard output shows in, less one, so
// that a full line does not wrap by itself; 0 where it cannot be told (a
// pipe, a file).
std::size_t linewidth();

// Gives the console window its title.
void settitle(const std::string &title);

// Whether Windows turns the name into a device (aux.sav, com1.sav on some
// versions of Windows), so that it names no file at all.
bool devicefile(const std::string &name);

// The name of the file itself, as the system gives it for the file
// opened: the long name, in its own letter case; empty if it cannot be
// opened.
std::string ownleaf(const std::string &name);

// Holds the folder open, without letting it be removed, until
// releasefolder; one folder at a time. A folder that this process `made`
// is removed as it is released, however the process ends, if it is empty
// then. False if it cannot be opened.
bool holdfolder(const std::string &name, bool made);
void releasefolder();

struct placename {
	std::string full;   // the full name that Windows makes of the name
	std::string folder; // the folder it is in, and its last part there:
	std::string leaf;   // both empty for a root (a drive, a share)
};

// Where a name is: its full name (the name itself where Windows makes
// none), split. A separator at its end is not a part of its own.
placename placeof(const std::string &name);

// The name of `leaf` in `folder`.
std::string joinname(const std::string &folder, const std::string &leaf);

// Whether anything, a file or a folder, has the name.
bool nametaken(const std::string &name);

enum class madefolder { made, there, failed };

// Makes the folder; `there` if a folder of that name exists already.
madefolder makefolder(const std::string &name);

// Removes the folder if it is empty.
void removeemptyfolder(const std::string &name);

// A name in `folder` that nothing has, of the run's own kind
// (".savlift-XXXXXXXX.new"), as a full name; empty if none is found. Only
// picked: nothing is created under it.
std::string unusedname(const std::string &folder);

struct childrun {
	bool started = false;
	bool stopped = false;   // ended by Ctrl-C or the console closing
	unsigned long status = 0;
	std::string words;      // its stdout and stderr, in the order written
};

// Runs this program again with `args`, on the same console, with no input,
// and waits for it. The child is ended with this process, however it ends.
childrun runself(const std::vector<std::string> &args);

enum class renamed { done, taken, failed };

// Gives the file `from` the name `to` in its place, never replacing what
// has that name: `to` is added as a second link of the file opened to go
// as it is closed, so that its own name goes even if the process is then
// ended by force. On failure `from` is gone too.
renamed placenew(const std::string &from, const std::string &to);

// Removes a file by name, if it is there.
void removefile(const std::string &name);

// Writes text to standard output: bytes to a file or pipe, characters to
// a console.
void writeout(std::string_view text);

// Reads standard input up to the end of a line, or to its end.
void waitforline();

// Each console event (Ctrl-C, Ctrl-Break, the console closing, logoff,
// shutdown) calls `stop` on the event's own thread while the program goes
// on; when it returns, the process ends as Ctrl-C ends it.
void catchconsole(void (*stop)());

// Ends the process as Ctrl-C ends it.
[[noreturn]] void endstopped();

} // namespace savlift
