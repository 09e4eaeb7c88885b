// The Windows side of platform.hpp for names and files: the command line,
// the standard streams, what a name or an open file is, and the direct
// open. The file aside is aside.cpp's, console events console.cpp's.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cwchar>

#include "names.hpp"
#include "platform/calls.hpp"
#include "win.hpp"

namespace savlift {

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

namespace {

HANDLE handleof(std::FILE *f)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

} // namespace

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

bool devicename(const std::wstring &w)
{
	const nameroot r = rootof(std::u16string(w.begin(), w.end()));
	return r.device || (r.share != std::u16string_view::npos && named(w, r.share, L"pipe"));
}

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

void writeerr(std::string_view text)
{
	writestd(STD_ERROR_HANDLE, stderr, text);
}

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

HANDLE openexisting(const std::wstring &w, DWORD access, DWORD flags)
{
	return CreateFileW(w.c_str(), access, shareall, nullptr, OPEN_EXISTING, flags, nullptr);
}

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

} // namespace savlift
