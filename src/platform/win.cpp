// The Windows side of platform.hpp.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cwchar>
#include <iterator>
#include <memory>

#include "names.hpp"
#include "platform/calls.hpp"

namespace savlift {

namespace {

std::wstring wide(const char *name)
{
	const std::u16string w = widen(name);
	return {w.begin(), w.end()};
}

std::string narrowed(const wchar_t *w)
{
	const std::wstring_view v(w);
	return narrow(std::u16string(v.begin(), v.end()));
}

HANDLE handleof(std::FILE *f)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

fileinfo infoofhandle(HANDLE h)
{
	fileinfo fi;
	switch (GetFileType(h)) {
	case FILE_TYPE_DISK: {
		BY_HANDLE_FILE_INFORMATION bh;
		if (!GetFileInformationByHandle(h, &bh))
			return fi;
		fi.kind = bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
			? filekind::directory : filekind::regular;
		fi.id = {true, bh.dwVolumeSerialNumber,
			 std::uint64_t{bh.nFileIndexHigh} << 32 | bh.nFileIndexLow};
		FILE_ID_INFO wide;
		if (GetFileInformationByHandleEx(h, FileIdInfo, &wide, sizeof wide)) {
			std::uint64_t half[2] = {};
			for (std::size_t i = 0; i < sizeof wide.FileId.Identifier; i++)
				half[i / 8] |= std::uint64_t{wide.FileId.Identifier[i]} << (8 * (i % 8));
			fi.id.wide = true;
			fi.id.widedev = wide.VolumeSerialNumber;
			fi.id.widelow = half[0];
			fi.id.widehigh = half[1];
		}
		return fi;
	}
	case FILE_TYPE_CHAR:
		fi.kind = filekind::chardev;
		return fi;
	case FILE_TYPE_PIPE:
		fi.kind = filekind::other;
		return fi;
	default:
		return fi;
	}
}

bool separator(wchar_t c)
{
	return c == L'\\' || c == L'/';
}

bool named(const std::wstring &w, std::size_t at, const wchar_t *part)
{
	const std::size_t n = std::wcslen(part);
	return w.size() >= at + n && (w.size() == at + n || separator(w[at + n])) &&
	       CompareStringOrdinal(w.c_str() + at, static_cast<int>(n), part, static_cast<int>(n),
				    TRUE) == CSTR_EQUAL;
}

// A name that opening may connect to something: one in the device
// namespace (\\.\pipe\x, \\?\COM1) rather than a path on a drive or a share
// (\\?\C:\x, \\?\UNC\host\x), or a pipe on another machine (\\host\pipe\x). A
// pipe's server would take the open for its client's connection.
bool devicename(const std::wstring &w)
{
	const nameroot r = rootof(std::u16string(w.begin(), w.end()));
	return r.device || (r.share != std::u16string_view::npos && named(w, r.share, L"pipe"));
}

// The full name that Windows makes of a name; empty if it makes none.
std::wstring fullpath(const std::wstring &w)
{
	const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
	if (need == 0)
		return {};
	std::wstring full(need, L'\0');
	const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
	if (got == 0 || got >= need)
		return {};
	full.resize(got);
	return full;
}

} // namespace

// msvcrt's own split of the wide command line, the one a wmain is given.
// (CommandLineToArgvW would load the window system with shell32, and a
// console program that has it gets no logoff or shutdown event.)
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int glob,
			      int *startinfo);

std::vector<std::string> arguments(int, char *[])
{
	int n = 0;
	wchar_t **w = nullptr, **env = nullptr;
	int startinfo = 0;
	std::vector<std::string> args;
	if (__wgetmainargs(&n, &w, &env, 0, &startinfo) < 0 || w == nullptr)
		return args;
	for (int i = 0; i < n; i++)
		args.push_back(narrowed(w[i]));
	return args;
}

void setupstdio()
{
	(void)_setmode(_fileno(stdout), _O_BINARY);
	(void)_setmode(_fileno(stderr), _O_BINARY);
}

namespace {

void writestd(DWORD which, std::FILE *f, std::string_view text)
{
	const HANDLE h = GetStdHandle(which);
	DWORD mode;
	if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
		// A console shows characters, whatever its code page.
		(void)std::fflush(f);
		const std::u16string w = widen(text);
		const std::wstring ws(w.begin(), w.end());
		DWORD done;
		(void)WriteConsoleW(h, ws.data(), static_cast<DWORD>(ws.size()), &done, nullptr);
		return;
	}
	(void)std::fwrite(text.data(), 1, text.size(), f);
}

} // namespace

