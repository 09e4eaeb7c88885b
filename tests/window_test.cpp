// The player's window apart from the system: who gets it, the counts at
// the end, and lines broken to the console's width.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "explorer/window.hpp"

using namespace savlift;

namespace {

struct startcase {
	const char *name;
	startfacts facts;
	startway way;
};

void PrintTo(const startcase &c, std::ostream *os)
{
	*os << c.name;
}

// The facts: explorer, alone, onconsole, shown, guiparent, fullpaths.
constexpr startfacts owngui{false, true, true, true, true, true};

startfacts with(startfacts f, bool startfacts::*fact, bool value)
{
	f.*fact = value;
	return f;
}

class start_ways : public testing::TestWithParam<startcase> {};

TEST_P(start_ways, decide_who_gets_the_window)
{
	EXPECT_EQ(wayof(GetParam().facts), GetParam().way);
}

INSTANTIATE_TEST_SUITE_P(window, start_ways, testing::Values(
	// A file manager with windows, on a console made for the tool: a
	// double-click (no arguments) or a drop.
	startcase{"file_manager", owngui, startway::window},
	// Explorer gets the window whatever its console.
	startcase{"explorer_with_pipes", {true, false, false, false, true, true}, startway::window},
	startcase{"explorer_own_console", with(owngui, &startfacts::explorer, true), startway::window},
	// Typed arguments (Win+R, a shortcut): the command line, then a wait
	// where the console is the tool's alone.
	startcase{"explorer_typed_arguments",
		  with(with(owngui, &startfacts::explorer, true), &startfacts::fullpaths, false),
		  startway::commandlinewait},
	startcase{"explorer_typed_arguments_pipes", {true, false, false, false, true, false},
		  startway::commandline},
	startcase{"file_manager_typed_arguments", with(owngui, &startfacts::fullpaths, false),
		  startway::commandlinewait},
	// A console parent, a redirected stream, a hidden console.
	startcase{"shared_console", with(owngui, &startfacts::alone, false), startway::commandline},
	startcase{"redirected_stream", with(owngui, &startfacts::onconsole, false),
		  startway::commandline},
	startcase{"hidden_console", with(owngui, &startfacts::shown, false), startway::commandline},
	// A console program that made a console for the tool: the command line,
	// which would otherwise close before it can be read.
	startcase{"console_parent_new_console", with(owngui, &startfacts::guiparent, false),
		  startway::commandlinewait},
	startcase{"nothing_known", {}, startway::commandline}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(window, counts_leave_out_every_part_that_is_zero)
{
	EXPECT_EQ(counted(2, 1, 3), "2 converted, 1 already converted, 3 not converted");
	EXPECT_EQ(counted(2, 1, 0), "2 converted, 1 already converted");
	EXPECT_EQ(counted(0, 1, 0), "1 already converted");
	EXPECT_EQ(counted(0, 0, 4), "4 not converted");
	EXPECT_EQ(counted(1, 0, 1), "1 converted, 1 not converted");
}

struct wrapcase {
	const char *name;
	std::string text;
	std::size_t width;
	std::string want;
};

void PrintTo(const wrapcase &c, std::ostream *os)
{
	*os << c.name;
}

class wraps : public testing::TestWithParam<wrapcase> {};

TEST_P(wraps, break_between_words_never_inside_a_path)
{
	EXPECT_EQ(wrapped(GetParam().text, GetParam().width), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(window, wraps, testing::Values(
	wrapcase{"no_width_breaks_nothing",
		 "  a long line of words " + marked("C:\\a b\\c.sav") + " ends\n", 0,
		 "  a long line of words C:\\a b\\c.sav ends\n"},
	wrapcase{"fits", "one two\nthree\n", 7, "one two\nthree\n"},
	wrapcase{"between_words_keeping_the_indent", "  one two three four\n", 10,
		 "  one two\n  three\n  four\n"},
	wrapcase{"a_path_stays_whole", "  in " + marked("C:\\my saves\\slot 1.sav") + " now\n", 12,
		 "  in\n  C:\\my saves\\slot 1.sav\n  now\n"},
	wrapcase{"characters_not_bytes", "é é é é\n", 3, "é é\né é\n"},
	wrapcase{"a_long_word_stands_alone", "a abcdefghij b\n", 4, "a\nabcdefghij\nb\n"},
	wrapcase{"no_newline_at_the_end", "one two", 3, "one\ntwo"}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
