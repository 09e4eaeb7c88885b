// In-process costs of the conversion: one entry, one group, one whole pass
// over temporary-file streams. The whole-process comparisons (with cp and
// with the floor) are bench/compare.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/random.hpp"
#include "cli/state.hpp"
#include "convert/cvtsave.hpp"
#include "convert/records.hpp"

using namespace savlift;

namespace {

template <class T>
void fill(T &record)
{
	// The pattern is the same on every run and wraps at 256: byte 0 is 11, byte 7 is 270 - 256 =
	// 14.
	for (std::size_t i = 0; i < record.size(); i++)
		record[i] = static_cast<unsigned char>(i * 37 + 11);
	record[40] = 0; // a text that ends halfway
}

// The converter is a template argument, so the timed call names it directly instead of going
// through a pointer. The source is filled once, outside the timing.
template <class Old, class New, auto cvt>
void bm_record(benchmark::State &state)
{
	Old o;
	New n;
	fill(o);
	for (auto _ : state) {
		cvt(n, o);
		// Nothing else reads n, so without this the compiler could drop the conversion being
		// timed.
		benchmark::DoNotOptimize(n);
	}
}
BENCHMARK(bm_record<old_entry, new_entry, cvtentry>)->Name("cvtentry");
BENCHMARK(bm_record<old_group, new_group, cvtgroup>)->Name("cvtgroup");

void bm_cvtsave(benchmark::State &state)
{
	std::FILE *sample = std::fopen(SAVLIFT_SAMPLE, "rb");
	if (sample == nullptr) {
		state.SkipWithError("cannot open the sample");
		return;
	}
	std::vector<unsigned char> image(100000);
	// Trimmed to the bytes actually read, since this size sets both what infile receives and the
	// throughput reported.
	image.resize(std::fread(image.data(), 1, image.size(), sample));
	std::fclose(sample);

	infile = std::tmpfile();
	outfile = std::tmpfile();
	if (infile == nullptr || outfile == nullptr ||
	    std::fwrite(image.data(), 1, image.size(), infile) != image.size()) {
		state.SkipWithError("cannot make temporary files");
		return;
	}
	seedrandom(1);
	for (auto _ : state) {
		// A pass leaves both streams where it stopped. Rewinding also provides the repositioning
		// that C requires between writing infile and reading it.
		std::rewind(infile);
		std::rewind(outfile);
		bytes_read = 0;
		cvtsave();
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
				static_cast<std::int64_t>(image.size()));
	std::fclose(infile);
	std::fclose(outfile);
	infile = outfile = nullptr;
}
BENCHMARK(bm_cvtsave)->Name("cvtsave");

} // namespace

BENCHMARK_MAIN();