void writeerr(std::string_view text)
{
	writestd(STD_ERROR_HANDLE, stderr, text);
}

void writeout(std::string_view text)
{
	writestd(STD_OUTPUT_HANDLE, stdout, text);
	(void)std::fflush(stdout);
}

namespace {

// Whether Windows turns the name into a device that it does not name as
// such: nul.sav and saves\lpt1.txt become \\.\nul and \\.\lpt1, while
// NUL is the null device by its own name. Told as Windows tells it (its
// versions differ on which names are devices), and without opening it,
// which a serial port would notice.
bool disguiseddevice(const std::wstring &w)
{
	if (devicename(w))
		return false;
	const std::wstring full = fullpath(w);
	const std::wstring_view prefix = L"\\\\.\\";
	if (!full.starts_with(prefix))
		return false;
	const std::wstring_view device = std::wstring_view(full).substr(prefix.size());
	return CompareStringOrdinal(w.c_str(), static_cast<int>(w.size()), device.data(),
				    static_cast<int>(device.size()), TRUE) != CSTR_EQUAL;
}

} // namespace

bool refusedname(const char *name)
{
	const std::u16string w = widen(name);
	return hasstream(w) || disguiseddevice({w.begin(), w.end()});
}

fileinfo infoof(std::FILE *f)
{
	return infoofhandle(handleof(f));
}

