// The Windows side of platform.hpp.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cwchar>

#include "names.hpp"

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

bool mark(HANDLE h, bool remove)
{
	FILE_DISPOSITION_INFO d{static_cast<BOOLEAN>(remove)};
	return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

bool empty(HANDLE h)
{
	FILE_END_OF_FILE_INFO eof{};
	return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
}

// A second handle to the output, marked delete-on-close: the system
// removes the file when the process ends, however it ends, unless the mark
// was taken back. Null before armfile, and after dropfile has closed it.
// Unmarked where the output could not be opened with the right to delete.
HANDLE keep;
bool marked;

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

void writeerr(std::string_view text)
{
	const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
	DWORD mode;
	if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
		// A console shows characters, whatever its code page.
		const std::u16string w = widen(text);
		const std::wstring ws(w.begin(), w.end());
		DWORD done;
		(void)WriteConsoleW(h, ws.data(), static_cast<DWORD>(ws.size()), &done, nullptr);
		return;
	}
	(void)std::fwrite(text.data(), 1, text.size(), stderr);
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
	const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
	if (need == 0)
		return false;
	std::wstring full(need, L'\0');
	const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
	if (got == 0 || got >= need)
		return false;
	full.resize(got);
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

std::FILE *openwrite(const char *name, bool, bool &busy)
{
	// No open here waits, not even a pipe's.
	busy = false;
	const std::wstring w = wide(name);
	// Shared for deletion, and opened with the right to delete, so that the
	// file can be marked for removal through its handle. A device, a pipe,
	// a folder that does not let us delete, or another program that holds
	// the file without sharing its deletion, may refuse that right: then
	// the output is written all the same, and only emptied on a failure.
	// Opened without truncating, which a pipe or a device refuses.
	const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE | DELETE, share, nullptr, OPEN_ALWAYS,
			       FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE &&
	    (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION))
		h = CreateFileW(w.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
				FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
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

bool emptyfile(std::FILE *f)
{
	return empty(handleof(f));
}

void armfile(std::FILE *f, const char *, const fileid &)
{
	// The handle holds the file itself: its name may change, or go to
	// another file, and the removal still reaches the file this run wrote.
	HANDLE h;
	if (DuplicateHandle(GetCurrentProcess(), handleof(f), GetCurrentProcess(), &h, 0, FALSE,
			    DUPLICATE_SAME_ACCESS)) {
		keep = h;
		marked = mark(keep, true);
	}
}

bool keepfile()
{
	return !marked || mark(keep, false);
}

void dropfile() noexcept
{
	const HANDLE h = keep;
	if (h == nullptr)
		return;
	(void)empty(h);
	if (marked)
		(void)mark(h, true);
	// Where the stream is closed already this is the last handle: the file
	// goes now rather than when the process ends.
	if (InterlockedCompareExchangePointer(&keep, nullptr, h) == h)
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
	// This runs on a thread of its own. It waits while the output is
	// being opened, then stops the pass where it is (GetThreadContext
	// waits for that), so that nothing is written after the output was
	// emptied. Neither is given back: the process ends here.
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

} // namespace savlift
