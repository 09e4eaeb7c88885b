// What Explorer's side needs of Windows (shell.hpp): who started the
// process, the console's window, the folder 4.873 and its names, and the
// command line run again as a child. The output's own steps are not here.
#include "platform/shell.hpp"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

#include "names.hpp"
#include "win.hpp"

namespace savlift {

void writeout(std::string_view text)
{
	writestd(STD_OUTPUT_HANDLE, stdout, text);
	(void)std::fflush(stdout);
}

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

// The image of the parent, found by its number, if it started before this
// process (an ended parent's number may have gone to a newer process);
// empty otherwise.
std::wstring parentimage()
{
	const DWORD parent = parentid();
	if (parent == 0)
		return {};
	const HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
	if (p == nullptr)
		return {};
	const std::wstring image = imageof(p);
	FILETIME theirs, ours;
	const bool before = startedat(p, theirs) && startedat(GetCurrentProcess(), ours) &&
			    CompareFileTime(&theirs, &ours) < 0;
	CloseHandle(p);
	return before ? image : std::wstring();
}

// Whether the program file is one with windows of its own: the subsystem
// in its PE optional header (68 bytes in) is the Windows GUI's.
bool windowed(const std::wstring &image)
{
	const HANDLE h = CreateFileW(image.c_str(), GENERIC_READ, shareall, nullptr, OPEN_EXISTING,
				     0, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	const auto readat = [&](std::uint32_t at, unsigned char *into, DWORD n) {
		LARGE_INTEGER to{};
		to.QuadPart = at;
		DWORD got = 0;
		return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0 &&
		       ReadFile(h, into, n, &got, nullptr) != 0 && got == n;
	};
	unsigned char dos[64], pe[4 + 20 + 70];
	bool gui = false;
	if (readat(0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
		const std::uint32_t at = std::uint32_t{dos[0x3C]} | std::uint32_t{dos[0x3D]} << 8 |
					 std::uint32_t{dos[0x3E]} << 16 | std::uint32_t{dos[0x3F]} << 24;
		constexpr std::size_t subsystem = 4 + 20 + 68;
		gui = readat(at, pe, sizeof pe) && pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 &&
		      pe[3] == 0 &&
		      (pe[subsystem] | pe[subsystem + 1] << 8) == IMAGE_SUBSYSTEM_WINDOWS_GUI;
	}
	CloseHandle(h);
	return gui;
}

// Whether the name is the full name of something there, as a drop or a
// file manager gives it: on a drive or a share, with nothing for Windows
// to resolve (no relative part, no other separator).
bool fullexisting(const std::string &name)
{
	const std::wstring w = wide(name.c_str());
	const nameroot r = rootof(std::u16string(w.begin(), w.end()));
	const bool ondrive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\' &&
			     ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z'));
	if (r.device || (!ondrive && !w.starts_with(L"\\\\")) || w.starts_with(L"\\\\?\\") ||
	    w.starts_with(L"\\\\.\\"))
		return false;
	// A name that Windows makes a device is a dropped file all the same:
	// the player's window tells what it is.
	if (disguiseddevice(w))
		return true;
	return fullpath(w) == w && nametaken(name);
}

} // namespace

bool fromexplorer()
{
	const std::wstring image = parentimage();
	const std::size_t cut = image.find_last_of(L"\\/");
	if (image.empty() || !named(image, cut == std::wstring::npos ? 0 : cut + 1, L"explorer.exe"))
		return false;
	// This program renamed explorer.exe would take its own child for a
	// drop, and that child its own, without end. Both names are told by
	// the same call, so that one file is spelt alike.
	const std::wstring self = imageof(GetCurrentProcess());
	return !self.empty() && !(image.size() == self.size() && named(image, 0, self.c_str()));
}

startfacts startof(const std::vector<std::string> &args)
{
	startfacts f;
	f.explorer = fromexplorer();
	DWORD list[2];
	f.alone = GetConsoleProcessList(list, 2) == 1;
	f.onconsole = true;
	for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
		const HANDLE h = GetStdHandle(which);
		DWORD mode;
		f.onconsole = f.onconsole && h != nullptr && h != INVALID_HANDLE_VALUE &&
			      GetConsoleMode(h, &mode) != 0;
	}
	STARTUPINFOW si{};
	si.cb = sizeof si;
	GetStartupInfoW(&si);
	f.shown = GetConsoleWindow() != nullptr &&
		  ((si.dwFlags & STARTF_USESHOWWINDOW) == 0 || si.wShowWindow != SW_HIDE);
	const std::wstring parent = parentimage();
	f.guiparent = !parent.empty() && windowed(parent);
	f.fullpaths = std::all_of(args.begin() + (args.empty() ? 0 : 1), args.end(), fullexisting);
	return f;
}

std::size_t linewidth()
{
	CONSOLE_SCREEN_BUFFER_INFO info;
	if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) || info.dwSize.X < 2)
		return 0;
	return static_cast<std::size_t>(info.dwSize.X) - 1;
}

