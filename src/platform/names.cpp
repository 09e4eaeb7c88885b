/*
 * Converts names between UTF-16 and 8-bit text by hand, one code point at a time, and splits off a
 * Windows name's root by looking at its characters alone, with no system call. The stream test
 * rests on the root split, so what counts as root decides which colons matter.
 */
#include "names.hpp"

namespace savlift {

std::string narrow(std::u16string_view w)
{
	std::string s;
	s.reserve(w.size());
	for (std::size_t i = 0; i < w.size(); i++) {
		char32_t c = w[i];
		// Both halves must be there before they are joined, and ++i then consumes the second: D83D
		// DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
		if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() &&
		    w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
			c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
		if (c < 0x80) {
			s += static_cast<char>(c);
		} else if (c < 0x800) {
			s += static_cast<char>(0xC0 | c >> 6);
			s += static_cast<char>(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			// An unpaired surrogate takes this form too, so it survives.
			s += static_cast<char>(0xE0 | c >> 12);
			s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
			s += static_cast<char>(0x80 | (c & 0x3F));
		} else {
			s += static_cast<char>(0xF0 | c >> 18);
			s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
			s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
			s += static_cast<char>(0x80 | (c & 0x3F));
		}
	}
	return s;
}

std::u16string widen(std::string_view s)
{
	std::u16string w;
	w.reserve(s.size());
	std::size_t i = 0;
	while (i < s.size()) {
		const auto b = static_cast<unsigned char>(s[i]);
		const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4
			: b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
		char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
		// Checked before the loop, so that a sequence cut off by the end of the text is never read
		// past it.
		bool ok = len > 0 && i + len <= s.size();
		for (std::size_t k = 1; ok && k < len; k++) {
			const auto t = static_cast<unsigned char>(s[i + k]);
			ok = (t & 0xC0) == 0x80;
			c = c << 6 | (t & 0x3F);
		}
		// Overlong and out-of-range forms are not names this side wrote.
		ok = ok && !(len == 3 && c < 0x800) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF));
		// Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
		// U+FFFD, then "A". Surrogates in three-byte form pass, as narrow writes them.
		if (!ok) {
			w += u'\uFFFD';
			i++;
			continue;
		}
		if (c >= 0x10000) {
			w += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
			w += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
		} else {
			w += static_cast<char16_t>(c);
		}
		i += len;
	}
	return w;
}

namespace {

bool separator(char16_t c)
{
	return c == u'\\' || c == u'/';
}

// The part of w at `at` is "UNC", in any letter case, ending there or at
// a separator.
bool uncpart(std::u16string_view w, std::size_t at)
{
	const std::u16string_view unc = u"UNC";
	// A longer word such as "UNCLE" must not match.
	if (w.size() < at + unc.size() || (w.size() > at + unc.size() && !separator(w[at + unc.size()])))
		return false;
	for (std::size_t i = 0; i < unc.size(); i++)
		if (w[at + i] != unc[i] && w[at + i] != unc[i] + (u'a' - u'A'))
			return false;
	return true;
}

// host\share\ from `host` on: where the share's name starts, and where it
// ends.
nameroot share(std::u16string_view w, std::size_t host)
{
	nameroot r;
	std::size_t i = host;
	while (i < w.size() && !separator(w[i]))
		i++;
	if (i == w.size()) {
		r.end = i;
		return r;
	}
	// For \\srv\pub\a, host is 2, share becomes 6 and end 9. Without a separator after the host,
	// share stays npos.
	r.share = ++i;
	while (i < w.size() && !separator(w[i]))
		i++;
	r.end = i;
	return r;
}

} // namespace

nameroot rootof(std::u16string_view w)
{
	if (w.size() >= 2 && separator(w[0]) && separator(w[1])) {
		// Tested before the plain share, which would take the "." or "?" for a host.
		if (w.size() >= 4 && (w[2] == u'.' || w[2] == u'?') && separator(w[3])) {
			if (uncpart(w, 4))
				return share(w, 8);
			if (w.size() >= 6 && w[5] == u':')
				return {.end = 6};
			return {.device = true, .end = 4};
		}
		return share(w, 2);
	}
	const bool drive = w.size() >= 2 && w[1] == u':' &&
			   ((w[0] >= u'A' && w[0] <= u'Z') || (w[0] >= u'a' && w[0] <= u'z'));
	return {.end = drive ? 2u : 0u};
}

bool hasstream(std::u16string_view w)
{
	// Searching from the root's end passes over a drive's own colon: C:\a:b matches at 4, C:\a
	// nowhere.
	const nameroot r = rootof(w);
	return !r.device && w.find(u':', r.end) != std::u16string_view::npos;
}

} // namespace savlift
