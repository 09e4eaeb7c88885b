// The output unit on Windows, in-process: each step that can fail once
// every byte is written (the flush of the file, putting it in place) made
// to fail through the table of calls, on a volume with hard links (the
// file aside marked for removal as it is created, then linked in place)
// and on one without (FAT: the file renamed into place, removed by its
// handle on a failure), which the table makes of the test's own volume.
// Each case ends a process of its own (a death test), as a run of the
// tool would: by its exit after success, by bailout after a failure.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "cli/bailout.hpp"
#include "fixture.hpp"
#include "output/output.hpp"
#include "platform/calls.hpp"
#include "platform/platform.hpp"

using namespace savlift;
namespace fs = std::filesystem;
using fixture::bytes;

namespace {

// A death test's process runs the whole case again: it takes the folder
// that the case's first process made from the environment.
constexpr char casevar[] = "SAVLIFT_OUTPUT_CASE";

fs::path freshdir()
{
	std::random_device rd;
	for (;;) {
		const fs::path p = fs::temp_directory_path() / ("savlift-output-" + std::to_string(rd()));
		if (fs::create_directory(p))
			return p;
	}
}

const bytes before(1000, 'x');

// The conversion's stand-in: what the unit writes is not its concern.
bytes written()
{
	bytes b(70000);
	for (std::size_t i = 0; i < b.size(); i++)
		b[i] = static_cast<unsigned char>(i * 7 + i / 256);
	return b;
}

// --- stand-ins for the calls of the table -------------------------------

const NTSTATUS diskfull = static_cast<NTSTATUS>(0xC000007FUL);         // STATUS_DISK_FULL
const NTSTATUS sharingviolation = static_cast<NTSTATUS>(0xC0000043UL); // STATUS_SHARING_VIOLATION

BOOL WINAPI failingflush(HANDLE)
{
	SetLastError(ERROR_IO_DEVICE);
	return FALSE;
}

NTSTATUS NTAPI refusedplace(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS)
{
	return diskfull;
}

NTSTATUS NTAPI heldplace(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS)
{
	return sharingviolation;
}

// Held by another program for a few tries, then let go.
int helduntil = 0;
NTSTATUS NTAPI briefly_heldplace(HANDLE h, PIO_STATUS_BLOCK io, PVOID info, ULONG size,
				 FILE_INFORMATION_CLASS klass)
{
	if (helduntil-- > 0)
		return sharingviolation;
	return NtSetInformationFile(h, io, info, size, klass);
}

// A volume without hard links, as FAT tells it.
BOOL WINAPI fatvolume(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR name, DWORD size)
{
	if (flags != nullptr)
		*flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
	if (name != nullptr && size > 5)
		std::wcscpy(name, L"FAT32");
	return TRUE;
}

// --- the cases ----------------------------------------------------------

enum class fault { none, flush, place, held, briefly_held, midway };

struct unitcase {
	const char *name;
	bool fat;      // the volume told as one without hard links
	bool existing; // an output is there before the run
	fault f;
};

void PrintTo(const unitcase &c, std::ostream *os)
{
	*os << c.name;
}

class output_win : public testing::TestWithParam<unitcase> {
protected:
	fs::path dir;
	bool first = false; // the case's first process, not a death test's

	void SetUp() override
	{
		if (const char *d = std::getenv(casevar); d != nullptr && *d != '\0') {
			dir = d;
			return;
		}
		first = true;
		dir = freshdir();
		ASSERT_EQ(_putenv_s(casevar, dir.string().c_str()), 0);
		fixture::writefile((dir / "in.sav").string(), fixture::make_old());
		if (GetParam().existing)
			fixture::writefile((dir / "out.sav").string(), before);
	}

	void TearDown() override
	{
		if (!first)
			return;
		(void)_putenv_s(casevar, "");
		std::error_code ec;
		fs::remove_all(dir, ec);
	}

	std::set<std::string> files() const
	{
		std::set<std::string> names;
		for (const auto &e : fs::directory_iterator(dir))
			names.insert(e.path().filename().string());
		return names;
	}
};

// One run of the unit as the tool makes it, in the case's folder; ends the
// process, with status 0 once the output is kept.
[[noreturn]] void runinto(const fs::path &dir, const unitcase &c)
{
	fs::current_path(dir);
	onbailout(dropoutput);
	if (c.fat)
		calls.volumeinformation = fatvolume;
	std::FILE *in = openread("in.sav");
	std::FILE *out = createoutput("out.sav", "in.sav", in);
	const bytes data = written();
	if (std::fwrite(data.data(), 1, data.size(), out) != data.size())
		std::abort();
	switch (c.f) {
	case fault::none:
		break;
	case fault::flush:
		calls.flushfilebuffers = failingflush;
		break;
	case fault::place:
		calls.setinformationfile = refusedplace;
		break;
	case fault::held:
		calls.setinformationfile = heldplace;
		break;
	case fault::briefly_held:
		helduntil = 3;
		calls.setinformationfile = briefly_heldplace;
		break;
	case fault::midway:
		bailout("efwrite: wrote 0 items (expected 1) of size 1");
	}
	keepoutput(static_cast<std::uint32_t>(data.size()));
	std::exit(0);
}

TEST_P(output_win, leaves_a_complete_output_or_what_was_there)
{
	const unitcase &c = GetParam();
	const bool fails = c.f != fault::none && c.f != fault::briefly_held;
	const std::string report = "savlift: " +
		std::string(c.f == fault::midway ? "efwrite: wrote 0 items (expected 1) of size 1"
						 : "Can't close out.sav file after writing") +
		".\nFile *not* successfully converted\n";
	EXPECT_EXIT(runinto(dir, c), testing::ExitedWithCode(fails ? 1 : 0),
		    testing::Eq(fails ? report : std::string()));

	if (fails) {
		EXPECT_EQ(files(), (c.existing ? std::set<std::string>{"in.sav", "out.sav"}
					       : std::set<std::string>{"in.sav"}));
		if (c.existing) {
			EXPECT_TRUE(fixture::readfile((dir / "out.sav").string()) == before)
				<< "the output was changed";
		}
		return;
	}
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	EXPECT_TRUE(fixture::readfile((dir / "out.sav").string()) == written());
	const DWORD a = GetFileAttributesW((dir / "out.sav").wstring().c_str());
	EXPECT_EQ(a & FILE_ATTRIBUTE_HIDDEN, 0u) << "the output is hidden";
}

INSTANTIATE_TEST_SUITE_P(
	output_win, output_win,
	testing::Values(unitcase{"new", false, false, fault::none},
			unitcase{"existing", false, true, fault::none},
			unitcase{"flush_fails", false, true, fault::flush},
			unitcase{"link_refused", false, true, fault::place},
			unitcase{"link_refused_new", false, false, fault::place},
			unitcase{"link_held", false, true, fault::held},
			unitcase{"link_held_briefly", false, true, fault::briefly_held},
			unitcase{"failure_midway", false, true, fault::midway},
			unitcase{"fat_new", true, false, fault::none},
			unitcase{"fat_existing", true, true, fault::none},
			unitcase{"fat_flush_fails", true, true, fault::flush},
			unitcase{"fat_rename_refused", true, true, fault::place},
			unitcase{"fat_rename_refused_new", true, false, fault::place},
			unitcase{"fat_rename_held", true, true, fault::held},
			unitcase{"fat_rename_held_briefly", true, true, fault::briefly_held},
			unitcase{"fat_failure_midway", true, false, fault::midway}),
	[](const auto &p) { return std::string(p.param.name); });

} // namespace
