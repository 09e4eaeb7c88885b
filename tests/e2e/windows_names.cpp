// End to end, Windows names: the device namespace, and other spellings of
// one name (the characters an 8-bit code page holds at 0x80 to 0x9F, and
// letter case where names ignore it).

#include <algorithm>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

class windows_names : public e2e {};

// A Windows name in the device namespace leads to a file that its name
// alone does not tell: the output is compared with the input once open, and
// refused before anything is written.
TEST_F(windows_names, input_named_through_the_device_namespace_is_refused)
{
	NEED(cap::device_namespace);
	input("in.sav", fixture::make_old());
	// wine's way to a POSIX path, as \\?\GLOBALROOT\... is Windows' own.
	std::string name = "\\\\?\\unix" + (dir / "in.sav").string();
	std::replace(name.begin(), name.end(), '/', '\\');
	expect_failure(run({"in.sav", name}), "Can't use the same name for input and output");
}


// Names whose characters an 8-bit code page holds at 0x80 to 0x9F: another
// spelling of the same file is still the same file.
struct samenamecase {
	const char *name;
	const char *input;
	const char *output;
	bool foldscase; // only where names ignore letter case
};

class same_name : public e2e, public testing::WithParamInterface<samenamecase> {};

TEST_P(same_name, is_refused_and_the_input_kept)
{
	const samenamecase &c = GetParam();
	if (c.foldscase)
		NEED(cap::case_folding);
	input(c.input, fixture::make_old());
	expect_failure(run({c.input, c.output}),
		       "Can't use the same name for input and output", {c.input});
}

INSTANTIATE_TEST_SUITE_P(
	windows_names, same_name,
	testing::Values(samenamecase{"apostrophe", "Player’s.sav", "./Player’s.sav", false},
			samenamecase{"euro", "€uro.sav", "./€uro.sav", false},
			samenamecase{"quote", "“quoted”.sav", "./“quoted”.sav", false},
			samenamecase{"letter_case", "Player’s.sav", "PLAYER’S.SAV", true}),
	[](const auto &info) { return std::string(info.param.name); });

// A name with a stream part is refused before anything is opened: on
// NTFS its open would add a stream to the file it names (here the input,
// whose time would change); where the system has no streams, it would be
// a file of that literal name.
class stream_name : public e2e, public testing::WithParamInterface<const char *> {};

TEST_P(stream_name, is_refused_and_nothing_is_created)
{
	NEED(cap::stream_names);
	input("in.sav", fixture::make_old());
	const std::string name = GetParam();
	expect_failure(run({"in.sav", name}), "Can't open " + name + " file for writing");
}

INSTANTIATE_TEST_SUITE_P(windows_names, stream_name,
			 testing::Values("in.sav:x", "out.sav::$DATA", "out.sav:x"),
			 [](const auto &info) { return "case" + std::to_string(info.index); });

} // namespace
