/*
 * Supplies uniform draws for zero group picks; unseeded, the engine repeats one fixed sequence.
 */
#include "cli/random.hpp"

#include <random>

namespace savlift {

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
