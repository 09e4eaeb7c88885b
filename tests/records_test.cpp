// Record mapping, field by field. Offsets in the cases are those of the
// layout tables, written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cli/random.hpp"
#include "convert/cvtsave.hpp"
#include "convert/records.hpp"

using namespace savlift;
using bytes = std::vector<unsigned char>;

namespace {

// Builds old-layout records as raw bytes, converts them and checks where each value lands in the
// new layout. A table of cases drives the mapping tests: each case is laid over a filled record,
// sent through the converter for its kind, and compared at its new offset only. Separate tests
// cover what that comparison can't show: that the source stays intact, that leftover bytes are
// cleared, and how random draws turn into picks.
enum class record { entry, slot, group };

struct fieldcase {
	const char *what;
	record kind;
	std::size_t oldoff;
	// Must fit inside the old record from oldoff on. The nonzero filler means a text ends early
	// only where the case itself supplies a zero.
	bytes oldbytes;     // written over a record of 0xEE bytes
	std::size_t newoff;
	bytes newbytes;     // expected at newoff in the converted record
};

// The converter is a template argument, so one body serves all three record kinds. The input may
// not be longer than Old, because the copy does not check bounds. The destination starts zeroed
// here, so a byte the converter skips looks the same as one it sets to zero;
// undetermined_bytes_are_zero covers that difference.
template <class Old, class New, auto cvt>
bytes convertas(const bytes &old)
{
	Old o{};
	New n{};
	std::copy(old.begin(), old.end(), o.begin());
	cvt(n, o);
	return bytes(n.begin(), n.end());
}

bytes convert(record kind, const bytes &old)
{
	switch (kind) {
	case record::entry:
		return convertas<old_entry, new_entry, cvtentry>(old);
	case record::slot:
		return convertas<old_slot, new_slot, cvtslot>(old);
	case record::group:
		return convertas<old_group, new_group, cvtgroup>(old);
	}
	return {};
}

std::size_t oldsize(record kind)
{
	// A slot is a 2-byte value plus an entry: 2 + 112 = 114. A group is an 8-byte head plus 24
	// slots: 8 + 24 * 114 = 2744.
	return kind == record::entry ? 112 : kind == record::slot ? 114 : 2744;
}

bytes repeat(std::size_t n, unsigned char c)
{
	// The parentheses matter: braces would ask for a list of two bytes instead of n copies of c.
	return bytes(n, c);
}

bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Widening the 2-byte field at 88 to 4 bytes moves the rest of an entry by 2, so byte_c goes from
// 110 to 112. A slot's own value widens too, giving a stride of 118 instead of 114: slot 23 starts
// at 8 + 114 * 23 = 2630 in the old group and at 8 + 118 * 23 = 2722 in the new one. The slots
// still begin at 8, as the widened head_signed takes up the room of the old fill byte at 7.
const fieldcase cases[] = {
	// sign extension
	{"widened -1", record::entry, 88, {0xFF, 0xFF}, 88, {0xFF, 0xFF, 0xFF, 0xFF}},
	{"widened -32768", record::entry, 88, {0x00, 0x80}, 88, {0x00, 0x80, 0xFF, 0xFF}},
	{"widened 32767", record::entry, 88, {0xFF, 0x7F}, 88, {0xFF, 0x7F, 0x00, 0x00}},
	{"widened 0", record::entry, 88, {0x00, 0x00}, 88, {0x00, 0x00, 0x00, 0x00}},
	{"slot value -2", record::slot, 0, {0xFE, 0xFF}, 0, {0xFE, 0xFF, 0xFF, 0xFF}},
	{"slot value 1", record::slot, 0, {0x01, 0x00}, 0, {0x01, 0x00, 0x00, 0x00}},
	{"head_signed -128", record::group, 4, {0x80}, 4, {0x80, 0xFF}},
	{"head_signed 127", record::group, 4, {0x7F}, 4, {0x7F, 0x00}},
	{"head_signed -1", record::group, 4, {0xFF}, 4, {0xFF, 0xFF}},

	// copied fields land at their new offsets
	{"byte_a, byte_b", record::entry, 80, {0x0A, 0x0D}, 80, {0x0A, 0x0D}},
	{"long_a", record::entry, 82, {1, 2, 3, 4}, 82, {1, 2, 3, 4}},
	{"word_a", record::entry, 86, {0x1A, 0x00}, 86, {0x1A, 0x00}},
	{"words, first and last", record::entry, 90,
	 cat({0x11, 0x22}, cat(repeat(10, 0x33), {0x44, 0x55})), 92,
	 cat({0x11, 0x22}, cat(repeat(10, 0x33), {0x44, 0x55}))},
	{"byte_c", record::entry, 110, {0x5C}, 112, {0x5C}},
	{"head_long", record::group, 0, {9, 8, 7, 6}, 0, {9, 8, 7, 6}},
	{"pick", record::group, 5, {0x17}, 6, {0x17}},
	{"head_byte", record::group, 6, {0x42}, 7, {0x42}},
	{"slot 0 entry byte_c", record::group, 8 + 2 + 110, {0x61}, 8 + 4 + 112, {0x61}},
	{"slot 23 value", record::group, 8 + 114 * 23, {0x00, 0x80},
	 8 + 118 * 23, {0x00, 0x80, 0xFF, 0xFF}},
	{"slot 23 entry byte_c", record::group, 8 + 114 * 23 + 2 + 110, {0x62},
	 8 + 118 * 23 + 4 + 112, {0x62}},

	// texts: up to and including the first zero, or the whole field
	{"empty text", record::entry, 0, {0x00, 'x', 'y'}, 0, {0x00, 0x00, 0x00}},
	{"text of 79 and its zero", record::entry, 0, cat(repeat(79, 'a'), {0x00}),
	 0, cat(repeat(79, 'a'), {0x00})},
	{"text with no zero, then byte_a", record::entry, 0,
	 cat(repeat(80, 'b'), {0x07}), 0, cat(repeat(80, 'b'), {0x07})},
	{"text keeps line ends, drops what follows the zero", record::entry, 0,
	 {'\r', '\n', 0x1A, 0x00, 'z', 'z'}, 0, {'\r', '\n', 0x1A, 0x00, 0x00, 0x00}},
	{"short_text of 5 and its zero", record::entry, 104,
	 {'a', 'b', 'c', 'd', 'e', 0x00}, 106, {'a', 'b', 'c', 'd', 'e', 0x00}},
	{"short_text of 6, no zero, then byte_c", record::entry, 104,
	 {'a', 'b', 'c', 'd', 'e', 'f', 0x33}, 106, {'a', 'b', 'c', 'd', 'e', 'f', 0x33}},
	{"empty short_text", record::entry, 104, {0x00, 'q'}, 106, {0x00, 0x00}},
	{"slot entry text", record::slot, 2, {'h', 'i', 0x00, 'x'}, 4, {'h', 'i', 0x00, 0x00}},
};

class field_mapping : public testing::TestWithParam<fieldcase> {};

TEST_P(field_mapping, lands_at_new_offset)
{
	const fieldcase &c = GetParam();
	bytes old = repeat(oldsize(c.kind), 0xEE);
	std::copy(c.oldbytes.begin(), c.oldbytes.end(), old.begin() + static_cast<std::ptrdiff_t>(c.oldoff));

	const bytes got = convert(c.kind, old);
	// Takes just as many bytes as the case expects, so newoff plus that length must stay within
	// the converted record.
	const bytes at(got.begin() + static_cast<std::ptrdiff_t>(c.newoff),
		       got.begin() + static_cast<std::ptrdiff_t>(c.newoff + c.newbytes.size()));
	EXPECT_EQ(at, c.newbytes);
}

INSTANTIATE_TEST_SUITE_P(records, field_mapping, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<fieldcase> &info) {
				 // GoogleTest accepts only letters, digits and underscores in these names and
				 // needs them unique. "widened -1" becomes widened__1, so two descriptions that
				 // differ only in punctuation would clash.
				 std::string name;
				 for (const char *p = info.param.what; *p; p++)
					 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
				 return name;
			 });

