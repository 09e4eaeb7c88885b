// The plain line chosen for a report: each kind of report by how it
// starts, whole as the tool writes it or as its bare message, and the
// caller's own line for any other; and how a refused file is judged from
// its size and first bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/plainlines.hpp"
#include "convert/cvtsave.hpp"
#include "fixture.hpp"

namespace {

constexpr const char *notsave =
	"This file is not a 4.83 save: it may be a save of another version, or another kind of file.";
constexpr const char *tooshort = "This file is not a 4.83 save: it is too short to be one.";
constexpr const char *shortsave =
	"This save is incomplete or damaged: it is shorter than a 4.83 save. Use a complete copy, for example from a backup.";
constexpr const char *longsave =
	"This file is longer than a 4.83 save, so it is not one. Check that you chose the right file.";
constexpr const char *already = "This save is in layout 4.873 already: use it as it is.";
constexpr const char *cutconverted = "This save is in layout 4.873, but incomplete or damaged.";
constexpr const char *other = "the caller's own line";

constexpr const char *refused =
	"savlift: Can only convert from version 4.83.\nFile *not* successfully converted\n";

struct linecase {
	const char *report;
	const char *line;
};

TEST(plainlines, each_report_gets_its_line)
{
	const linecase cases[] = {
		{refused, notsave},
		{"Can only convert from version 4.83", notsave},
		{"savlift: efread: read 0 items (expected 1) of size 8.\nFile *not* successfully converted\n", tooshort},
		{"efread: read 0 items (expected 1) of size 8", tooshort},
		// Only the version's own read is too short to be a save.
		{"savlift: efread: read 0 items (expected 1) of size 1.\nFile *not* successfully converted\n", shortsave},
		{"efread: read 0 items (expected 1) of size 80", shortsave},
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

TEST(plainlines, each_place_has_its_own_line_for_any_other)
{
	EXPECT_EQ(savlift::pageotherwise,
		  "This file could not be converted: what savlift said below tells why.");
	EXPECT_EQ(savlift::exeotherwise, "This file could not be converted: see the report above.");
	EXPECT_EQ(savlift::plainline("savlift: Write error.\n", savlift::pageotherwise),
		  savlift::pageotherwise);
}

// A file of the given size whose first bytes are these.
struct shapecase {
	std::uint64_t size;
	fixture::bytes head;
	savlift::fileshape shape;
};

TEST(plainlines, a_file_shows_its_shape)
{
	using savlift::fileshape;
	const fixture::bytes v483 = fixture::version_483, v4873 = fixture::version_4873;
	const fixture::bytes first3(v483.begin(), v483.begin() + 3);
	const fixture::bytes first3new(v4873.begin(), v4873.begin() + 3);
	const fixture::bytes text = {'n', 'o', 't', 'e', 's', '\n', 'a', 'b'};
	const shapecase cases[] = {
		{fixture::old_size, v483, fileshape::save483},
		{100, v483, fileshape::save483},             // cut
		{200000, v483, fileshape::save483},          // too long
		{3, first3, fileshape::save483},             // cut inside the version
		{fixture::new_size, v4873, fileshape::converted},
		{fixture::new_size - 1, v4873, fileshape::cutconverted},
		{fixture::new_size + 1, v4873, fileshape::cutconverted},
		{8, v4873, fileshape::cutconverted},
		{3, first3new, fileshape::other},            // not even its version
		{fixture::old_size, text, fileshape::savesized},
		{fixture::new_size, text, fileshape::savesized},
		{6, fixture::bytes(text.begin(), text.begin() + 6), fileshape::other},
		{0, {}, fileshape::other},
		{5000, text, fileshape::other},
		// Fewer bytes given than the file has: not enough to tell.
		{100, first3, fileshape::other},
	};
	for (const auto &c : cases)
		EXPECT_EQ(savlift::shapeof(c.size, c.head), c.shape) << c.size << " bytes";
}

TEST(plainlines, a_refused_file_in_layout_4873_is_judged_apart)
{
	using savlift::fileshape;
	struct judgecase {
		const char *report;
		fileshape shape;
		bool already;
		const char *line;
	};
	const judgecase cases[] = {
		{refused, fileshape::converted, true, already},
		{"Can only convert from version 4.83", fileshape::converted, true, already},
		{refused, fileshape::cutconverted, false, cutconverted},
		{refused, fileshape::other, false, notsave},
		{refused, fileshape::savesized, false, notsave},
		// Only the version check speaks of the file's layout: any other
		// report keeps its own line.
		{"savlift: Can't open x file for writing.\n", fileshape::converted, false, other},
		{"savlift: efread: read 0 items (expected 1) of size 1.\n", fileshape::save483, false, shortsave},
	};
	for (const auto &c : cases) {
		const savlift::verdict v = savlift::judged(c.report, c.shape, other);
		EXPECT_EQ(v.already, c.already) << c.report;
		EXPECT_EQ(v.line, std::string_view(c.line)) << c.report;
	}
}

} // namespace
