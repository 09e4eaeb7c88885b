// Arbitrary bytes into cvtentry, cvtslot and cvtgroup. The first byte picks
// the record kind; the rest, cut or padded with zeros to the old record's
// size, is the old record. The new record must match the tests' independent
// model byte for byte, keep every widened value, and leave every byte
// outside itself alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "convert/records.hpp"
#include "fixture.hpp"

using namespace savlift;
using fixture::bytes;

namespace {

constexpr std::size_t guard = 32;
constexpr unsigned char guardbyte = 0xA5;

std::int32_t sle(const unsigned char *p, std::size_t width)
{
	std::uint32_t v = 0;
	for (std::size_t i = width; i-- > 0;)
		v = v << 8 | p[i];
	const std::int64_t sign = std::int64_t{1} << (8 * width - 1);
	return static_cast<std::int32_t>(static_cast<std::int64_t>(v ^ static_cast<std::uint32_t>(sign)) - sign);
}

// Converts `old` with `convert` into a destination full of stale bytes,
// fenced by guard bytes on both sides.
template <std::size_t oldsize, std::size_t newsize, class F>
bytes fenced(const bytes &old, F convert)
{
	std::array<unsigned char, oldsize> src{};
	std::copy(old.begin(), old.end(), src.begin());
	std::vector<unsigned char> area(guard + newsize + guard, guardbyte);
	std::fill_n(area.begin() + guard, newsize, 0x5A);

	convert(std::span<unsigned char, newsize>(area.data() + guard, newsize),
		std::span<const unsigned char, oldsize>(src));

	check(std::all_of(area.begin(), area.begin() + guard,
			  [](unsigned char c) { return c == guardbyte; }) &&
		      std::all_of(area.end() - guard, area.end(),
				  [](unsigned char c) { return c == guardbyte; }),
	      "a byte outside the new record was written");
	check(std::equal(src.begin(), src.end(), old.begin()), "the source was changed");
	return bytes(area.begin() + guard, area.end() - guard);
}

// An entry's widened field keeps its value (offsets from the layout table).
void entryvalues(const unsigned char *o, const unsigned char *n)
{
	check(sle(n + 88, 4) == sle(o + 88, 2), "widened lost its value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const unsigned kind = data[0] % 3;
	const std::size_t oldsize = kind == 0 ? 112 : kind == 1 ? 114 : 2744;
	bytes old(data + 1, data + std::min(size, oldsize + 1));
	old.resize(oldsize, 0);

	if (kind == 0) {
		const bytes n = fenced<old_entry_size, new_entry_size>(old, cvtentry);
		check(n == fixture::entry_model(old), "entry differs from the model");
		entryvalues(old.data(), n.data());
	} else if (kind == 1) {
		const bytes n = fenced<old_slot_size, new_slot_size>(old, cvtslot);
		check(n == fixture::slot_model(old), "slot differs from the model");
		check(sle(n.data(), 4) == sle(old.data(), 2), "value lost its value");
		entryvalues(old.data() + 2, n.data() + 4);
	} else {
		const bytes n = fenced<old_group_size, new_group_size>(old, cvtgroup);
		check(n == fixture::group_model(old), "group differs from the model");
		check(sle(n.data() + 4, 2) == sle(old.data() + 4, 1),
		      "head_signed lost its value");
		for (std::size_t i = 0; i < 24; i++) {
			const unsigned char *os = old.data() + 8 + 114 * i;
			const unsigned char *ns = n.data() + 8 + 118 * i;
			check(sle(ns, 4) == sle(os, 2), "a slot value lost its value");
			entryvalues(os + 2, ns + 4);
		}
	}
	return 0;
}
