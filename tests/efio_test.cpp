// The checked stream operations over real files: bulk moves must carry
// and count exactly what one-byte moves would.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/efio.hpp"
#include "cli/state.hpp"

using namespace savlift;
namespace fs = std::filesystem;

namespace {

class efio : public testing::Test {
protected:
	fs::path in, out;

	void SetUp() override
	{
		const std::string stem = "savlift-efio-" +
			std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
		in = fs::temp_directory_path() / (stem + ".in");
		out = fs::temp_directory_path() / (stem + ".out");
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
		fs::remove(in);
		fs::remove(out);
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

} // namespace
