#include "convert/cvtsave.hpp"

#include <algorithm>
#include <cstdint>

#include "cli/bailout.hpp"
#include "cli/efio.hpp"
#include "cli/random.hpp"
#include "convert/records.hpp"
#include "blocks.hpp"

namespace savlift {

unsigned char pickvalue(int r, int g)
{
	// Divide, multiply, add, then truncate: the boundaries of k follow from
	// exactly these floating-point steps; it is the defined mapping, not a
	// rounding to repair.
	// NOLINTNEXTLINE(bugprone-incorrect-roundings)
	const int k = static_cast<int>(r / 32767.0 * 3.0 + 0.5);
	return static_cast<unsigned char>(6 * k + g);
}

fileshape shapeof(std::uint64_t size, std::span<const unsigned char> head)
{
	const auto begins = [&](const std::array<unsigned char, 8> &version) {
		const std::size_t n = std::min(head.size(), version.size());
		// A head of 8 bytes must be the whole version; a shorter one, only
		// when it is the whole file.
		return n > 0 && (n == version.size() || n == size) &&
		       std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n), version.begin());
	};
	if (begins(version_483))
		return fileshape::save483;
	if (begins(version_4873) && size >= version_4873.size())
		return size == new_save_size ? fileshape::converted : fileshape::cutconverted;
	if (size == old_save_size || size == new_save_size)
		return fileshape::savesized;
	return fileshape::other;
}

namespace {

struct buffers {
	std::array<unsigned char, 8> version;
	old_entry oentry;
	new_entry nentry;
	old_group ogroup;
	new_group ngroup;
};

void cvtversion(buffers &b)
{
	efread(b.version.data(), version_483.size(), 1);
	if (b.version != version_483)
		bailout("Can only convert from version 4.83");
	efwrite(version_4873.data(), version_4873.size(), 1);
}

void cvtentries(buffers &b, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		efread(b.oentry.data(), old_entry_size, 1);
		cvtentry(b.nentry, b.oentry);
		efwrite(b.nentry.data(), new_entry_size, 1);
	}
}

void cvtgroups(buffers &b, unsigned count)
{
	for (unsigned g = 0; g < count; g++) {
		efread(b.ogroup.data(), old_group_size, 1);
		unsigned char &pick = b.ogroup[old_group_pick];
		if (g >= 1 && pick == 0)
			pick = pickvalue(drawrandom(), static_cast<int>(g));
		cvtgroup(b.ngroup, b.ogroup);
		efwrite(b.ngroup.data(), new_group_size, 1);
	}
}

void cvttrailer()
{
	// One byte past the end tells whether the input is longer than the
	// layout; it is not a counted read and a missing byte is the good case.
	if (!inputended())
		bailout("Input remaining after %ld bytes",
			static_cast<long>(static_cast<std::int32_t>(readcount())));
	efwrite(trailer.data(), trailer.size(), 1);
}

} // namespace

void cvtsave()
{
	static buffers b;

	for (const block &blk : blocks) {
		switch (blk.kind) {
		case blockkind::version:
			cvtversion(b);
			break;
		case blockkind::run:
			efcopy(blk.size, blk.count);
			break;
		case blockkind::entries:
			cvtentries(b, blk.count);
			break;
		case blockkind::groups:
			cvtgroups(b, blk.count);
			break;
		case blockkind::trailer:
			cvttrailer();
			break;
		}
	}
}

} // namespace savlift
