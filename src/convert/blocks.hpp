// The save file as a fixed sequence of blocks, in file order. Every
// offset of both layouts follows from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/records.hpp"

namespace savlift {

enum class blockkind {
	version,  // 8-byte double: checked, then replaced
	run,      // carried unchanged: efcopy(size, count)
	entries,  // count entries, each converted
	groups,   // count groups, each pick-filled and converted
	trailer,  // 4.873 only: written as zeros
};

struct block {
	blockkind kind;
	std::uint16_t size;   // item size in bytes; 0 for records (sized below)
	std::uint16_t count;  // number of items or records
};

constexpr block run(std::uint16_t size, std::uint16_t count)
{
	return {blockkind::run, size, count};
}

inline constexpr block blocks[] = {
	{blockkind::version, 8, 1},       //  1  version
	run(984, 1),                      //  2
	run(2, 1),                        //  3
	run(2, 1),                        //  4
	run(2, 1),                        //  5
	run(2, 1),                        //  6
	run(2, 1),                        //  7
	run(2, 1),                        //  8
	run(2, 1),                        //  9
	run(2, 1),                        // 10
	run(4, 1),                        // 11
	{blockkind::entries, 0, 35},      // 12  first entry list
	run(36, 31),                      // 13
	run(2, 1),                        // 14
	run(2, 1),                        // 15
	run(2, 1),                        // 16
	run(2, 1),                        // 17
	run(3, 66 * 198),                 // 18  grid: 66 rows of 198 3-byte cells
	{blockkind::entries, 0, 225},     // 19  second entry list
	run(2, 1),                        // 20
	run(2, 344),                      // 21
	run(20, 101),                     // 22
	run(2, 1),                        // 23
	run(2, 1),                        // 24
	{blockkind::groups, 0, 6},        // 25  group list
	run(30, 1),                       // 26
	run(1, 128),                      // 27
	run(1, 128),                      // 28
	run(2, 1),                        // 29
	run(1, 128),                      // 30
	run(2, 1),                        // 31
	{blockkind::trailer, 2, 1},       // 32  trailer
};

inline constexpr std::array<unsigned char, 8> version_483 = {
	0x52, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x13, 0x40};  // 4.83
inline constexpr std::array<unsigned char, 8> version_4873 = {
	0xCB, 0xA1, 0x45, 0xB6, 0xF3, 0x7D, 0x13, 0x40};  // 4.873
inline constexpr std::array<unsigned char, 2> trailer = {0x00, 0x00};

// Bytes a block takes in each layout.
constexpr std::size_t blockbytes(const block &b, bool newside)
{
	switch (b.kind) {
	case blockkind::version:
	case blockkind::run:
		return std::size_t{b.size} * b.count;
	case blockkind::entries:
		return b.count * (newside ? new_entry_size : old_entry_size);
	case blockkind::groups:
		return b.count * (newside ? new_group_size : old_group_size);
	case blockkind::trailer:
		return newside ? std::size_t{b.size} * b.count : 0;
	}
	return 0;
}

// Offset of block i (0-based) in each layout.
constexpr std::size_t blockoffset(std::size_t i, bool newside)
{
	std::size_t at = 0;
	for (std::size_t j = 0; j < i; j++)
		at += blockbytes(blocks[j], newside);
	return at;
}

inline constexpr std::size_t nblocks = std::size(blocks);
inline constexpr std::size_t old_save_size = blockoffset(nblocks, false);
inline constexpr std::size_t new_save_size = blockoffset(nblocks, true);

static_assert(blocks[0].kind == blockkind::version &&
	      blockbytes(blocks[0], false) == version_483.size() &&
	      blockbytes(blocks[0], true) == version_4873.size());
static_assert(blocks[nblocks - 1].kind == blockkind::trailer &&
	      blockbytes(blocks[nblocks - 1], true) == trailer.size());
static_assert(old_save_size == 90056);
static_assert(new_save_size == 91154);
// Spot checks against the layout tables: the first entry list, the grid,
// the group list and the last run.
static_assert(blockoffset(11, false) == 1012 && blockoffset(11, true) == 1012);
static_assert(blockoffset(17, false) == 6056 && blockoffset(17, true) == 6126);
static_assert(blockoffset(24, false) == 73174 && blockoffset(24, true) == 73694);
static_assert(blockoffset(30, false) == 90054 && blockoffset(30, true) == 91150);

} // namespace savlift
