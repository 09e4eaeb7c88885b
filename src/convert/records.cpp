#include "records.hpp"

#include <algorithm>

#include "endian.hpp"

namespace savlift {

namespace {

void carryfield(unsigned char *dst, const unsigned char *src, const field &f)
{
	const unsigned char *from = src + f.oldoff;
	unsigned char *to = dst + f.newoff;

	switch (f.how) {
	case carry::copied:
		std::copy_n(from, f.oldwidth, to);
		break;
	case carry::widened:
		writele(to, f.newwidth,
			static_cast<std::uint32_t>(readsle(from, f.oldwidth)));
		break;
	case carry::text: {
		// Up to and including the first zero; a field with no zero is
		// carried whole and never read past its width.
		const unsigned char *end = std::find(from, from + f.oldwidth, 0);
		std::size_t n = static_cast<std::size_t>(end - from);
		if (n < f.oldwidth)
			n++;
		std::copy_n(from, n, to);
		break;
	}
	}
}

void carryfields(unsigned char *dst, const unsigned char *src,
		 std::span<const field> fields)
{
	for (const field &f : fields)
		carryfield(dst, src, f);
}

} // namespace

void cvtentry(std::span<unsigned char, new_entry_size> dst,
	      std::span<const unsigned char, old_entry_size> src)
{
	std::fill(dst.begin(), dst.end(), 0);
	carryfields(dst.data(), src.data(), entry_fields);
}

void cvtslot(std::span<unsigned char, new_slot_size> dst,
	     std::span<const unsigned char, old_slot_size> src)
{
	carryfield(dst.data(), src.data(), slot_value);
	cvtentry(dst.subspan<new_slot_entry, new_entry_size>(),
		 src.subspan<old_slot_entry, old_entry_size>());
}

void cvtgroup(std::span<unsigned char, new_group_size> dst,
	      std::span<const unsigned char, old_group_size> src)
{
	carryfields(dst.data(), src.data(), group_head);
	for (std::size_t i = 0; i < group_slots; i++)
		cvtslot(dst.subspan(new_group_slot0 + i * new_slot_size)
				.first<new_slot_size>(),
			src.subspan(old_group_slot0 + i * old_slot_size)
				.first<old_slot_size>());
}

} // namespace savlift
