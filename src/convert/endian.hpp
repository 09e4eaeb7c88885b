// Little-endian loads and stores on byte buffers. Every multi-byte value of
// both layouts goes through these, never through a cast of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace savlift {

// Reads a little-endian value of `width` bytes (1 to 4) as unsigned.
constexpr std::uint32_t readle(const unsigned char *p, std::size_t width)
{
	std::uint32_t v = 0;
	for (std::size_t i = width; i-- > 0;)
		v = (v << 8) | p[i];
	return v;
}

// Writes the low `width` bytes (1 to 4) of v, least significant first.
constexpr void writele(unsigned char *p, std::size_t width, std::uint32_t v)
{
	for (std::size_t i = 0; i < width; i++) {
		p[i] = static_cast<unsigned char>(v & 0xFFu);
		v >>= 8;
	}
}

// Reads a two's-complement value of `width` bytes and extends its sign
// bit into the 32 bits of the result.
constexpr std::int32_t readsle(const unsigned char *p, std::size_t width)
{
	const std::uint32_t v = readle(p, width);
	const std::uint32_t sign = std::uint32_t{1} << (8 * width - 1);
	// (v ^ sign) - sign maps the unsigned pattern onto its signed value
	// without relying on an out-of-range conversion.
	return static_cast<std::int32_t>((v ^ sign) - sign);
}

} // namespace savlift
