// Test fixtures: a builder of layout 4.83 save images with chosen field
// values, and an independent model of the conversion. Offsets here are
// written from the layout tables by hand, not taken from the tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using bytes = std::vector<unsigned char>;

inline constexpr std::size_t old_size = 90056;
inline constexpr std::size_t new_size = 91154;

// Where the records stand in each layout.
inline constexpr std::size_t old_list1 = 1012, new_list1 = 1012;     // 35 entries
inline constexpr std::size_t old_list2 = 45260, new_list2 = 45330;   // 225 entries
inline constexpr std::size_t old_groups = 73174, new_groups = 73694; // 6 groups
inline constexpr std::size_t old_pick0 = 73179, new_pick0 = 73700;   // + 2744 g / 2840 g

inline const bytes version_483 = {0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x13, 0x40};
inline const bytes version_4873 = {0xCB, 0xA1, 0x45, 0xB6, 0xF3, 0x7D, 0x13, 0x40};

struct options {
	std::uint32_t seed = 1;      // varies the filler bytes
	bool zero_picks = false;     // all six pick bytes 0, else all nonzero
};

// A valid 90,056-byte layout 4.83 image. Carried runs and texts hold
// 0x0A, 0x0D, 0x1A and 0x00, which a text-mode stream would mangle; the
// entries cover the text and sign edge cases.
bytes make_old(const options &opt = {});

// The expected layout 4.873 image for `old`, given the pick bytes that the
// six output groups received (random ones cannot be predicted). Bytes no
// input byte determines are expected to be zero.
bytes convert_model(const bytes &old, const std::array<unsigned char, 6> &picks);

// The same model for one record: an old entry (112 bytes), slot (114) or
// group (2744) in, the new record (114, 118, 2840) out.
bytes entry_model(const bytes &old);
bytes slot_model(const bytes &old);
bytes group_model(const bytes &old);

// The pick bytes of an old image and of a new one.
std::array<unsigned char, 6> old_picks(const bytes &old);
std::array<unsigned char, 6> new_picks(const bytes &converted);

// Files as bytes.
bytes readfile(const std::string &path);
void writefile(const std::string &path, const bytes &data);

} // namespace fixture
