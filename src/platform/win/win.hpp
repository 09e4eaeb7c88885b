// What the Windows files share, and nothing else: names between the
// tool's UTF-8 and the system's UTF-16, what an open file is, the standard
// streams, and the steps that both the file aside and Explorer's side take.
// Private to win/; what each of them gives the rest of the tool is in
// platform.hpp and shell.hpp.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace savlift {

// A name as the system's wide calls take it (the names unit's widen).
std::wstring wide(const char *name);
// A name that the system gives, as the rest of the tool holds it.
std::string narrowed(const wchar_t *w);

// The kind and identity of the file open as h.
fileinfo infoofhandle(HANDLE h);

// Whether c separates the parts of a name.
bool separator(wchar_t c);
// Whether the part of w at `at`, up to a separator or its end, is `part`
// in any letter case.
bool named(const std::wstring &w, std::size_t at, const wchar_t *part);

// A name that opening may connect to something: one in the device
// namespace (\\.\pipe\x, \\?\COM1) rather than a path on a drive or a share
// (\\?\C:\x, \\?\UNC\host\x), or a pipe on another machine (\\host\pipe\x). A
// pipe's server would take the open for its client's connection.
bool devicename(const std::wstring &w);

// The full name that Windows makes of a name; empty if it makes none.
std::wstring fullpath(const std::wstring &w);

// Whether Windows turns the name into a device that it does not name as
// such: nul.sav and saves\lpt1.txt become \\.\nul and \\.\lpt1, while
// NUL is the null device by its own name. Told as Windows tells it (its
// versions differ on which names are devices), and without opening it,
// which a serial port would notice.
bool disguiseddevice(const std::wstring &w);

// Writes text to the standard stream `which`, open as f: bytes to a file
// or pipe, characters to a console.
void writestd(DWORD which, std::FILE *f, std::string_view text);

// A stream that writes through the handle h, which it takes.
std::FILE *streamof(HANDLE h);

// Every sharing, so that an open here keeps no one else out.
constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens what the name leads to, with the access and flags given; creates
// nothing.
HANDLE openexisting(const std::wstring &w, DWORD access, DWORD flags);

// The name of the file open as h, as the system names it, with the
// volume told as `volume` asks.
std::wstring systemname(HANDLE h, DWORD volume);

// A full name split into its folder and its last part; false if it has no
// last part that can name a file.
bool split(const std::wstring &full, std::wstring &folder, std::wstring &leaf);
// The full name of `leaf` in `folder`.
std::wstring join(const std::wstring &folder, const std::wstring &leaf);

// The run's own names beside the output: ".savlift-XXXXXXXX.tmp", the X's
// from the system's random source, so that no other run takes the same.
bool pickname(std::wstring &name, const wchar_t *ending = L".tmp");

// How often a name of our own may turn out to be taken before we give up.
constexpr int picks = 100;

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

} // namespace savlift
