// Starts a program as another program would, and ends with its status:
//
//   LAUNCHER PROGRAM [ARG ...]
//
// Built under two names: explorer.exe, which stands for Explorer starting
// the tool for a double-click or a drop, and savlift_launcher.exe, for any
// other program. The child gets this one's console and standard streams, and
// its command line is this one's without the launcher's own name.
#include <windows.h>

int wmain()
{
	wchar_t *rest = GetCommandLineW();
	// The first word, quoted or not, is this program's name.
	if (*rest == L'"') {
		do
			rest++;
		while (*rest != L'\0' && *rest != L'"');
		if (*rest == L'"')
			rest++;
	} else {
		while (*rest != L'\0' && *rest != L' ' && *rest != L'\t')
			rest++;
	}
	while (*rest == L' ' || *rest == L'\t')
		rest++;
	if (*rest == L'\0')
		return 2;
	STARTUPINFOW si{};
	si.cb = sizeof si;
	PROCESS_INFORMATION pi{};
	if (!CreateProcessW(nullptr, rest, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
		return 126;
	(void)WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD status = 125;
	(void)GetExitCodeProcess(pi.hProcess, &status);
	return static_cast<int>(status);
}
