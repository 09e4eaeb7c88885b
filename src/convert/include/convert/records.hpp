// The three record kinds whose layout changed from 4.83 to 4.873, and
// their conversion. Each layout is written once, as a field table; the
// conversion functions walk those tables.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace savlift {

enum class carry {
	copied,   // bytes carried unchanged, same width
	widened,  // two's-complement value sign-extended into a wider field
	text,     // zero-terminated text: up to and including the first zero
};

struct field {
	const char *name;
	std::size_t oldoff, oldwidth;
	std::size_t newoff, newwidth;
	carry how;
};

// Entry: 112 bytes in 4.83, 114 in 4.873.
inline constexpr std::size_t old_entry_size = 112;
inline constexpr std::size_t new_entry_size = 114;

inline constexpr field entry_fields[] = {
	// name          old off  width   new off  width   carried as
	{"text",             0,    80,       0,    80,   carry::text},
	{"byte_a",          80,     1,      80,     1,   carry::copied},
	{"byte_b",          81,     1,      81,     1,   carry::copied},
	{"long_a",          82,     4,      82,     4,   carry::copied},
	{"word_a",          86,     2,      86,     2,   carry::copied},
	{"widened",         88,     2,      88,     4,   carry::widened},
	{"words",           90,    14,      92,    14,   carry::copied},  // 7 x 2
	{"short_text",     104,     6,     106,     6,   carry::text},
	{"byte_c",         110,     1,     112,     1,   carry::copied},
};
// A fill byte ends the entry in both layouts; it is not carried.
inline constexpr std::size_t old_entry_fill = 111;
inline constexpr std::size_t new_entry_fill = 113;

// Slot: a signed value followed by an entry.
inline constexpr std::size_t old_slot_size = 114;
inline constexpr std::size_t new_slot_size = 118;

inline constexpr field slot_fields[] = {
	{"value",            0,     2,       0,     4,   carry::widened},
};
inline constexpr std::size_t old_slot_entry = 2;
inline constexpr std::size_t new_slot_entry = 4;

// Group: an 8-byte head followed by 24 slots. The head keeps its size:
// head_signed grows by one byte and the old fill byte at 7 is dropped.
inline constexpr std::size_t old_group_size = 2744;
inline constexpr std::size_t new_group_size = 2840;

inline constexpr field group_head[] = {
	// name          old off  width   new off  width   carried as
	{"head_long",        0,     4,       0,     4,   carry::copied},
	{"head_signed",      4,     1,       4,     2,   carry::widened},
	{"pick",             5,     1,       6,     1,   carry::copied},
	{"head_byte",        6,     1,       7,     1,   carry::copied},
};
inline constexpr std::size_t old_group_fill = 7;  // dropped
inline constexpr std::size_t group_slots = 24;
inline constexpr std::size_t old_group_slot0 = 8;
inline constexpr std::size_t new_group_slot0 = 8;

constexpr const field &named(std::span<const field> fields,
			     std::string_view name)
{
	for (const field &f : fields)
		if (name == f.name)
			return f;
	throw "no such field"; // not constant: a compile error where used
}

// The one field of the old group that the pass rewrites before converting.
inline constexpr std::size_t old_group_pick = named(group_head, "pick").oldoff;

using old_entry = std::array<unsigned char, old_entry_size>;
using new_entry = std::array<unsigned char, new_entry_size>;
using old_slot = std::array<unsigned char, old_slot_size>;
using new_slot = std::array<unsigned char, new_slot_size>;
using old_group = std::array<unsigned char, old_group_size>;
using new_group = std::array<unsigned char, new_group_size>;

// Destination first, source second, as byte buffers of exactly the record
// sizes. Bytes that nothing in the old record determines (the fill byte
// and the tail of each text after its zero) are set to zero, so the output
// is a function of the input alone and no earlier record shows through a
// reused buffer.
void cvtentry(std::span<unsigned char, new_entry_size> dst,
	      std::span<const unsigned char, old_entry_size> src);
void cvtslot(std::span<unsigned char, new_slot_size> dst,
	     std::span<const unsigned char, old_slot_size> src);
void cvtgroup(std::span<unsigned char, new_group_size> dst,
	      std::span<const unsigned char, old_group_size> src);

// --- compile-time checks that the tables describe the sizes above -----

// The fields lie in order, without gaps, from offset 0 to `end` in the
// chosen layout; each width stays or grows.
constexpr bool tiles(std::span<const field> fields, bool newside,
		     std::size_t end)
{
	std::size_t at = 0;
	for (const field &f : fields) {
		if ((newside ? f.newoff : f.oldoff) != at || f.newwidth < f.oldwidth)
			return false;
		at += newside ? f.newwidth : f.oldwidth;
	}
	return at == end;
}

static_assert(tiles(entry_fields, false, old_entry_fill) &&
	      old_entry_fill + 1 == old_entry_size);
static_assert(tiles(entry_fields, true, new_entry_fill) &&
	      new_entry_fill + 1 == new_entry_size);
static_assert(tiles(group_head, false, old_group_fill) &&
	      old_group_fill + 1 == old_group_slot0);
static_assert(tiles(group_head, true, new_group_slot0));
static_assert(tiles(slot_fields, false, old_slot_entry) &&
	      old_slot_size == old_slot_entry + old_entry_size);
static_assert(tiles(slot_fields, true, new_slot_entry) &&
	      new_slot_size == new_slot_entry + new_entry_size);
static_assert(old_group_size == old_group_slot0 + group_slots * old_slot_size);
static_assert(new_group_size == new_group_slot0 + group_slots * new_slot_size);

} // namespace savlift