void settitle(const std::string &title)
{
	(void)SetConsoleTitleW(wide(title.c_str()).c_str());
}

bool devicefile(const std::string &name)
{
	return disguiseddevice(wide(name.c_str()));
}

std::string ownleaf(const std::string &name)
{
	const HANDLE h = openexisting(wide(name.c_str()), 0, FILE_FLAG_BACKUP_SEMANTICS);
	if (h == INVALID_HANDLE_VALUE)
		return {};
	// Only its last part is wanted: any naming of the volume will do.
	std::wstring path = systemname(h, VOLUME_NAME_DOS);
	if (path.empty())
		path = systemname(h, VOLUME_NAME_NT);
	CloseHandle(h);
	const std::size_t cut = path.find_last_of(L"\\/");
	return cut == std::wstring::npos || cut + 1 == path.size()
		? std::string() : narrowed(path.c_str() + cut + 1);
}

namespace {

HANDLE heldfolder = nullptr;

HANDLE conversions();

} // namespace

bool holdfolder(const std::string &name, bool made)
{
	releasefolder();
	// The job first, so that it comes before the folder among this
	// process's handles: a window ended by force closes the job, which
	// ends the conversion and takes its file aside, and only then the
	// folder, which then goes empty.
	(void)conversions();
	const std::wstring w = wide(name.c_str());
	constexpr DWORD nodelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
	// Without delete sharing, nobody can remove the folder while it is
	// held, while another window can hold it too. The folder this window
	// made goes as it is closed if it is empty then, however the window
	// ends; another window holds it sharing that.
	HANDLE h = made ? CreateFileW(w.c_str(), DELETE | FILE_LIST_DIRECTORY, nodelete, nullptr,
				      OPEN_EXISTING,
				      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
			: CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, nodelete, nullptr, OPEN_EXISTING,
				      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
		h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, shareall, nullptr, OPEN_EXISTING,
				FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	heldfolder = h;
	return true;
}

void releasefolder()
{
	if (heldfolder != nullptr)
		CloseHandle(heldfolder);
	heldfolder = nullptr;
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

namespace {

// The job of this run's conversions, which ends them when its last handle,
// this process's, closes.
HANDLE conversions()
{
	static const HANDLE job = [] {
		const HANDLE j = CreateJobObjectW(nullptr, nullptr);
		if (j != nullptr) {
			JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
			limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
			(void)SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits,
						      sizeof limits);
		}
		return j;
	}();
	return job;
}

} // namespace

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
	r.started = CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, TRUE,
				   CREATE_SUSPENDED, nullptr, nullptr, &si, &pi) != 0;
	if (r.started) {
		// In the job before it runs at all: a window ended by force
		// closes the job, which ends the conversion too, and its file
		// aside goes by its own mark.
		(void)AssignProcessToJobObject(conversions(), pi.hProcess);
		(void)ResumeThread(pi.hThread);
	}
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

renamed placenew(const std::string &from, const std::string &to)
{
	// Opened to go as it is closed: the run's own name goes with this
	// handle, however the process ends, and the save's name stays.
	const HANDLE h = CreateFileW(wide(from.c_str()).c_str(), DELETE, shareall, nullptr,
				     OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return renamed::failed;
	const std::wstring t = wide(to.c_str());
	const std::wstring nt = t.starts_with(L"\\\\") ? L"\\??\\UNC\\" + t.substr(2) : L"\\??\\" + t;
	const std::unique_ptr<placeinfo> info(new placeinfo{});
	renamed r = renamed::failed;
	if (nt.size() <= std::size(info->FileName)) {
		info->ReplaceIfExists = FALSE;
		info->RootDirectory = nullptr;
		info->FileNameLength = static_cast<ULONG>(nt.size() * sizeof(WCHAR));
		std::copy(nt.begin(), nt.end(), info->FileName);
		const ULONG size =
			static_cast<ULONG>(offsetof(placeinfo, FileName) + info->FileNameLength);
		if (unheld([&]() -> DWORD {
			    IO_STATUS_BLOCK io{};
			    const NTSTATUS s = NtSetInformationFile(h, &io, info.get(), size,
								    FileLinkInformation);
			    return s >= 0 ? 0 : RtlNtStatusToDosError(s);
		    }))
			r = renamed::done;
		else if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS)
			r = renamed::taken;
	}
	CloseHandle(h);
	return r;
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
