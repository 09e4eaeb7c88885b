// A named pipe as the output, on Windows: the pipe's server must see
// exactly one connection, the tool's own writer, bringing the whole
// converted file. Telling what the name leads to must not connect to it.
//
// usage: savlift_pipeserver TOOL INPUT
// A Windows program (run under wine here); TOOL and INPUT may be given as
// POSIX paths, which wine's Z: drive reaches.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring windowspath(std::wstring p)
{
	if (!p.empty() && p[0] == L'/')
		p.insert(0, L"Z:");
	for (wchar_t &c : p)
		if (c == L'/')
			c = L'\\';
	return p;
}

int fail(const char *what)
{
	std::printf("pipeserver: %s (error %lu)\n", what, GetLastError());
	return 1;
}

// Waits for an overlapped operation on the pipe, or gives up when the tool
// has ended or the deadline has passed.
bool await(HANDLE pipe, OVERLAPPED &ov, HANDLE tool, DWORD &n)
{
	const HANDLE both[] = {ov.hEvent, tool};
	if (WaitForMultipleObjects(2, both, FALSE, 20000) != WAIT_OBJECT_0)
		return false;
	return GetOverlappedResult(pipe, &ov, &n, FALSE) != 0;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
	if (argc != 3) {
		std::printf("usage: savlift_pipeserver TOOL INPUT\n");
		return 2;
	}
	const std::wstring name = L"\\\\.\\pipe\\savlift-test-" + std::to_wstring(GetCurrentProcessId());
	// One instance: a second connection could only fail.
	const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
					     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
	if (pipe == INVALID_HANDLE_VALUE)
		return fail("cannot create the pipe");
	OVERLAPPED ov{};
	ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	const bool waiting = !ConnectNamedPipe(pipe, &ov) && GetLastError() == ERROR_IO_PENDING;

	std::wstring cmd = L"\"" + windowspath(argv[1]) + L"\" \"" + windowspath(argv[2]) + L"\" " + name;
	STARTUPINFOW si{};
	si.cb = sizeof si;
	PROCESS_INFORMATION pi{};
	if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
		return fail("cannot start the tool");

	DWORD n = 0;
	if (waiting && !await(pipe, ov, pi.hProcess, n))
		return fail("the tool never connected");

	// The first connection must be the writer: everything comes through it.
	std::vector<unsigned char> got;
	for (;;) {
		unsigned char buf[65536];
		ResetEvent(ov.hEvent);
		if (!ReadFile(pipe, buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
			break;
		if (!await(pipe, ov, pi.hProcess, n) || n == 0)
			break;
		got.insert(got.end(), buf, buf + n);
	}
	DisconnectNamedPipe(pipe);

	DWORD code = 1;
	if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0 ||
	    !GetExitCodeProcess(pi.hProcess, &code))
		return fail("the tool did not end");

	// A converted file: its size, the version 4.873 and the zero trailer.
	const unsigned char v4873[] = {0xCB, 0xA1, 0x45, 0xB6, 0xF3, 0x7D, 0x13, 0x40};
	const bool whole = got.size() == 91154 && std::equal(v4873, v4873 + 8, got.begin()) &&
			   got[91152] == 0 && got[91153] == 0;
	std::printf("pipeserver: first connection brought %zu bytes; the tool exited %lu\n",
		    got.size(), code);
	return whole && code == 0 ? 0 : 1;
}
