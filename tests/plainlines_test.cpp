// The plain line chosen for a report: each kind of report by how it
// starts, whole as the tool writes it or as its bare message, and the
// caller's own line for any other.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cli/plainlines.hpp"

namespace {

constexpr const char *notsave =
	"This file is not a 4.83 save: it may be converted already, or be another kind of file.";
constexpr const char *shortsave =
	"This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup.";
constexpr const char *longsave =
	"This file is longer than a 4.83 save, so it is not one. Check that you chose the right file.";
constexpr const char *other = "the caller's own line";

struct linecase {
	const char *report;
	const char *line;
};

TEST(plainlines, eachreportgetsitsline)
{
	const linecase cases[] = {
		{"savlift: Can only convert from version 4.83.\nFile *not* successfully converted\n", notsave},
		{"Can only convert from version 4.83", notsave},
		{"savlift: efread: read 0 items (expected 1) of size 8.\nFile *not* successfully converted\n", shortsave},
		{"efread: read 0 items (expected 1) of size 2744", shortsave},
		{"savlift: Input remaining after 90056 bytes.\nFile *not* successfully converted\n", longsave},
		{"savlift: Can't open out.sav file for writing.\nFile *not* successfully converted\n", other},
		// A message that only holds a known one further on is another.
		{"savlift: Can't open efread: file for reading.\n", other},
		{"savlift: ", other},
		{"", other},
	};
	for (const auto &c : cases)
		EXPECT_EQ(savlift::plainline(c.report, other), std::string_view(c.line)) << c.report;
}

TEST(plainlines, thepagesownlineforanyother)
{
	EXPECT_EQ(savlift::page_otherwise,
		  "This file could not be converted here. Try again, or use the savlift command-line tool.");
	EXPECT_EQ(savlift::plainline("savlift: Write error.\n", savlift::page_otherwise),
		  savlift::page_otherwise);
}

} // namespace
