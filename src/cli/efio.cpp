#include "cli/efio.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/bailout.hpp"
#include "state.hpp"

namespace savlift {

namespace {

[[noreturn]] void shortread(unsigned got, unsigned count, unsigned size)
{
	bailout("efread: read %u items (expected %u) of size %u", got, count,
		size);
}

[[noreturn]] void shortwrite(unsigned put, unsigned count, unsigned size)
{
	bailout("efwrite: wrote %u items (expected %u) of size %u", put, count,
		size);
}

// Carried runs move in pieces of this size: no larger than a group
// record, so the whole pass stays within a few kilobytes.
constexpr std::size_t piece = 2048;

} // namespace

void efread(void *buf, std::uint16_t size, std::uint16_t count)
{
	bytes_read += std::uint32_t{size} * count;
	const std::size_t got = std::fread(buf, size, count, infile);
	if (got < count)
		shortread(static_cast<unsigned>(got), count, size);
}

void efwrite(const void *buf, std::uint16_t size, std::uint16_t count)
{
	const std::size_t put = std::fwrite(buf, size, count, outfile);
	if (put < count)
		shortwrite(static_cast<unsigned>(put), count, size);
	bytes_written += std::uint32_t{size} * count;
}

void efcopy(std::uint16_t size, std::uint16_t count)
{
	unsigned char copybuf[piece];
	std::uint32_t left = std::uint32_t{size} * count;

	while (left > 0) {
		const std::size_t want = std::min<std::size_t>(left, sizeof copybuf);
		const std::size_t got = std::fread(copybuf, 1, want, infile);

		// Byte by byte, the bytes that did arrive would have been counted
		// and written before the missing one was asked for (and counted).
		bytes_read += static_cast<std::uint32_t>(got);
		if (std::fwrite(copybuf, 1, got, outfile) < got)
			shortwrite(0, 1, 1);
		bytes_written += static_cast<std::uint32_t>(got);
		if (got < want) {
			bytes_read++;
			shortread(0, 1, 1);
		}
		left -= static_cast<std::uint32_t>(want);
	}
}

bool inputended()
{
	return std::getc(infile) == EOF;
}

std::uint32_t readcount()
{
	return bytes_read;
}

} // namespace savlift
