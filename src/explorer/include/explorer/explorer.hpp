// The tool as Explorer starts it, for players: a double-click explains,
// and each file dropped onto the exe is converted into a folder 4.873
// beside it, under its own name, by the command line itself run once a
// file. Windows only.
#pragma once

#include <string>
#include <vector>

namespace savlift {

// Runs the player's side for the command line `args` (the program's name
// first) and gives the exit status: 0 when every dropped file converted.
int explorer(const std::vector<std::string> &args);

} // namespace savlift
