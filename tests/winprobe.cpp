// What the end-to-end cases need to see or do as a Windows program does,
// run under wine beside the tool:
//
//   savlift_winprobe attributes FILE  prints FILE's attributes, in hex
//   savlift_winprobe hide FILE        adds the hidden attribute to FILE's
//   savlift_winprobe short FILE       prints the last part of FILE's short name
//   savlift_winprobe hold FILE        opens FILE for reading, sharing reading
//                                     and writing but not its removal (as a
//                                     virus scanner may), prints "held", and
//                                     keeps it open until its stdin ends
//
// Exits 0 when done, 1 with a line on what failed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int fail(const char *what)
{
	std::printf("winprobe: %s (error %lu)\n", what, GetLastError());
	return 1;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
	// Lines as they are, with no carriage return.
	(void)_setmode(_fileno(stdout), _O_BINARY);
	if (argc != 3) {
		std::printf("usage: savlift_winprobe attributes|hide|short|hold FILE\n");
		return 2;
	}
	const std::wstring what = argv[1];
	const wchar_t *file = argv[2];

	if (what == L"attributes") {
		const DWORD a = GetFileAttributesW(file);
		if (a == INVALID_FILE_ATTRIBUTES)
			return fail("no attributes");
		std::printf("%lx\n", a);
		return 0;
	}
	if (what == L"hide") {
		const DWORD a = GetFileAttributesW(file);
		if (a == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(file, a | FILE_ATTRIBUTE_HIDDEN))
			return fail("cannot hide it");
		return 0;
	}
	if (what == L"short") {
		wchar_t name[MAX_PATH];
		const DWORD n = GetShortPathNameW(file, name, MAX_PATH);
		if (n == 0 || n >= MAX_PATH)
			return fail("no short name");
		const wchar_t *last = name;
		for (const wchar_t *p = name; *p != L'\0'; p++)
			if (*p == L'\\' || *p == L'/')
				last = p + 1;
		// Short names are ASCII.
		for (const wchar_t *p = last; *p != L'\0'; p++)
			std::putchar(*p < 0x80 ? static_cast<char>(*p) : '?');
		std::putchar('\n');
		return 0;
	}
	if (what == L"hold") {
		const HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
					     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h == INVALID_HANDLE_VALUE)
			return fail("cannot open it");
		std::printf("held\n");
		std::fflush(stdout);
		char c;
		DWORD n;
		while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n != 0) {
		}
		CloseHandle(h);
		return 0;
	}
	std::printf("winprobe: no such action\n");
	return 2;
}
