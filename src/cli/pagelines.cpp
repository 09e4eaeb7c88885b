// The page's way to the plain lines and to what a file shows of itself:
// C functions its script calls on an instance of the module that never
// runs the tool. The layouts' sizes and versions stay here, on the C++
// side; the page asks rather than knowing them.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/plainlines.hpp"
#include "convert/cvtsave.hpp"

namespace {

// A file's size and its first bytes (up to 8), as the page gives them.
savlift::fileshape shape(double size, const unsigned char *head, int n)
{
	const auto count = static_cast<std::size_t>(n < 0 ? 0 : n > 8 ? 8 : n);
	return savlift::shapeof(static_cast<std::uint64_t>(size), std::span(head, count));
}

// Every string handed back is a literal of the tables; copied all the
// same, so that no reader relies on that.
const char *handed(std::string_view text)
{
	static std::string kept;
	kept = text;
	return kept.c_str();
}

} // namespace

// The shape's name: "other", "save483", "converted", "cutconverted" or
// "savesized".
extern "C" EMSCRIPTEN_KEEPALIVE const char *savlift_shape(double size, const unsigned char *head, int n)
{
	switch (shape(size, head, n)) {
	case savlift::fileshape::save483:
		return "save483";
	case savlift::fileshape::converted:
		return "converted";
	case savlift::fileshape::cutconverted:
		return "cutconverted";
	case savlift::fileshape::savesized:
		return "savesized";
	case savlift::fileshape::other:
		break;
	}
	return "other";
}

// Whether the report is the version check's refusal.
extern "C" EMSCRIPTEN_KEEPALIVE int savlift_refused(const char *report)
{
	const std::string_view message = savlift::messageof(report);
	return message.substr(0, savlift::versionrefusal.size()) == savlift::versionrefusal ? 1 : 0;
}

// For a file the tool refused: whether it is a save in layout 4.873
// already, and the plain line under its report.
extern "C" EMSCRIPTEN_KEEPALIVE int savlift_already(const char *report, double size, const unsigned char *head, int n)
{
	return savlift::judged(report, shape(size, head, n), savlift::pageotherwise).already ? 1 : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char *savlift_line(const char *report, double size, const unsigned char *head, int n)
{
	return handed(savlift::judged(report, shape(size, head, n), savlift::pageotherwise).line);
}
