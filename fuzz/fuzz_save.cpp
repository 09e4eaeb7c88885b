// A whole conversion pass in process, over temporary files, on any input
// cut or padded to 90,056 bytes whose first 8 bytes are forced to 4.83.
// The output must have the layout's length, version and trailer, carry
// every run, fill only zero picks of groups 1 to 5 with allowed values, and
// otherwise match the tests' independent model byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "check.hpp"
#include "cli/random.hpp"
#include "cli/state.hpp"
#include "convert/cvtsave.hpp"
#include "fixture.hpp"

using namespace savlift;
using fixture::bytes;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	infile = std::tmpfile();
	outfile = std::tmpfile();
	check(infile != nullptr && outfile != nullptr, "no temporary files");
	seedrandom(1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	bytes old(data, data + std::min(size, fixture::old_size));
	old.resize(fixture::old_size, 0);
	std::copy(fixture::version_483.begin(), fixture::version_483.end(), old.begin());

	std::rewind(infile);
	check(std::fwrite(old.data(), 1, old.size(), infile) == old.size() &&
		      std::fflush(infile) == 0,
	      "cannot write the input");
	std::rewind(infile);
	std::rewind(outfile);
	bytes_read = 0;
	bytes_written = 0;

	cvtsave(); // a failure would exit: every such input must convert

	check(std::fflush(outfile) == 0, "cannot flush the output");
	check(bytes_read == fixture::old_size, "bytes_read is not 90056");
	check(bytes_written == fixture::new_size, "not 91154 bytes written");
	bytes got(fixture::new_size + 1);
	std::rewind(outfile);
	got.resize(std::fread(got.data(), 1, got.size(), outfile));
	check(got.size() == fixture::new_size, "output is not 91154 bytes");
	check(std::equal(fixture::version_4873.begin(), fixture::version_4873.end(),
			 got.begin()),
	      "output version is not 4.873");
	check(got[91152] == 0 && got[91153] == 0, "trailer is not 00 00");

	const auto before = fixture::old_picks(old);
	const auto after = fixture::new_picks(got);
	check(after[0] == before[0], "group 0's pick changed");
	for (int g = 1; g < 6; g++) {
		const auto i = static_cast<std::size_t>(g);
		if (before[i] != 0)
			check(after[i] == before[i], "a nonzero pick changed");
		else
			check(after[i] == g || after[i] == g + 6 || after[i] == g + 12 ||
				      after[i] == g + 18,
			      "a filled pick is out of its set");
	}
	check(got == fixture::convert_model(old, after), "output differs from the model");
	return 0;
}
