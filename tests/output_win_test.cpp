// The output unit on Windows, in-process: each step that can fail once
// every byte is written (the flush of the file, putting it in place) made
// to fail through the table of calls, on a volume with hard links (the
// file aside marked for removal as it is created, then linked in place)
// and on one without (FAT: the file renamed into place, removed by its
// handle on a failure), which the table makes of the test's own volume.
// Each case ends a process of its own (a death test), as a run of the
// tool would: by its exit after success, by bailout after a failure.
// Every case also sees what the new file's attributes are set to, and
// some take the way of a volume that Windows names by no drive.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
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

// A C runtime that takes a short write for success: the flush goes
// through, then the file loses its last 1,000 bytes, and all is well.
int shortflush(std::FILE *f)
{
	if (std::fflush(f) != 0)
		return EOF;
	const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
	LARGE_INTEGER size;
	if (!GetFileSizeEx(h, &size) || size.QuadPart < 1000)
		std::abort();
	size.QuadPart -= 1000;
	if (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h))
		std::abort();
	return 0;
}

// The old output's attributes without ARCHIVE, as a backup leaves a file
// (wine always tells it for a file).
BOOL WINAPI backedup(HANDLE h, FILE_INFO_BY_HANDLE_CLASS klass, LPVOID info, DWORD size)
{
	const BOOL r = GetFileInformationByHandleEx(h, klass, info, size);
	if (r && klass == FileBasicInfo)
		static_cast<FILE_BASIC_INFO *>(info)->FileAttributes &= ~DWORD{FILE_ATTRIBUTE_ARCHIVE};
	return r;
}

// What the new file's attributes were set to, which wine does not keep
// whole (it tells ARCHIVE for every file).
int basicsets = 0;
DWORD givenattributes = 0;
BOOL WINAPI recordedset(HANDLE h, FILE_INFO_BY_HANDLE_CLASS klass, LPVOID info, DWORD size)
{
	if (klass == FileBasicInfo) {
		basicsets++;
		givenattributes = static_cast<const FILE_BASIC_INFO *>(info)->FileAttributes;
	}
	return SetFileInformationByHandle(h, klass, info, size);
}

// How Windows names the volume of the case's folder. But for `dos`, as
// one that has no drive for the system (a RAM disk, say, that the mount
// manager does not know): a name of the DOS kind fails, and only the NT
// name, of the volume's device, is told.
enum class naming {
	dos,           // as it is
	nt,            // wine's own NT name, and wine's device for the drive
	nt_told,       // the volume's device told as a RAM disk's, for the drive too
	other_device,  // the drive stands for another device
	device_prefix, // ... whose name is the first part of the volume's
	no_nt,         // the NT name fails too
};
naming volumenaming = naming::dos;
std::wstring casedrive; // the case's drive, C:
constexpr wchar_t ramdisk[] = L"\\Device\\Ramdisk7";

DWORD WINAPI letterless(HANDLE h, LPWSTR path, DWORD size, DWORD flags)
{
	const DWORD volume = flags & (VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE);
	if (volume != VOLUME_NAME_NT || volumenaming == naming::no_nt) {
		SetLastError(ERROR_PATH_NOT_FOUND);
		return 0;
	}
	if (volumenaming == naming::nt)
		return GetFinalPathNameByHandleW(h, path, size, flags);
	// The DOS name, \\?\C:\rest, with the device for the drive.
	std::wstring dos(32768, L'\0');
	const DWORD got = GetFinalPathNameByHandleW(h, dos.data(), static_cast<DWORD>(dos.size()),
						    flags & ~volume);
	if (got == 0 || got >= dos.size() || dos.compare(0, 4, L"\\\\?\\") != 0)
		std::abort();
	const std::wstring nt = ramdisk + dos.substr(6, got - 6);
	if (nt.size() >= size)
		return static_cast<DWORD>(nt.size() + 1);
	std::wcscpy(path, nt.c_str());
	return static_cast<DWORD>(nt.size());
}

