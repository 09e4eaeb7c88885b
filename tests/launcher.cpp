// Starts a program as another program would, and ends with its status:
//
//   LAUNCHER PROGRAM [ARG ...]
//
// Built under two names: explorer.exe, which stands for Explorer starting
// the tool for a double-click or a drop, and launcher.exe, for any other
// program. The child gets this one's console and standard streams.
#include <windows.h>

#include <string>

namespace {

// As the command line's split reads it back.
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

int wmain(int argc, wchar_t *argv[])
{
	if (argc < 2)
		return 2;
	std::wstring line = quoted(argv[1]);
	for (int i = 2; i < argc; i++)
		line += L' ' + quoted(argv[i]);
	STARTUPINFOW si{};
	si.cb = sizeof si;
	PROCESS_INFORMATION pi{};
	if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
			    &si, &pi))
		return 126;
	(void)WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD status = 125;
	(void)GetExitCodeProcess(pi.hProcess, &status);
	return static_cast<int>(status);
}
