// Starts a program as another program would, and ends with its status:
//
//   LAUNCHER [HOW] PROGRAM [ARG ...]
//
// Built under three names: explorer.exe, which stands for Explorer starting
// the tool for a double-click or a drop; savlift_launcher.exe, a console
// program, for any other program; and 7zFM.exe, a program with windows of
// its own, for a file manager other than Explorer. The child's command line
// is this one's without the launcher's own words. HOW is one of:
//
//   (none)           the child gets this one's console and standard streams
//   --new-console    a console made for the child, with a window
//   --no-window      a console made for the child, with none
//   --pipe-input     a pipe as the child's input, kept open until it ends
//   --screen FILE    as (none); then what this one's console shows goes
//                    into FILE
//
// With a console made for the child, this one reads it as a player would
// see it: once the child shows "Press Enter to close this window." it reads
// the console's title and types Enter; once the child has ended it writes
// that title on a line (empty if the child never waited), then each line
// that the console shows, on its own output.
#include <windows.h>

#include <cstddef>
#include <string>

namespace {

constexpr wchar_t closing[] = L"Press Enter to close this window.";

// What the console shows: each row without the blanks after it, and no
// empty rows at the end.
std::wstring screen(HANDLE out)
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!GetConsoleScreenBufferInfo(out, &info))
		return L"(no screen)\n";
	std::wstring all, row(static_cast<std::size_t>(info.dwSize.X), L' ');
	std::size_t used = 0;
	for (SHORT y = 0; y < info.dwSize.Y; y++) {
		DWORD got = 0;
		if (!ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()),
						 COORD{0, y}, &got))
			break;
		std::wstring line = row.substr(0, got);
		line.erase(line.find_last_not_of(L' ') + 1);
		all += line + L'\n';
		if (!line.empty())
			used = all.size();
	}
	return all.substr(0, used);
}

// Writes the text as UTF-8.
void put(HANDLE to, const std::wstring &text)
{
	const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
					  nullptr, 0, nullptr, nullptr);
	std::string bytes(static_cast<std::size_t>(n), '\0');
	(void)WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
				  bytes.data(), n, nullptr, nullptr);
	DWORD done;
	(void)WriteFile(to, bytes.data(), static_cast<DWORD>(n), &done, nullptr);
}

void enter(HANDLE in)
{
	INPUT_RECORD keys[2] = {};
	for (int i = 0; i < 2; i++) {
		keys[i].EventType = KEY_EVENT;
		keys[i].Event.KeyEvent.bKeyDown = i == 0;
		keys[i].Event.KeyEvent.wRepeatCount = 1;
		keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
		keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
	}
	DWORD done;
	(void)WriteConsoleInputW(in, keys, 2, &done);
}

// The next word of a command line, and what follows it.
wchar_t *skipword(wchar_t *rest, std::wstring *word = nullptr)
{
	wchar_t *from = rest;
	if (*rest == L'"') {
		from = ++rest;
		while (*rest != L'\0' && *rest != L'"')
			rest++;
		if (word != nullptr)
			*word = std::wstring(from, rest);
		if (*rest == L'"')
			rest++;
	} else {
		while (*rest != L'\0' && *rest != L' ' && *rest != L'\t')
			rest++;
		if (word != nullptr)
			*word = std::wstring(from, rest);
	}
	while (*rest == L' ' || *rest == L'\t')
		rest++;
	return rest;
}

} // namespace

int wmain()
{
	wchar_t *rest = skipword(GetCommandLineW());
	std::wstring how, screenfile;
	if (rest[0] == L'-' && rest[1] == L'-') {
		rest = skipword(rest, &how);
		if (how == L"--screen")
			rest = skipword(rest, &screenfile);
	}
	if (*rest == L'\0')
		return 2;
	const bool ownconsole = how == L"--new-console";
	STARTUPINFOW si{};
	si.cb = sizeof si;
	DWORD flags = 0;
	if (how == L"--no-window")
		flags = CREATE_NO_WINDOW;
	HANDLE feed = nullptr;
	if (how == L"--pipe-input") {
		SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
		HANDLE read;
		if (!CreatePipe(&read, &feed, &inherit, 0))
			return 124;
		(void)SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
		si.dwFlags = STARTF_USESTDHANDLES;
		si.hStdInput = read;
		si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
		si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	}
	// Its own output and error, before a console of its own takes their
	// place.
	const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
	HANDLE in = nullptr, out = nullptr;
	if (how == L"--new-console") {
		// A console of its own, with a window, for the child alone: made
		// here and left before the child starts, held through handles
		// that keep it after the child ends. Attached to a console made
		// for the child, this process would not leave it alone there.
		if (!AllocConsole())
			return 123;
		in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
				 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
		out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
				  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	}
	PROCESS_INFORMATION pi{};
	if (!CreateProcessW(nullptr, rest, nullptr, nullptr, TRUE, flags | CREATE_SUSPENDED, nullptr,
			    nullptr, &si, &pi))
		return 126;
	if (how == L"--new-console")
		(void)FreeConsole();
	(void)ResumeThread(pi.hThread);
	std::wstring title;
	if (ownconsole) {
		bool typed = false;
		while (WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT)
			if (!typed && screen(out).find(closing) != std::wstring::npos) {
				// The title, read on the console while the child waits
				// there, past its start.
				if (AttachConsole(pi.dwProcessId)) {
					title.resize(1024);
					title.resize(GetConsoleTitleW(title.data(),
								      static_cast<DWORD>(title.size())));
					(void)FreeConsole();
				}
				enter(in);
				typed = true;
			}
	}
	(void)WaitForSingleObject(pi.hProcess, INFINITE);
	if (feed != nullptr)
		CloseHandle(feed);
	if (ownconsole)
		put(output, title + L'\n' + screen(out));
	if (!screenfile.empty()) {
		const HANDLE f = CreateFileW(screenfile.c_str(), GENERIC_WRITE, 0, nullptr,
					     CREATE_ALWAYS, 0, nullptr);
		put(f, screen(GetStdHandle(STD_OUTPUT_HANDLE)));
		CloseHandle(f);
	}
	DWORD status = 125;
	(void)GetExitCodeProcess(pi.hProcess, &status);
	return static_cast<int>(status);
}
