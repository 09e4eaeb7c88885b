// The tool as Explorer starts it, for players: a double-click explains,
// and each file dropped onto the exe is converted into a folder 4.873
// beside it, under its own name, by the command line itself run once a
// file. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace savlift {

enum class startway {
	window,          // the player's window: a double-click or a drop
	commandline,     // the command line, byte for byte
	commandlinewait, // ... then a wait for Enter, so that its words can be read
};

// How this run goes, told by who started the process and for whom, for
// the command line `args` (the program's name first).
startway startwayof(const std::vector<std::string> &args);

// The last line of the window, which then waits.
inline constexpr std::string_view closing = "\nPress Enter to close this window.\n";

// Runs the player's side for the command line `args` (the program's name
// first) and gives the exit status: 0 when every dropped file converted.
int explorer(const std::vector<std::string> &args);

// For the command line in a console of its own: however it ends but by a
// signal, it then says `closing` and waits for Enter, so that its words
// can be read before the console goes.
void waitonexit();

} // namespace savlift