fileinfo infoof(const char *name)
{
	const std::wstring w = wide(name);
	if (devicename(w))
		return {filekind::other, {}};
	// No access asked for: only to tell what the name leads to.
	const HANDLE h = CreateFileW(w.c_str(), 0,
				     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
				     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return {};
	const fileinfo fi = infoofhandle(h);
	CloseHandle(h);
	return fi;
}

long long filesize(std::FILE *f)
{
	struct _stat64 st;
	return _fstat64(_fileno(f), &st) == 0 ? st.st_size : -1;
}

std::FILE *openread(const char *name)
{
	return _wfopen(wide(name).c_str(), L"rb");
}

namespace {

// A stream that writes through the handle h, which it takes.
std::FILE *streamof(HANDLE h)
{
	const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
	if (fd < 0) {
		CloseHandle(h);
		return nullptr;
	}
	std::FILE *f = _fdopen(fd, "wb");
	if (f == nullptr)
		_close(fd);
	return f;
}

} // namespace

std::FILE *openwrite(const char *name, bool, bool &busy)
{
	// No open here waits, not even a pipe's.
	busy = false;
	// Only what is written where it is comes here: a device or a pipe,
	// there already. Opened without truncating, which they refuse.
	const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE,
				     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
				     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	return h == INVALID_HANDLE_VALUE ? nullptr : streamof(h);
}

bool emptyfile(std::FILE *)
{
	// A file on a disk is opened to be written where it is only when named
	// in the device namespace (\\?\GLOBALROOT\..., wine's \\?\unix\...),
	// which is not opened before: emptied and written there, a failure
	// would leave it cut. It is refused instead.
	return false;
}

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openexisting(const std::wstring &w, DWORD access, DWORD flags)
{
	return CreateFileW(w.c_str(), access, shareall, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The name of the file open as h, as the system names it, with the
// volume told as `volume` asks.
std::wstring systemname(HANDLE h, DWORD volume)
{
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD got = calls.finalpathname(h, path.data(), static_cast<DWORD>(path.size()),
						      FILE_NAME_NORMALIZED | volume);
		if (got == 0)
			return {};
		if (got < path.size()) {
			path.resize(got);
			return path;
		}
		path.resize(got); // too short: got is what it takes
	}
}

// The drive of a full name (C: of C:\x or \\?\C:\x); empty for a share.
std::wstring driveof(const std::wstring &full)
{
	const std::size_t at = full.starts_with(L"\\\\?\\") ? 4 : 0;
	if (full.size() < at + 2 || full[at + 1] != L':' ||
	    !((full[at] >= L'A' && full[at] <= L'Z') || (full[at] >= L'a' && full[at] <= L'z')))
		return {};
	return full.substr(at, 2);
}

// The full name of the file open as h, as the system names it: through
// every link, each part in its own letter case, long names for short
// ones. Empty if the system cannot tell it.
//
// The system names a volume by its drive only where the mount manager
// knows the volume, which some RAM disks and virtual drives never tell
// it (nor do they get a volume name of the GUID kind). There the device
// that `drive` (the typed name's, C:) stands for is taken back to it, if
// the file is on that device.
std::wstring finalpath(HANDLE h, const std::wstring &drive)
{
	if (std::wstring path = systemname(h, VOLUME_NAME_DOS); !path.empty() || drive.empty())
		return path;
	const std::wstring nt = systemname(h, VOLUME_NAME_NT);
	if (nt.empty())
		return {};
	// The drive's targets, the one it stands for now first.
	std::wstring targets(MAX_PATH, L'\0');
	while (calls.querydosdevice(drive.c_str(), targets.data(), static_cast<DWORD>(targets.size())) ==
	       0) {
		if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || targets.size() >= 32768)
			return {};
		targets.resize(targets.size() * 2);
	}
	const std::size_t n = std::wcslen(targets.c_str());
	if (n == 0 || nt.size() < n || (nt.size() > n && nt[n] != L'\\') ||
	    CompareStringOrdinal(nt.c_str(), static_cast<int>(n), targets.c_str(), static_cast<int>(n),
				 TRUE) != CSTR_EQUAL)
		return {};
	const std::wstring rest = nt.substr(n);
	return L"\\\\?\\" + drive + (rest.empty() ? L"\\" : rest);
}

// A full name split into its folder and its last part; false if it has no
// last part that can name a file.
bool split(const std::wstring &full, std::wstring &folder, std::wstring &leaf)
{
	const std::size_t root = rootof(std::u16string(full.begin(), full.end())).end;
	const std::size_t sep = full.find_last_of(L"\\/");
	if (sep == std::wstring::npos || sep < root)
		return false;
	leaf = full.substr(sep + 1);
	// A folder at the root keeps its separator: C: alone is the volume.
	folder = full.substr(0, sep <= root ? sep + 1 : sep);
	return !leaf.empty() && leaf != L"." && leaf != L"..";
}

std::wstring join(const std::wstring &folder, const std::wstring &leaf)
{
	return folder.ends_with(L'\\') ? folder + leaf : folder + L'\\' + leaf;
}

// Whether a new name could be created at all, so that one that could not
// is refused at the start rather than when the conversion is done.
bool creatable(const std::wstring &leaf)
{
	return std::none_of(leaf.begin(), leaf.end(), [](wchar_t c) {
		return c < 32 || std::wcschr(L"<>\"|?*", c) != nullptr;
	});
}

// The run's own names beside the output: ".savlift-XXXXXXXX.tmp", the X's
// from the system's random source, so that no other run takes the same.
bool pickname(std::wstring &name, const wchar_t *ending = L".tmp")
{
	unsigned char random[4];
	if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
		return false;
	constexpr wchar_t hex[] = L"0123456789abcdef";
	name = L".savlift-";
	for (unsigned char b : random) {
		name += hex[b >> 4];
		name += hex[b & 15];
	}
	name += ending;
	return true;
}

// How often a name of our own may turn out to be taken before we give up.
constexpr int picks = 100;

// What an output keeps of the file it replaces: the attributes that a
// program may set, besides ARCHIVE, which it gets in any case. HIDDEN
// among them only when the old one was: the file aside is created
// hidden, and attributes belong to the file, not to a name.
constexpr DWORD keptattributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
				 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The file aside and where it goes. Set by findoutput and createaside;
// `file` is taken by discardaside, from the console's handler too. Never
// destroyed: the handler may still run while the process exits.
struct aside {
	HANDLE folder = nullptr; // the output's folder, held from the start
	std::wstring folderpath; // ... and its full name
	std::wstring leaf;       // the output's name in it, an existing one's own
	bool exists = false;     // an output is there to be replaced
	// What the output's file gets. A new one gets ARCHIVE, as any new
	// file: never 0, which would leave it hidden, nor NORMAL, which means
	// no other attribute and so clears the mark that backups look for.
	DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
	LARGE_INTEGER created{}; // the old output's creation time; 0 leaves it
	bool marked = false;     // removed by the system when its last handle closes
	std::atomic<HANDLE> file{nullptr}; // the file being written
};
static_assert(std::atomic<HANDLE>::is_always_lock_free, "used from the console's handler");
aside &out = *new aside;

// The existing output, the file `old` that the name led to: it must be
// ours to replace, and what it keeps is recorded.
bool takeold(const fileid &old)
{
	// Opened as replacing it will need: with the right to write it (its
	// permissions), and to remove it, which its folder and every program
	// that holds it without sharing that may refuse. Then closed, since a
	// file that any handle holds cannot be replaced.
	const HANDLE h = openexisting(join(out.folderpath, out.leaf),
				      DELETE | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, 0);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	FILE_BASIC_INFO basic{};
	const bool same = infoofhandle(h).id == old &&
			  calls.getfileinformation(h, FileBasicInfo, &basic, sizeof basic) != 0;
	CloseHandle(h);
	if (!same || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
		return false;
	// Changed, it is due for a backup, as any file written is.
	out.attributes = FILE_ATTRIBUTE_ARCHIVE | (basic.FileAttributes & keptattributes);
	out.created = basic.CreationTime;
	return true;
}

// FILE_LINK_INFORMATION and FILE_RENAME_INFORMATION, which are laid out
// alike, with room for the longest name.
struct placeinfo {
	BOOLEAN ReplaceIfExists;
	HANDLE RootDirectory;
	ULONG FileNameLength;
	WCHAR FileName[32768];
};
static_assert(offsetof(placeinfo, RootDirectory) == offsetof(FILE_LINK_INFORMATION, RootDirectory));
static_assert(offsetof(placeinfo, FileName) == offsetof(FILE_LINK_INFORMATION, FileName));
static_assert(offsetof(placeinfo, FileName) == offsetof(FILE_RENAME_INFORMATION, FileName));

// How long a name held by another program (a virus scanner, an indexer:
// they hold a new file briefly) is waited for, in milliseconds.
constexpr ULONGLONG placewait = 1000;

// Takes `step` (which gives 0, or the Windows error that stopped it) again
// while another program holds the file, for up to placewait. On failure
// the last error is the step's.
template <class Step> bool unheld(Step step)
{
	const ULONGLONG until = GetTickCount64() + placewait;
	for (;;) {
		const DWORD e = step();
		if (e == 0)
			return true;
		if ((e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) ||
		    GetTickCount64() >= until) {
			SetLastError(e);
			return false;
		}
		Sleep(20);
	}
}

} // namespace

systemcalls calls = {std::fflush, std::fclose, FlushFileBuffers, NtSetInformationFile,
		     GetVolumeInformationByHandleW,
		     GetFinalPathNameByHandleW, QueryDosDeviceW, GetFileInformationByHandleEx,
		     SetFileInformationByHandle};

outputway findoutput(const char *name)
{
	const std::wstring w = wide(name);
	// A device or a pipe is written where it is: named in the device
	// namespace, or a device by its own bare name (NUL), which becomes
	// \\.\NUL. Any other name that leads to a device was refused already.
	if (devicename(w))
		return outputway::direct;
	const std::wstring full = fullpath(w);
	if (full.empty())
		return outputway::refused;
	if (full.starts_with(L"\\\\.\\"))
		return outputway::direct;
	const std::wstring drive = driveof(full);

	// Opened with no access, only to tell what the name leads to: the file
	// behind a link is the one replaced, the link stays.
	std::wstring path;
	fileid old;
	const HANDLE h = openexisting(w, 0, FILE_FLAG_BACKUP_SEMANTICS);
	if (h != INVALID_HANDLE_VALUE) {
		const bool disk = GetFileType(h) == FILE_TYPE_DISK;
		const fileinfo fi = infoofhandle(h);
		if (disk && fi.kind == filekind::regular)
			path = finalpath(h, drive);
		old = fi.id;
		CloseHandle(h);
		if (!disk)
			return outputway::direct; // a FIFO, a device
		if (path.empty())
			return outputway::refused; // a folder, or a file the system cannot name
		out.exists = true;
	} else {
		if (GetLastError() != ERROR_FILE_NOT_FOUND)
			return outputway::refused; // no folder there, or none we may reach
		// A link that leads nowhere is there all the same: not ours to
		// replace.
		const HANDLE link =
			openexisting(w, 0, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
		if (link != INVALID_HANDLE_VALUE) {
			CloseHandle(link);
			return outputway::refused;
		}
		path = full;
	}

	std::wstring folder;
	if (!split(path, folder, out.leaf) || (!out.exists && !creatable(out.leaf)))
		return outputway::refused;
	out.folder = openexisting(folder, 0, FILE_FLAG_BACKUP_SEMANTICS);
	if (out.folder == INVALID_HANDLE_VALUE) {
		out.folder = nullptr;
		return outputway::refused;
	}
	if (infoofhandle(out.folder).kind != filekind::directory)
		return outputway::refused;
	out.folderpath = finalpath(out.folder, drive);
	if (out.folderpath.empty() || (out.exists && !takeold(old)))
		return outputway::refused;
	return outputway::aside;
}

std::FILE *createaside()
{
	// Where the volume has hard links, the file is marked for removal as
	// it is created: any end of the process, a forced one too, removes it,
	// and putting it in place gives it a second name. Without (FAT, exFAT)
	// it is renamed into place, and only a failure or a stop removes it.
	// wine tells "NTFS" without the hard-link flag.
	DWORD flags = 0;
	wchar_t system[MAX_PATH + 1] = {};
	out.marked = calls.volumeinformation(out.folder, nullptr, 0, nullptr, nullptr, &flags, system,
					     MAX_PATH + 1) != 0 &&
		     ((flags & FILE_SUPPORTS_HARD_LINKS) != 0 || std::wcscmp(system, L"NTFS") == 0);
	const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | (out.marked ? FILE_FLAG_DELETE_ON_CLOSE : 0);

	HANDLE h = INVALID_HANDLE_VALUE;
	std::wstring own;
	for (int i = 0; i < picks && h == INVALID_HANDLE_VALUE; i++) {
		if (!pickname(own))
			return nullptr;
		h = CreateFileW(join(out.folderpath, own).c_str(), GENERIC_WRITE | DELETE,
				FILE_SHARE_READ, nullptr, CREATE_NEW, attributes, nullptr);
		if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
			return nullptr;
	}
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	out.file = h;
	// The stream has a handle of its own, closed with it; this one stays
	// for the steps after.
	HANDLE own_stream;
	if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &own_stream, 0, FALSE,
			    DUPLICATE_SAME_ACCESS) == 0)
		return nullptr;
	return streamof(own_stream);
}

