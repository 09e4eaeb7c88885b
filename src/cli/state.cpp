#include "cli/state.hpp"

#include <random>

namespace savlift {

std::FILE *infile = nullptr;
std::FILE *outfile = nullptr;
std::uint32_t bytes_read = 0;
std::uint32_t bytes_written = 0;

namespace {
std::minstd_rand engine;
std::uniform_int_distribution<int> draw(0, 32767);
} // namespace

void seedrandom(unsigned seed)
{
	engine.seed(seed);
}

int drawrandom()
{
	return draw(engine);
}

} // namespace savlift
