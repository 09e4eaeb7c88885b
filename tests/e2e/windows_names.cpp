// End to end, Windows names: the device namespace, and other spellings of
// one name (the characters an 8-bit code page holds at 0x80 to 0x9F, and
// letter case where names ignore it).

#include <algorithm>
#include <ostream>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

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

// A name that Windows turns into a device under another name than the
// device's own: refused before anything is opened, since the save would go
// to that device (a serial port, or nowhere with success reported).
struct devicecase {
	const char *what;
	const char *name;
	bool aux; // leads to the first serial port
};

class device_name : public e2e, public testing::WithParamInterface<devicecase> {};

TEST_P(device_name, is_refused_and_nothing_is_created)
{
	NEED(cap::device_names);
	if (GetParam().aux)
		NEED(cap::quiet_com1);
	input("in.sav", fixture::make_old());
	fs::create_directory(dir / "saves");
	const std::string name = GetParam().name;
	expect_failure(run({"in.sav", name}), "Can't open " + name + " file for writing",
		       {"in.sav", "saves"});
	EXPECT_TRUE(fs::is_empty(dir / "saves"));
}

INSTANTIATE_TEST_SUITE_P(windows_names, device_name,
			 testing::Values(devicecase{"nul", "nul.sav", false},
					 devicecase{"nul_in_capitals", "NUL.txt", false},
					 devicecase{"lpt1_in_a_folder", "saves\\lpt1.txt", false},
					 devicecase{"aux", "aux.sav", true},
					 devicecase{"com1", "com1.sav", true}),
			 [](const auto &info) { return std::string(info.param.what); });

// A device by its own bare name is meant as such: the null device takes
// the conversion, and no file appears.
TEST_F(windows_names, null_device_by_its_own_name_converts)
{
	NEED(cap::device_names);
	input("in.sav", fixture::make_old());
	expect(run({"in.sav", "NUL"}), 0, converted, "", {"in.sav"});
}

} // namespace
