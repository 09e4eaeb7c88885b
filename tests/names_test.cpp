// Names between UTF-16 and their 8-bit form: every name the system can
// give must come back unchanged, unpaired surrogates included.
#include <gtest/gtest.h>

#include <string>

#include "platform/names.hpp"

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

} // namespace
