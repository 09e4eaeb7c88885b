// Writes the synthetic layout 4.83 sample that the repository ships:
//   savlift_mksample sample/sample.sav
#include <cstdio>
#include <exception>

#include "fixture.hpp"

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: savlift_mksample FILE\n");
		return 2;
	}
	try {
		fixture::writefile(argv[1], fixture::make_old());
	} catch (const std::exception &e) {
		std::fprintf(stderr, "savlift_mksample: %s\n", e.what());
		return 1;
	}
	return 0;
}
