// Names between UTF-16 and their 8-bit form: every name the system can
// give must come back unchanged, unpaired surrogates included.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "platform/names.hpp"

using savlift::hasstream;
using savlift::rootof;
using savlift::narrow;
using savlift::widen;

namespace {

struct namecase {
	const char *what;
	std::u16string wide;
	std::string bytes; // written out by hand
};

const namecase cases[] = {
	{"ascii", u"save.sav", "save.sav"},
	{"latin", u"zo\u00EB", "zo\xC3\xAB"},
	{"apostrophe", u"\u2019", "\xE2\x80\x99"},
	{"cjk", u"\u5B58\u6863", "\xE5\xAD\x98\xE6\xA1\xA3"},
	{"emoji", u"\U0001F600", "\xF0\x9F\x98\x80"},
	{"last_plane", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
	{"lone_high_surrogate", std::u16string(1, u'\xD800') + u"a", "\xED\xA0\x80" "a"},
	{"lone_low_surrogate", std::u16string(1, u'\xDFFF'), "\xED\xBF\xBF"},
	{"reversed_pair", std::u16string{u'\xDC00', u'\xD800'}, "\xED\xB0\x80\xED\xA0\x80"},
};

class names : public testing::TestWithParam<namecase> {};

TEST_P(names, go_both_ways_unchanged)
{
	EXPECT_EQ(narrow(GetParam().wide), GetParam().bytes);
	EXPECT_EQ(widen(GetParam().bytes), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(platform, names, testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.what); });

TEST(platform, bytes_no_name_has_become_replacement_characters)
{
	// A stray continuation byte, an overlong form, a cut sequence.
	EXPECT_EQ(widen("a\x80" "b"), u"a\uFFFDb");
	EXPECT_EQ(widen("\xC0\xAF"), u"\uFFFD\uFFFD");
	EXPECT_EQ(widen("\xE2\x80"), u"\uFFFD\uFFFD");
}

// A colon after a name's root names a stream of a file; the root's own
// colon, and a device's, do not.
struct streamcase {
	const char16_t *name;
	bool stream;
};

void PrintTo(const streamcase &c, std::ostream *os)
{
	*os << narrow(c.name);
}

class stream_names : public testing::TestWithParam<streamcase> {};

TEST_P(stream_names, are_told_by_a_colon_after_the_root)
{
	EXPECT_EQ(hasstream(GetParam().name), GetParam().stream) << narrow(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
	platform, stream_names,
	testing::Values(streamcase{u"in.sav:x", true}, streamcase{u"out.sav::$DATA", true},
			streamcase{u"C:dir\\x:y", true}, streamcase{u"\\\\?\\C:\\x:y", true},
			streamcase{u"\\\\.\\C:\\x:y", true},
			streamcase{u"\\\\host\\share\\x:y", true},
			streamcase{u"\\\\?\\UNC\\host\\share\\x:y", true},
			streamcase{u"\\\\?\\unc\\host\\share\\x:y", true},
			streamcase{u"dir/x:y", true}, streamcase{u"C:\\saves\\out.sav", false},
			streamcase{u"C:out.sav", false}, streamcase{u"c:/saves/out.sav", false},
			streamcase{u"\\\\?\\C:\\saves\\out.sav", false},
			streamcase{u"\\\\host\\share\\out.sav", false},
			streamcase{u"\\\\?\\UNC\\host\\share\\out.sav", false},
			streamcase{u"\\\\.\\NUL", false}, streamcase{u"\\\\.\\pipe\\a:b", false},
			streamcase{u"\\\\?\\pipe\\a:b", false}, streamcase{u"out.sav", false},
			streamcase{u"saves\\out.sav", false}, streamcase{u"\\x:y", true},
			streamcase{u"C:x:y", true}, streamcase{u"//?/C:/x:y", true},
			streamcase{u"\\\\.\\UNC\\h\\s\\x:y", true},
			streamcase{u"\\\\host\\share", false}),
	[](const auto &info) { return "case" + std::to_string(info.index); });

// Where a name's root ends, whether it is in the device namespace, and
// where a share's name starts (a pipe on another machine is a share named
// pipe); offsets counted by hand.
struct rootcase {
	const char16_t *name;
	bool device;
	std::size_t share;
	std::size_t end;
};

void PrintTo(const rootcase &c, std::ostream *os)
{
	*os << narrow(c.name);
}

class name_roots : public testing::TestWithParam<rootcase> {};

TEST_P(name_roots, are_where_the_system_puts_them)
{
	const savlift::nameroot r = rootof(GetParam().name);
	EXPECT_EQ(r.device, GetParam().device);
	EXPECT_EQ(r.share, GetParam().share);
	EXPECT_EQ(r.end, GetParam().end);
}

constexpr std::size_t none = std::u16string_view::npos;

INSTANTIATE_TEST_SUITE_P(
	platform, name_roots,
	testing::Values(rootcase{u"\\\\.\\pipe\\x", true, none, 4},
			rootcase{u"\\\\?\\COM1", true, none, 4},
			rootcase{u"\\\\?\\C:\\x", false, none, 6},
			rootcase{u"\\\\?\\unc\\h\\pipe\\x", false, 10, 14},
			rootcase{u"\\\\h\\pipe\\x", false, 4, 8},
			rootcase{u"\\\\h", false, none, 3}, rootcase{u"C:\\x", false, none, 2},
			rootcase{u"x\\y", false, none, 0}),
	[](const auto &info) { return "case" + std::to_string(info.index); });

} // namespace
