// usage: savlift_e2e TOOL [LAUNCHER ...] [gtest options]
// With a launcher (an emulator such as wine, or node for savlift.js), the
// launcher runs TOOL.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "harness.hpp"
#include "machine.hpp"

int main(int argc, char **argv)
{
	using namespace harness;
	testing::InitGoogleTest(&argc, argv);
	if (argc < 2) {
		std::fprintf(stderr, "usage: savlift_e2e TOOL [LAUNCHER ...]\n");
		return 2;
	}
	// The launcher, if any, comes first on the child's command line.
	for (int i = 2; i < argc; i++)
		command.emplace_back(argv[i]);
	command.push_back(fs::absolute(argv[1]).string());
	windows = fs::path(argv[1]).extension() == ".exe";
	node = fs::path(argv[1]).extension() == ".js";
	emulated = argc > 2 && !windows && !node;
	// What the machine offers the cases, found once, before any case runs.
	check_machine();
	return RUN_ALL_TESTS();
}