bool finishaside()
{
	FILE_BASIC_INFO basic{};
	basic.CreationTime = out.created;
	basic.FileAttributes = out.attributes;
	const HANDLE h = out.file;
	return calls.setfileinformation(h, FileBasicInfo, &basic, sizeof basic) != 0 &&
	       calls.flushfilebuffers(h) != 0;
}

bool placeaside()
{
	const std::unique_ptr<placeinfo> info(new placeinfo{});
	if (out.leaf.size() > std::size(info->FileName))
		return false;
	info->ReplaceIfExists = TRUE;
	// Named in the folder held since the start (wine refuses a bare name
	// without it), so that the file goes there even if a part of the
	// folder's path has changed since.
	info->RootDirectory = out.folder;
	info->FileNameLength = static_cast<ULONG>(out.leaf.size() * sizeof(WCHAR));
	std::copy(out.leaf.begin(), out.leaf.end(), info->FileName);
	const ULONG size = static_cast<ULONG>(offsetof(placeinfo, FileName) + info->FileNameLength);
	// The marked file gets the output's name as a second name; its own
	// goes as its handle closes. The other is renamed.
	const FILE_INFORMATION_CLASS klass = out.marked ? FileLinkInformation : FileRenameInformation;

	if (!unheld([&]() -> DWORD {
		    IO_STATUS_BLOCK io{};
		    const NTSTATUS s = calls.setinformationfile(out.file, &io, info.get(), size, klass);
		    return s >= 0 ? 0 : RtlNtStatusToDosError(s);
	    }))
		return false;
	CloseHandle(out.file.exchange(nullptr));
	return true;
}

