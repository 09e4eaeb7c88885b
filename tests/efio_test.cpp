// The checked stream operations over real files: bulk moves must carry
// and count exactly what one-byte moves would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/efio.hpp"
#include "cli/random.hpp"
#include "cli/state.hpp"
#include "convert/cvtsave.hpp"
#include "fixture.hpp"

using namespace savlift;
namespace fs = std::filesystem;

namespace {

// A folder that this call made, so that no other run and no planted link
// shares its names.
fs::path freshdir()
{
#if defined(_WIN32)
	std::random_device rd;
	for (;;) {
		const fs::path p = fs::temp_directory_path() /
			("savlift-efio-" + std::to_string(rd()));
		if (fs::create_directory(p))
			return p;
	}
#else
	std::string templ = (fs::temp_directory_path() / "savlift-efio-XXXXXX").string();
	if (mkdtemp(templ.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	return templ;
#endif
}

class efio : public testing::Test {
protected:
	fs::path dir, in, out; // a fresh folder of this case's own

	void SetUp() override
	{
		dir = freshdir();
		in = dir / "in";
		out = dir / "out";
		bytes_read = 0;
		bytes_written = 0;
	}

	void TearDown() override
	{
		if (infile != nullptr)
			std::fclose(infile);
		if (outfile != nullptr)
			std::fclose(outfile);
		infile = outfile = nullptr;
		std::error_code ec;
		fs::remove_all(dir, ec);
	}

	// Opens `data` as infile and a fresh outfile.
	void open(const std::vector<unsigned char> &data)
	{
		std::FILE *f = std::fopen(in.string().c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
		ASSERT_EQ(std::fclose(f), 0);
		infile = std::fopen(in.string().c_str(), "rb");
		outfile = std::fopen(out.string().c_str(), "wb");
		ASSERT_NE(infile, nullptr);
		ASSERT_NE(outfile, nullptr);
	}

	std::vector<unsigned char> written()
	{
		EXPECT_EQ(std::fclose(outfile), 0);
		outfile = nullptr;
		std::FILE *f = std::fopen(out.string().c_str(), "rb");
		if (f == nullptr) {
			ADD_FAILURE() << "cannot open " << out;
			return {};
		}
		std::vector<unsigned char> data(200000);
		data.resize(std::fread(data.data(), 1, data.size(), f));
		std::fclose(f);
		return data;
	}
};

std::vector<unsigned char> pattern(std::size_t n)
{
	std::vector<unsigned char> v(n);
	for (std::size_t i = 0; i < n; i++)
		v[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xFF);
	return v;
}

TEST_F(efio, copy_longer_than_one_buffer_carries_and_counts_every_byte)
{
	// 100,000 bytes: more than any single move inside efcopy.
	const std::vector<unsigned char> data = pattern(100000);
	open(data);
	efcopy(1000, 100);
	EXPECT_EQ(bytes_read, 100000u);
	EXPECT_EQ(bytes_written, 100000u);
	EXPECT_EQ(written(), data);
}

TEST_F(efio, runs_of_any_shape_follow_one_another)
{
	const std::vector<unsigned char> data = pattern(984 + 3 * 13068 + 2 * 344);
	open(data);
	efcopy(984, 1);
	efcopy(3, 13068);
	efcopy(2, 344);
	efcopy(0, 5);
	efcopy(5, 0);
	EXPECT_EQ(bytes_read, data.size());
	EXPECT_EQ(written(), data);
}

TEST_F(efio, reading_several_items_counts_all_their_bytes)
{
	const std::vector<unsigned char> data = pattern(30);
	open(data);
	std::vector<unsigned char> items(20);
	efread(items.data(), 2, 10);
	EXPECT_EQ(bytes_read, 20u);
	EXPECT_TRUE(std::equal(items.begin(), items.end(), data.begin()));
}

TEST_F(efio, reading_a_group_counts_its_size)
{
	const std::vector<unsigned char> data = pattern(3000);
	open(data);
	std::vector<unsigned char> group(2744);
	efread(group.data(), 2744, 1);
	EXPECT_EQ(bytes_read, 2744u);
	EXPECT_TRUE(std::equal(group.begin(), group.end(), data.begin()));
	efwrite(group.data(), 2744, 1);
	EXPECT_EQ(bytes_written, 2744u);
}

// Group 0's zero pick is carried as read, even when the generator's next
// draw would give a nonzero pick.
TEST_F(efio, pass_keeps_group_zeros_zero_pick)
{
	unsigned seed = 1;
	for (;; seed++) {
		seedrandom(seed);
		if (drawrandom() > 5461) // k >= 1: group 0 would get 6k
			break;
	}
	const fixture::bytes old = fixture::make_old({.zero_picks = true});
	open(old);
	seedrandom(seed);
	cvtsave();
	const fixture::bytes got = written();
	ASSERT_EQ(got.size(), fixture::new_size);
	EXPECT_EQ(fixture::new_picks(got)[0], 0);
}

} // namespace
