#include "fixture.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

namespace {

// Bytes a text-mode stream would translate or stop at.
const bytes textmode_bytes = {0x0A, 0x0D, 0x1A, 0x00, 0x0D, 0x0A, 0x1A};

void put(bytes &b, std::size_t at, const bytes &v)
{
	std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

void puttext(bytes &b, std::size_t at, const std::string &s)
{
	put(b, at, bytes(s.begin(), s.end()));
}

// Entry-field edge cases, placed in chosen entries of the first list
// (offsets within an old entry from the layout table).
void shape_entries(bytes &b)
{
	auto entry = [](std::size_t i) { return old_list1 + 112 * i; };

	// 0: text with no zero at all, short_text with no zero.
	std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(entry(0)), 80, 'T');
	puttext(b, entry(0) + 104, "SHORT6");
	// 1: empty text, empty short_text.
	b[entry(1)] = 0;
	b[entry(1) + 104] = 0;
	// 2: 79 characters and a zero; 5 characters and a zero.
	std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(entry(2)), 79, 'L');
	b[entry(2) + 79] = 0;
	puttext(b, entry(2) + 104, std::string("five\n", 5) + '\0');
	// 3: text with line-end and end-of-file bytes before its zero, junk after.
	puttext(b, entry(3), std::string("a\r\nb\x1a\n\r", 7) + '\0' + "junk");
	// 4..6: widened at -1, -32768, 32767.
	put(b, entry(4) + 88, {0xFF, 0xFF});
	put(b, entry(5) + 88, {0x00, 0x80});
	put(b, entry(6) + 88, {0xFF, 0x7F});
}

} // namespace

bytes make_old(const options &opt)
{
	bytes b(old_size);
	std::uint32_t x = opt.seed * 2654435761u + 12345u;
	for (unsigned char &c : b) {
		x = x * 1664525u + 1013904223u;
		c = static_cast<unsigned char>(x >> 24);
	}
	put(b, 0, version_483);

	// Text-mode bytes at the start of every carried stretch and in the
	// middle of the grid.
	for (std::size_t at : {std::size_t{8}, std::size_t{4932}, std::size_t{6056},
			       std::size_t{20000}, std::size_t{70460},
			       std::size_t{89638}, std::size_t{90049}})
		put(b, at, textmode_bytes);

	shape_entries(b);

	for (std::size_t g = 0; g < 6; g++) {
		std::size_t group = old_groups + 2744 * g;
		b[group + 4] = g % 2 ? 0x80 : 0x7F;          // head_signed
		b[group + 5] = opt.zero_picks ? 0 : static_cast<unsigned char>(30 + g);
		// slot 0's value at -2; slot 1's entry text carries line ends
		put(b, group + 8, {0xFE, 0xFF});
		puttext(b, group + 8 + 114 + 2, std::string("\n\r\x1a", 3) + '\0');
	}
	return b;
}

namespace {

void text(const unsigned char *o, std::size_t width, unsigned char *n)
{
	for (std::size_t i = 0; i < width; i++) {
		n[i] = o[i];
		if (o[i] == 0)
			break;
	}
}

void signext(const unsigned char *o, std::size_t from, unsigned char *n,
	     std::size_t to)
{
	const bool negative = (o[from - 1] & 0x80) != 0;
	for (std::size_t i = 0; i < to; i++)
		n[i] = i < from ? o[i] : (negative ? 0xFF : 0x00);
}

// old entry (112 bytes) to new entry (114 bytes); n is all zero on entry.
void entry(const unsigned char *o, unsigned char *n)
{
	text(o, 80, n);                   // text
	n[80] = o[80];                    // byte_a
	n[81] = o[81];                    // byte_b
	std::memcpy(n + 82, o + 82, 4);   // long_a
	std::memcpy(n + 86, o + 86, 2);   // word_a
	signext(o + 88, 2, n + 88, 4);    // widened
	std::memcpy(n + 92, o + 90, 14);  // words
	text(o + 104, 6, n + 106);        // short_text
	n[112] = o[110];                  // byte_c
}

void slot(const unsigned char *o, unsigned char *n)
{
	signext(o, 2, n, 4);              // value
	entry(o + 2, n + 4);
}

void group(const unsigned char *o, unsigned char *n)
{
	std::memcpy(n, o, 4);             // head_long
	signext(o + 4, 1, n + 4, 2);      // head_signed
	n[6] = o[5];                      // pick
	n[7] = o[6];                      // head_byte
	for (std::size_t i = 0; i < 24; i++)
		slot(o + 8 + 114 * i, n + 8 + 118 * i);
}

bytes record_model(const bytes &old, std::size_t oldsize, std::size_t newsize,
		   void (*convert)(const unsigned char *, unsigned char *))
{
	if (old.size() != oldsize)
		throw std::invalid_argument("record model: wrong record size");
	bytes n(newsize, 0);
	convert(old.data(), n.data());
	return n;
}

} // namespace

bytes convert_model(const bytes &old, const std::array<unsigned char, 6> &picks)
{
	if (old.size() != old_size)
		throw std::invalid_argument("convert_model: not a 4.83 image");
	bytes n(new_size, 0);
	auto same = [&](std::size_t from, std::size_t to, std::size_t len) {
		std::memcpy(n.data() + to, old.data() + from, len);
	};

	put(n, 0, version_4873);
	same(8, 8, 1004);                       // blocks 2 to 11
	for (std::size_t i = 0; i < 35; i++)
		entry(&old[old_list1 + 112 * i], &n[new_list1 + 114 * i]);
	same(4932, 5002, 40328);                // blocks 13 to 18
	for (std::size_t i = 0; i < 225; i++)
		entry(&old[old_list2 + 112 * i], &n[new_list2 + 114 * i]);
	same(70460, 70980, 2714);               // blocks 20 to 24
	for (std::size_t g = 0; g < 6; g++) {
		group(&old[old_groups + 2744 * g], &n[new_groups + 2840 * g]);
		n[new_pick0 + 2840 * g] = picks[g];
	}
	same(89638, 90734, 418);                // blocks 26 to 31
	// trailer at 91152: 00 00
	return n;
}

bytes entry_model(const bytes &old)
{
	return record_model(old, 112, 114, entry);
}

bytes slot_model(const bytes &old)
{
	return record_model(old, 114, 118, slot);
}

bytes group_model(const bytes &old)
{
	return record_model(old, 2744, 2840, group);
}

std::array<unsigned char, 6> old_picks(const bytes &old)
{
	std::array<unsigned char, 6> p{};
	for (std::size_t g = 0; g < 6; g++)
		p[g] = old.at(old_pick0 + 2744 * g);
	return p;
}

std::array<unsigned char, 6> new_picks(const bytes &converted)
{
	std::array<unsigned char, 6> p{};
	for (std::size_t g = 0; g < 6; g++)
		p[g] = converted.at(new_pick0 + 2840 * g);
	return p;
}

bytes readfile(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		throw std::runtime_error("cannot read " + path);
	return bytes(std::istreambuf_iterator<char>(f), {});
}

void writefile(const std::string &path, const bytes &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()),
		static_cast<std::streamsize>(data.size()));
	if (!f.flush())
		throw std::runtime_error("cannot write " + path);
}

} // namespace fixture