bool flushfolder()
{
	// Windows flushes a folder only through a handle with write access to
	// the volume, which a player's rights do not give: its entries reach
	// the disk with the file system's own journal.
	return true;
}

void discardaside() noexcept
{
	HANDLE h = out.file;
	if (h == nullptr)
		return;
	// The marked file goes as its last handle closes; the other is marked
	// for removal first. The handle is closed here, once, by whoever comes
	// first: with the stream closed already the file goes now, else as
	// the process ends.
	if (!out.marked) {
		FILE_DISPOSITION_INFO d{TRUE};
		(void)SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
	}
	if (out.file.compare_exchange_strong(h, nullptr))
		CloseHandle(h);
}

namespace {

bool (*stophook)() noexcept;
HANDLE mainthread;
SRWLOCK opening = SRWLOCK_INIT;

BOOL WINAPI onconsole(DWORD event)
{
	switch (event) {
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
	case CTRL_CLOSE_EVENT:
	case CTRL_LOGOFF_EVENT:
	case CTRL_SHUTDOWN_EVENT:
		break;
	default:
		return FALSE;
	}
	// This runs on a thread of its own. It waits while the file aside is
	// created or put in place, then stops the pass where it is
	// (GetThreadContext waits for that), so that nothing is written into
	// a file after it was discarded. Neither is given back: the process
	// ends here.
	AcquireSRWLockExclusive(&opening);
	if (mainthread != nullptr && SuspendThread(mainthread) != static_cast<DWORD>(-1)) {
		CONTEXT c{};
		c.ContextFlags = CONTEXT_CONTROL;
		(void)GetThreadContext(mainthread, &c);
	}
	TerminateProcess(GetCurrentProcess(), stophook() ? STATUS_CONTROL_C_EXIT : 0);
	return TRUE;
}

} // namespace