// The drive's device, for the case's drive in another letter case than
// the volume's name, as the system takes them alike.
DWORD WINAPI deviceofdrive(LPCWSTR drive, LPWSTR targets, DWORD size)
{
	if (volumenaming == naming::nt ||
	    CompareStringOrdinal(drive, -1, casedrive.c_str(), -1, TRUE) != CSTR_EQUAL)
		return QueryDosDeviceW(drive, targets, size);
	const wchar_t *told = volumenaming == naming::other_device  ? L"\\Device\\RAMDISK8"
			      : volumenaming == naming::device_prefix ? L"\\Device\\RAMDISK"
								      : L"\\Device\\RAMDISK7";
	const std::size_t n = std::wcslen(told);
	if (size < n + 2) {
		SetLastError(ERROR_INSUFFICIENT_BUFFER);
		return 0;
	}
	std::wcscpy(targets, told);
	targets[n + 1] = L'\0'; // the list's end
	return static_cast<DWORD>(n + 2);
}

// --- the cases ----------------------------------------------------------

enum class fault { none, flush, place, held, briefly_held, midway, short_flush };

struct unitcase {
	const char *name;
	bool fat;      // the volume told as one without hard links
	bool existing; // an output is there before the run
	fault f;
	naming n = naming::dos;
	bool marked = false; // the existing output is hidden and a system file
};

// The attributes that a marked output has.
constexpr DWORD markedattributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether the case's output is refused at the start.
bool refusedcase(const unitcase &c)
{
	return c.n == naming::other_device || c.n == naming::device_prefix || c.n == naming::no_nt;
}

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
		if (GetParam().marked) {
			const std::wstring o = (dir / "out.sav").wstring();
			ASSERT_TRUE(SetFileAttributesW(o.c_str(), markedattributes));
			ASSERT_EQ(GetFileAttributesW(o.c_str()) & markedattributes, markedattributes)
				<< "this folder keeps no hidden or system attribute";
		}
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
	if (c.fat)
		calls.volumeinformation = fatvolume;
	calls.getfileinformation = backedup;
	calls.setfileinformation = recordedset;
	if (c.n != naming::dos) {
		volumenaming = c.n;
		casedrive = fs::absolute("out.sav").root_name().wstring();
		calls.finalpathname = letterless;
		calls.querydosdevice = deviceofdrive;
	}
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
	case fault::short_flush:
		calls.fflush = shortflush;
		break;
	}
	keepoutput(static_cast<std::uint32_t>(data.size()));
	// A changed file is due for a backup: ARCHIVE, with what the old one
	// had of the others.
	const DWORD expected = FILE_ATTRIBUTE_ARCHIVE | (c.marked ? markedattributes : 0);
	if (basicsets != 1 || givenattributes != expected)
		std::fprintf(stderr, "attributes set %d times, last to %#lx, not %#lx\n", basicsets,
			     givenattributes, expected);
	std::exit(0);
}

TEST_P(output_win, leaves_a_complete_output_or_what_was_there)
{
	const unitcase &c = GetParam();
	const bool fails = (c.f != fault::none && c.f != fault::briefly_held) || refusedcase(c);
	const std::string report = "savlift: " +
		std::string(refusedcase(c)        ? "Can't open out.sav file for writing"
			    : c.f == fault::midway ? "efwrite: wrote 0 items (expected 1) of size 1"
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
	EXPECT_EQ(a & markedattributes, c.marked ? markedattributes : 0)
		<< "attributes " << std::hex << a;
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
			unitcase{"fat_failure_midway", true, false, fault::midway},
			unitcase{"short_flush", false, true, fault::short_flush},
			unitcase{"short_flush_new", false, false, fault::short_flush},
			unitcase{"fat_short_flush", true, false, fault::short_flush},
			unitcase{"marked", false, true, fault::none, naming::dos, true},
			unitcase{"fat_marked", true, true, fault::none, naming::dos, true},
			unitcase{"letterless", false, false, fault::none, naming::nt},
			unitcase{"letterless_existing", false, true, fault::none, naming::nt, true},
			unitcase{"ramdisk", false, false, fault::none, naming::nt_told},
			unitcase{"ramdisk_existing", false, true, fault::none, naming::nt_told, true},
			unitcase{"ramdisk_fat", true, true, fault::none, naming::nt_told},
			unitcase{"ramdisk_flush_fails", false, true, fault::flush, naming::nt_told},
			unitcase{"other_device", false, true, fault::none, naming::other_device},
			unitcase{"other_device_new", false, false, fault::none, naming::other_device},
			unitcase{"device_prefix", false, false, fault::none, naming::device_prefix},
			unitcase{"no_nt_name", false, true, fault::none, naming::no_nt}),
	[](const auto &p) { return std::string(p.param.name); });

} // namespace
