// A plain line for each kind of report, for people who never read a
// program's messages: what the report means for their file and what to do.
// Shown beside the report, never instead of it. Each entry names how its
// report starts, as bailout writes it (see efio.cpp, cvtsave.cpp). The
// page and the Windows exe both take their lines from here.
#pragma once

#include <array>
#include <string_view>

#include "cli/progname.hpp"

namespace savlift {

struct plainentry {
	std::string_view start; // how the report's message begins
	std::string_view line;
	bool whole = false;     // start is the whole message, not its beginning
};

// The version check's report, the one that speaks of a file's layout.
inline constexpr std::string_view versionrefusal = "Can only convert from version 4.83";

// First match wins: the empty input's report stands before any other
// short read.
inline constexpr std::array<plainentry, 4> plainlines{{
	{versionrefusal,
	 "This file is not a 4.83 save: it may be a save of another version, or another kind of file."},
	{"efread: read 0 items (expected 1) of size 8",
	 "This file is not a 4.83 save: it is too short to be one.", true},
	{"efread: ",
	 "This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup."},
	{"Input remaining after ",
	 "This file is longer than a 4.83 save, so it is not one. Check that you chose the right file."},
}};

// For any other report, a way out that depends on where the player is:
// what the page says, whose report stands below the line ...
inline constexpr std::string_view pageotherwise =
	"This file could not be converted: what savlift said below tells why.";
// ... and what the Windows exe says when a player drops files on it: it is
// the command-line tool, whose report stands above the line.
inline constexpr std::string_view exeotherwise =
	"This file could not be converted: see the report above.";

// A report's message, given as the tool wrote it (progname, ": ",
// "MESSAGE. ...") or bare.
constexpr std::string_view messageof(std::string_view report)
{
	constexpr std::string_view name = progname;
	if (report.substr(0, name.size()) == name && report.substr(name.size(), 2) == ": ")
		report.remove_prefix(name.size() + 2);
	return report;
}

// The line for a report; otherwise for a report of no entry.
constexpr std::string_view plainline(std::string_view report, std::string_view otherwise)
{
	report = messageof(report);
	for (const auto &e : plainlines) {
		if (report.substr(0, e.start.size()) != e.start)
			continue;
		// A whole message ends where bailout puts its period.
		const std::string_view rest = report.substr(e.start.size());
		if (!e.whole || rest.empty() || rest.front() == '.')
			return e.line;
	}
	return otherwise;
}

// What a file shows of itself before any conversion, from its size and
// first bytes alone: enough to tell a save already converted, or one
// begun, from the other files of a folder.
enum class fileshape {
	other,        // none of these
	save483,      // begins with the 4.83 version, or with its first bytes
	converted,    // exactly a 4.873 save's size, and begins with its version
	cutconverted, // begins with the 4.873 version, another size
	savesized,    // a 4.83 or 4.873 save's size, neither version
};

// Where a player stands with a file the tool refused.
struct verdict {
	bool already;          // a save in layout 4.873 already: no failure
	std::string_view line; // what it means for the player
};

inline constexpr std::string_view alreadyline =
	"This save is in layout 4.873 already: use it as it is.";
inline constexpr std::string_view cutconvertedline =
	"This save is in layout 4.873, but incomplete or damaged.";

// The verdict on a refusal: a file in layout 4.873 is told apart from
// other files, which the version check turns away alike.
constexpr verdict judged(std::string_view report, fileshape shape, std::string_view otherwise)
{
	if (messageof(report).substr(0, versionrefusal.size()) == versionrefusal) {
		if (shape == fileshape::converted)
			return {true, alreadyline};
		if (shape == fileshape::cutconverted)
			return {false, cutconvertedline};
	}
	return {false, plainline(report, otherwise)};
}

} // namespace savlift