void catchsignals(bool (*stop)() noexcept)
{
	stophook = stop;
	(void)DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
			      &mainthread, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
	(void)SetConsoleCtrlHandler(onconsole, TRUE);
}

void holdsignals()
{
	AcquireSRWLockExclusive(&opening);
}

void releasesignals()
{
	ReleaseSRWLockExclusive(&opening);
}

// --- a program that Explorer started ------------------------------------

namespace {

// The image file name of a process, as a full name; empty if not told.
std::wstring imageof(HANDLE process)
{
	std::wstring name(MAX_PATH, L'\0');
	for (;;) {
		DWORD n = static_cast<DWORD>(name.size());
		if (QueryFullProcessImageNameW(process, 0, name.data(), &n)) {
			name.resize(n);
			return name;
		}
		if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || name.size() >= 32768)
			return {};
		name.resize(name.size() * 2);
	}
}

DWORD parentid()
{
	const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snap == INVALID_HANDLE_VALUE)
		return 0;
	const DWORD self = GetCurrentProcessId();
	DWORD parent = 0;
	PROCESSENTRY32W e{};
	e.dwSize = sizeof e;
	for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
		if (e.th32ProcessID == self) {
			parent = e.th32ParentProcessID;
			break;
		}
	CloseHandle(snap);
	return parent;
}

bool startedat(HANDLE process, FILETIME &at)
{
	FILETIME ended, kernel, user;
	return GetProcessTimes(process, &at, &ended, &kernel, &user) != 0;
}

// One argument as the command line's split reads it back: in quotes where
// it holds a blank or a quote, each quote and the backslashes before a
// quote escaped.
std::wstring quoted(const std::wstring &arg)
{
	if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
		return arg;
	std::wstring q = L"\"";
	std::size_t slashes = 0;
	for (wchar_t c : arg) {
		if (c == L'\\') {
			slashes++;
			continue;
		}
		q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
		slashes = 0;
		q += c;
	}
	q.append(2 * slashes, L'\\');
	return q + L'"';
}

} // namespace

bool fromexplorer()
{
	const DWORD parent = parentid();
	if (parent == 0)
		return false;
	const HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
	if (p == nullptr)
		return false;
	const std::wstring image = imageof(p);
	FILETIME theirs, ours;
	const bool before = startedat(p, theirs) && startedat(GetCurrentProcess(), ours) &&
			    CompareFileTime(&theirs, &ours) < 0;
	CloseHandle(p);
	const std::size_t cut = image.find_last_of(L"\\/");
	if (!before || !named(image, cut == std::wstring::npos ? 0 : cut + 1, L"explorer.exe"))
		return false;
	// This program renamed explorer.exe would take its own child for a
	// drop, and that child its own, without end. Both names are told by
	// the same call, so that one file is spelt alike.
	const std::wstring self = imageof(GetCurrentProcess());
	return !self.empty() && !(image.size() == self.size() && named(image, 0, self.c_str()));
}

