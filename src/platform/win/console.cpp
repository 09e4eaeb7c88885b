// The Windows side of platform.hpp for console events (Ctrl-C, Ctrl-Break,
// the console closing, logoff, shutdown), and for holding them back while
// the file aside is created or put in place; the file is aside.cpp's. The
// signals of a failed write are POSIX's only.
#include "platform/platform.hpp"

#include <windows.h>

namespace savlift {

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

void ignorewritesignals()
{
	// Nothing to ignore: a write past a limit or into a closed pipe fails
	// by itself.
}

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
