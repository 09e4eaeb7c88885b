// The page's way to the plain lines: a C function its script calls on an
// instance of the module that never runs the tool.
#include <emscripten/emscripten.h>

#include <string>

#include "cli/plainlines.hpp"

extern "C" EMSCRIPTEN_KEEPALIVE const char *savlift_plainline(const char *report)
{
	// Every line is a literal of the table, so its view ends at a NUL;
	// copied all the same, so that no reader relies on that.
	static std::string line;
	line = savlift::plainline(report, savlift::page_otherwise);
	return line.c_str();
}