TEST(records, group_fill_byte_has_no_effect)
{
	bytes a = repeat(2744, 0x5A);
	bytes b = a;
	a[7] = 0x00;
	b[7] = 0xFF;
	EXPECT_EQ(convert(record::group, a), convert(record::group, b));
}

TEST(records, source_is_not_modified)
{
	old_group o{};
	// The cast wraps at 256: index 36 gives 255 and index 37 gives 6. Neighbouring bytes always
	// differ, so a shifted write would show.
	for (std::size_t i = 0; i < o.size(); i++)
		o[i] = static_cast<unsigned char>(i * 7 + 3);
	const old_group before = o;
	new_group n{};
	cvtgroup(n, o);
	EXPECT_EQ(o, before);
}

TEST(records, undetermined_bytes_are_zero)
{
	// The fill byte and text tails are set whatever the destination held,
	// so reused buffers never leak one record's bytes into the next.
	old_entry o{};
	o.fill(0xEE);
	o[0] = 0;    // empty text
	o[104] = 0;  // empty short_text
	new_entry n{};
	// A nonzero start tells bytes the converter clears from bytes it never touches.
	n.fill(0xAB);
	cvtentry(n, o);
	for (std::size_t i = 0; i < 80; i++)
		EXPECT_EQ(n[i], 0) << "text byte " << i;
	for (std::size_t i = 106; i < 112; i++)
		EXPECT_EQ(n[i], 0) << "short_text byte " << i;
	EXPECT_EQ(n[113], 0) << "fill byte";
}

struct pickcase {
	int r;
	int k;
};

TEST(pick, boundaries_for_first_and_last_group)
{
	// Each pair sits on either side of a step: 5461 still gives k = 0 and 5462 gives k = 1, so
	// with g = 5 the result goes from 5 to 11. The outer values of k get 5462 draws each, the
	// inner two 10922 each.
	const pickcase cases[] = {
		{0, 0},     {5461, 0},  {5462, 1},  {16383, 1},
		{16384, 2}, {27305, 2}, {27306, 3}, {32767, 3},
	};
	for (int g : {1, 5})
		for (const pickcase &c : cases)
			EXPECT_EQ(pickvalue(c.r, g), 6 * c.k + g)
				<< "r = " << c.r << ", g = " << g;
}

TEST(pick, draws_cover_the_whole_range)
{
	// 2000 draws: each of k = 0 and k = 3 (a sixth of the range each)
	// is missed with a chance far below one in a billion.
	savlift::seedrandom(12345);
	// Each starts at the opposite end of the range, so the first draw replaces them.
	int lo = 32767, hi = 0;
	for (int i = 0; i < 2000; i++) {
		const int r = savlift::drawrandom();
		ASSERT_GE(r, 0);
		ASSERT_LE(r, 32767);
		lo = std::min(lo, r);
		hi = std::max(hi, r);
	}
	EXPECT_LT(lo, 5462) << "k = 0 never drawn";
	EXPECT_GT(hi, 27305) << "k = 3 (g + 18) never drawn";
}

} // namespace
