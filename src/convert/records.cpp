#include "convert/records.hpp"

#include <cstring>
#include <utility>

#include "endian.hpp"

namespace savlift {

namespace {

// Field I of a table, carried with its widths known at compile time, so
// that each field becomes a few fixed-size moves.
template <const auto &fields, std::size_t i>
void carryfield(unsigned char *dst, const unsigned char *src)
{
	constexpr field f = fields[i];
	const unsigned char *from = src + f.oldoff;
	unsigned char *to = dst + f.newoff;

	if constexpr (f.how == carry::copied) {
		static_assert(f.oldwidth == f.newwidth);
		std::memcpy(to, from, f.oldwidth);
	} else if constexpr (f.how == carry::widened) {
		writele(to, f.newwidth,
			static_cast<std::uint32_t>(readsle(from, f.oldwidth)));
	} else {
		// Up to and including the first zero, the rest zeroed; a field
		// with no zero is carried whole and never read past its width.
		static_assert(f.oldwidth == f.newwidth);
		std::memcpy(to, from, f.oldwidth);
		void *zero = std::memchr(static_cast<void *>(to), 0, f.oldwidth);
		if (zero != nullptr) {
			unsigned char *tail = static_cast<unsigned char *>(zero) + 1;
			std::memset(tail, 0, static_cast<std::size_t>(to + f.oldwidth - tail));
		}
	}
}

template <const auto &fields>
void carryfields(unsigned char *dst, const unsigned char *src)
{
	[&]<std::size_t... i>(std::index_sequence<i...>) {
		(carryfield<fields, i>(dst, src), ...);
	}(std::make_index_sequence<std::size(fields)>{});
}

} // namespace

void cvtentry(std::span<unsigned char, new_entry_size> dst,
	      std::span<const unsigned char, old_entry_size> src)
{
	carryfields<entry_fields>(dst.data(), src.data());
	dst[new_entry_fill] = 0;
}

void cvtslot(std::span<unsigned char, new_slot_size> dst,
	     std::span<const unsigned char, old_slot_size> src)
{
	carryfields<slot_fields>(dst.data(), src.data());
	cvtentry(dst.subspan<new_slot_entry, new_entry_size>(),
		 src.subspan<old_slot_entry, old_entry_size>());
}

void cvtgroup(std::span<unsigned char, new_group_size> dst,
	      std::span<const unsigned char, old_group_size> src)
{
	carryfields<group_head>(dst.data(), src.data());
	for (std::size_t i = 0; i < group_slots; i++)
		cvtslot(dst.subspan(new_group_slot0 + i * new_slot_size)
				.first<new_slot_size>(),
			src.subspan(old_group_slot0 + i * old_slot_size)
				.first<old_slot_size>());
}

} // namespace savlift