placename placeof(const std::string &name)
{
	std::wstring full = fullpath(wide(name.c_str()));
	if (full.empty())
		full = wide(name.c_str());
	const std::size_t root = rootof(std::u16string(full.begin(), full.end())).end;
	while (full.size() > root && separator(full.back()))
		full.pop_back();
	placename p{narrowed(full.c_str()), {}, {}};
	std::wstring folder, leaf;
	if (split(full, folder, leaf)) {
		p.folder = narrowed(folder.c_str());
		p.leaf = narrowed(leaf.c_str());
	}
	return p;
}

std::string joinname(const std::string &folder, const std::string &leaf)
{
	return narrowed(join(wide(folder.c_str()), wide(leaf.c_str())).c_str());
}

bool nametaken(const std::string &name)
{
	if (GetFileAttributesW(wide(name.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES)
		return true;
	const DWORD e = GetLastError();
	return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

madefolder makefolder(const std::string &name)
{
	const std::wstring w = wide(name.c_str());
	if (CreateDirectoryW(w.c_str(), nullptr))
		return madefolder::made;
	if (GetLastError() != ERROR_ALREADY_EXISTS)
		return madefolder::failed;
	const DWORD a = GetFileAttributesW(w.c_str());
	return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0
		? madefolder::there : madefolder::failed;
}

void removeemptyfolder(const std::string &name)
{
	(void)RemoveDirectoryW(wide(name.c_str()).c_str());
}

std::string unusedname(const std::string &folder)
{
	for (int i = 0; i < picks; i++) {
		std::wstring leaf;
		if (!pickname(leaf, L".new"))
			return {};
		const std::string name = joinname(folder, narrowed(leaf.c_str()));
		if (!nametaken(name))
			return name;
	}
	return {};
}

childrun runself(const std::vector<std::string> &args)
{
	childrun r;
	const std::wstring image = imageof(GetCurrentProcess());
	if (image.empty())
		return r;
	std::wstring line = quoted(image);
	for (const std::string &a : args)
		line += L' ' + quoted(wide(a.c_str()));

	// One pipe for both streams keeps the child's words in their order.
	SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
	HANDLE read = nullptr, write = nullptr;
	if (!CreatePipe(&read, &write, &inherit, 0))
		return r;
	(void)SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
	const HANDLE none = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
					&inherit, OPEN_EXISTING, 0, nullptr);
	STARTUPINFOW si{};
	si.cb = sizeof si;
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = none;
	si.hStdOutput = write;
	si.hStdError = write;
	PROCESS_INFORMATION pi{};
	r.started = CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
				   nullptr, &si, &pi) != 0;
	CloseHandle(write);
	if (none != INVALID_HANDLE_VALUE)
		CloseHandle(none);
	if (r.started) {
		char buffer[4096];
		DWORD got;
		while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
			r.words.append(buffer, got);
		(void)WaitForSingleObject(pi.hProcess, INFINITE);
		DWORD status = 1;
		(void)GetExitCodeProcess(pi.hProcess, &status);
		r.status = status;
		r.stopped = status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT);
		CloseHandle(pi.hThread);
		CloseHandle(pi.hProcess);
	}
	CloseHandle(read);
	return r;
}

renamed renamenew(const std::string &from, const std::string &to)
{
	const std::wstring f = wide(from.c_str()), t = wide(to.c_str());
	if (unheld([&]() -> DWORD {
		    return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
	    }))
		return renamed::done;
	const DWORD e = GetLastError();
	return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? renamed::taken : renamed::failed;
}

void removefile(const std::string &name)
{
	(void)DeleteFileW(wide(name.c_str()).c_str());
}

void waitforline()
{
	int c;
	do
		c = std::getchar();
	while (c != EOF && c != '\n');
}

namespace {

void (*consolehook)();

BOOL WINAPI onexplorerconsole(DWORD)
{
	consolehook();
	endstopped();
}

} // namespace

void catchconsole(void (*stop)())
{
	consolehook = stop;
	(void)SetConsoleCtrlHandler(onexplorerconsole, TRUE);
}

void endstopped()
{
	TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
	ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); // not reached
}

} // namespace savlift
