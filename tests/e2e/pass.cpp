// End to end, the pass: inputs it refuses or finds cut short or too long,
// writes that fail, and successful conversions against the independent
// model.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

class pass : public e2e {};

// --- failures of the pass: no output is left ----------------------------

struct versioncase {
	const char *name;
	bytes version;
};

class wrong_version : public e2e, public testing::WithParamInterface<versioncase> {};

TEST_P(wrong_version, ntfs_is_refused)
{
	bytes old = fixture::make_old();
	std::copy(GetParam().version.begin(), GetParam().version.end(), old.begin());
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}), "Can only convert from version 4.83");
}

INSTANTIATE_TEST_SUITE_P(
	pass, wrong_version,
	testing::Values(
		versioncase{"already_4_873", fixture::version_4873},
		versioncase{"big_endian_4_83", {0x40, 0x13, 0x51, 0xEB, 0x85, 0x1E, 0xB8, 0x52}},
		versioncase{"last_bit_off", {0x53, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x13, 0x40}},
		versioncase{"nan", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}}),
	[](const auto &info) { return std::string(info.param.name); });

struct cutcase {
	const char *name;
	std::size_t length; // bytes of a valid input that remain
	unsigned size;      // the item size of the read that fails
};

class cut_input : public e2e, public testing::WithParamInterface<cutcase> {};

TEST_P(cut_input, ntfs_reports_the_read_and_leaves_no_output)
{
	bytes old = fixture::make_old();
	old.resize(GetParam().length);
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size " +
			       std::to_string(GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(
	pass, cut_input,
	testing::Values(cutcase{"empty", 0, 8},
			cutcase{"inside_version", 5, 8},
			cutcase{"inside_first_run", 100, 1},
			cutcase{"inside_first_entry", 1012 + 50, 112},
			cutcase{"before_second_list", 45260, 112},
			cutcase{"inside_grid", 6056 + 1000, 1},
			cutcase{"inside_a_group", 73174 + 2744 + 1, 2744},
			cutcase{"last_byte_missing", 90055, 1}),
	[](const auto &info) { return std::string(info.param.name); });

class surplus_input : public e2e, public testing::WithParamInterface<std::size_t> {};

TEST_P(surplus_input, ntfs_is_reported_after_the_whole_layout)
{
	bytes old = fixture::make_old();
	old.resize(old.size() + GetParam(), 0x00);
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}), "Input remaining after 90056 bytes");
}

INSTANTIATE_TEST_SUITE_P(pass, surplus_input, testing::Values(1, 500));

// The conversion never was under the output's name: an existing output
// stays as it was.
TEST_F(pass, ntfs_existing_output_is_left_unchanged_when_the_conversion_fails)
{
	bytes old = fixture::make_old();
	old.resize(500);
	input("in.sav", old);
	const bytes before(100000, 'x');
	fixture::writefile((dir / "out.sav").string(), before);
	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size 1", {"in.sav", "out.sav"});
	EXPECT_TRUE(contents("out.sav") == before) << "the existing output changed";
}

// A file-size limit is a failed write, not a kill: the report names the
// item being written when a write struck the limit. The output's stream
// writes 64 KiB at a time: the first write falls due at byte 65,536,
// inside the second entry list (output bytes 45,330 to 70,980, items of
// 114 bytes); the rest goes out at the final flush.
struct limitcase {
	const char *name;
	rlim_t limit;
	const char *message;
};

class size_limit : public e2e, public testing::WithParamInterface<limitcase> {};

TEST_P(size_limit, ntfs_fails_the_write_and_leaves_no_output)
{
	input("in.sav", fixture::make_old());
	expect_failure(run({"in.sav", "out.sav"}, {.fsize = GetParam().limit}),
		       GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
	pass, size_limit,
	testing::Values(
		// well inside the first write: the grid's part of the output
		limitcase{"inside_the_first_write", 20000, "efwrite: wrote 0 items (expected 1) of size 114"},
		// one byte short of the first write
		limitcase{"end_of_the_first_write", 65535, "efwrite: wrote 0 items (expected 1) of size 114"},
		// inside the last write: the groups' part
		limitcase{"inside_the_last_write", 80000, "Can't close out.sav file after writing"},
		// one byte short of the whole output: only the final flush can fail
		limitcase{"last_byte", 91153, "Can't close out.sav file after writing"}),
	[](const auto &info) { return std::string(info.param.name); });

// A surplus input is found before the trailer goes out: read back through
// a FIFO, the output holds everything but the trailer.
TEST_F(pass, surplus_input_gets_no_trailer)
{
	bytes old = fixture::make_old({.seed = 5});
	old.push_back(0x00);
	input("in.sav", old);
	const int fd = fifo("out.sav");
	ASSERT_GE(fd, 0);

	bytes got;
	const auto drain = [&] {
		unsigned char buf[65536];
		ssize_t n;
		while ((n = read(fd, buf, sizeof buf)) > 0)
			got.insert(got.end(), buf, buf + n);
	};
	const outcome r = finish(start({"in.sav", "out.sav"}), drain);
	drain();
	close(fd);
	expect_failure(r, "Input remaining after 90056 bytes", {"in.sav", "out.sav"});
	old.pop_back();
	bytes want = fixture::convert_model(old, fixture::old_picks(old));
	want.resize(91152);
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// --- successful conversions, checked against the independent model -------

TEST_F(pass, ntfs_converts_every_byte_when_no_pick_is_zero)
{
	const bytes old = fixture::make_old({.seed = 7, .zero_picks = false});
	const bytes got = convert(old);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

TEST_F(pass, fills_zero_picks_of_groups_one_to_five)
{
	const bytes old = fixture::make_old({.seed = 11, .zero_picks = true});
	const bytes got = convert(old);
	ASSERT_EQ(got.size(), fixture::new_size);

	const std::array<unsigned char, 6> picks = fixture::new_picks(got);
	EXPECT_EQ(picks[0], 0) << "group 0 keeps its zero";
	for (int g = 1; g < 6; g++) {
		const int p = picks[static_cast<std::size_t>(g)];
		EXPECT_TRUE(p == g || p == g + 6 || p == g + 12 || p == g + 18)
			<< "group " << g << " got " << p;
	}
	const bytes want = fixture::convert_model(old, picks);
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// The generator is seeded from the clock: runs in different seconds fill
// the zero picks differently. Four runs all alike would happen by chance
// less than once in a hundred million times.
TEST_F(pass, runs_in_different_seconds_draw_differently)
{
	const bytes old = fixture::make_old({.seed = 12, .zero_picks = true});
	input("in.sav", old);
	std::set<std::array<unsigned char, 6>> seen;
	std::time_t last = std::time(nullptr);
	for (int i = 0; i < 4; i++) {
		while (std::time(nullptr) == last)
			usleep(10000);
		expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
		last = std::time(nullptr); // the run's second, or a later one
		seen.insert(fixture::new_picks(contents("out.sav")));
	}
	EXPECT_GT(seen.size(), 1u) << "every run filled the same picks";
}

TEST_F(pass, ntfs_replaces_an_existing_longer_output)
{
	const bytes old = fixture::make_old({.seed = 3});
	fixture::writefile((dir / "out.sav").string(), bytes(100000, 'x'));
	const bytes got = convert(old);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

} // namespace
