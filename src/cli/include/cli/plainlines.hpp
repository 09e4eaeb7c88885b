// A plain line for each kind of report, for people who never read a
// program's messages: what the report means for their file and what to do.
// Shown beside the report, never instead of it. Each entry names how its
// report starts, as bailout writes it (see efio.cpp, cvtsave.cpp).
#pragma once

#include <array>
#include <string_view>

namespace savlift {

struct plainline_entry {
	std::string_view start; // how the report's message begins
	std::string_view line;
};

inline constexpr std::array<plainline_entry, 3> plainlines{{
	{"Can only convert from version 4.83",
	 "This file is not a 4.83 save: it may be converted already, or be another kind of file."},
	{"efread: ",
	 "This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup."},
	{"Input remaining after ",
	 "This file is longer than a 4.83 save, so it is not one. Check that you chose the right file."},
}};

// For any other report, a way out that depends on where the player is:
// what the page says ...
inline constexpr std::string_view page_otherwise =
	"This file could not be converted here. Try again, or use the savlift command-line tool.";
// ... and what the Windows exe says when a player drops files on it: it is
// the command-line tool, whose report stands above the line.
inline constexpr std::string_view exe_otherwise =
	"This file could not be converted: see the report above.";

// The line for a report, given as the tool wrote it ("savlift: MESSAGE.
// ...") or as its bare message; otherwise for a report of no entry.
constexpr std::string_view plainline(std::string_view report, std::string_view otherwise)
{
	constexpr std::string_view prefix = "savlift: ";
	if (report.substr(0, prefix.size()) == prefix)
		report.remove_prefix(prefix.size());
	for (const auto &e : plainlines)
		if (report.substr(0, e.start.size()) == e.start)
			return e.line;
	return otherwise;
}

} // namespace savlift
