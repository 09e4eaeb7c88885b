#include "cli/platform.hpp"

#include <sys/stat.h>

#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace savlift {

std::string narrow(std::u16string_view w)
{
	std::string s;
	s.reserve(w.size());
	for (std::size_t i = 0; i < w.size(); i++) {
		char32_t c = w[i];
		if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() &&
		    w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
			c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
		if (c < 0x80) {
			s += static_cast<char>(c);
		} else if (c < 0x800) {
			s += static_cast<char>(0xC0 | c >> 6);
			s += static_cast<char>(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			// An unpaired surrogate takes this form too, so it survives.
			s += static_cast<char>(0xE0 | c >> 12);
			s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
			s += static_cast<char>(0x80 | (c & 0x3F));
		} else {
			s += static_cast<char>(0xF0 | c >> 18);
			s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
			s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
			s += static_cast<char>(0x80 | (c & 0x3F));
		}
	}
	return s;
}

std::u16string widen(std::string_view s)
{
	std::u16string w;
	w.reserve(s.size());
	std::size_t i = 0;
	while (i < s.size()) {
		const auto b = static_cast<unsigned char>(s[i]);
		const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4
			: b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
		char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
		bool ok = len > 0 && i + len <= s.size();
		for (std::size_t k = 1; ok && k < len; k++) {
			const auto t = static_cast<unsigned char>(s[i + k]);
			ok = (t & 0xC0) == 0x80;
			c = c << 6 | (t & 0x3F);
		}
		// Overlong and out-of-range forms are not names this side wrote.
		ok = ok && !(len == 3 && c < 0x800) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF));
		if (!ok) {
			w += u'\uFFFD';
			i++;
			continue;
		}
		if (c >= 0x10000) {
			w += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
			w += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
		} else {
			w += static_cast<char16_t>(c);
		}
		i += len;
	}
	return w;
}

#if defined(_WIN32)

namespace {

std::wstring wide(const char *name)
{
	const std::u16string w = widen(name);
	return std::wstring(w.begin(), w.end());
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

bool (*stophook)() noexcept;
SRWLOCK opening = SRWLOCK_INIT;

BOOL WINAPI onconsole(DWORD event)
{
	if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
		return FALSE;
	// This runs on a thread of its own while the pass goes on; it waits
	// while the output is being opened. The lock is not given back: the
	// process ends here.
	AcquireSRWLockExclusive(&opening);
	if (!stophook())
		awaitend();
	TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
	return TRUE;
}

} // namespace

void binarystdio()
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

fileinfo infoof(std::FILE *f)
{
	return infoofhandle(handleof(f));
}

fileinfo infoof(const char *name)
{
	// No access asked for: only to tell what the name leads to.
	const HANDLE h = CreateFileW(wide(name).c_str(), 0,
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

std::FILE *openwrite(const char *name)
{
	// Shared for deletion, so that a failure or Ctrl-C can remove the
	// file while it is still open.
	const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE,
				     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
				     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

removal removaltarget(const char *name, const fileid &opened)
{
	return {wide(name), opened};
}

void removefile(const removal &r) noexcept
{
	(void)DeleteFileW(r.path.c_str());
}

void catchsignals(bool (*stop)() noexcept)
{
	stophook = stop;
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

void awaitend()
{
	for (;;)
		Sleep(INFINITE);
}

#else

namespace {

fileinfo infoofstat(const struct stat &st)
{
	fileinfo fi;
	fi.kind = S_ISREG(st.st_mode) ? filekind::regular
		: S_ISDIR(st.st_mode) ? filekind::directory
		: S_ISCHR(st.st_mode) ? filekind::chardev
		: filekind::other;
	fi.id = {true, static_cast<std::uint64_t>(st.st_dev),
		 static_cast<std::uint64_t>(st.st_ino)};
	return fi;
}

const int stopsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

sigset_t stopset()
{
	sigset_t set;
	(void)sigemptyset(&set);
	for (int sig : stopsignals)
		(void)sigaddset(&set, sig);
	return set;
}

bool (*stophook)() noexcept;

extern "C" void onsignal(int sig)
{
	if (!stophook())
		return; // the failure path is removing the output and will exit
	// Die by the same signal, so that the caller sees what happened. It
	// is blocked while this runs and strikes as the handler returns.
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

} // namespace

void binarystdio()
{
}

void writeerr(std::string_view text)
{
	(void)std::fwrite(text.data(), 1, text.size(), stderr);
}

fileinfo infoof(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 ? infoofstat(st) : fileinfo{};
}

fileinfo infoof(const char *name)
{
	struct stat st;
	return stat(name, &st) == 0 ? infoofstat(st) : fileinfo{};
}

long long filesize(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::FILE *openread(const char *name)
{
	return std::fopen(name, "rb");
}

std::FILE *openwrite(const char *name)
{
	return std::fopen(name, "wb");
}

removal removaltarget(const char *name, const fileid &opened)
{
	// Through a symbolic link the open reached another file: that one,
	// not the link, is what this run wrote.
	char *real = realpath(name, nullptr);
	removal r{real != nullptr ? real : name, opened};
	std::free(real);
	return r;
}

void removefile(const removal &r) noexcept
{
	// lstat and unlink are async-signal-safe. A name that now leads to
	// another file (or is a link) is not ours.
	struct stat st;
	if (lstat(r.path.c_str(), &st) == 0 && infoofstat(st).id == r.id)
		(void)unlink(r.path.c_str());
}

void catchsignals(bool (*stop)() noexcept)
{
	// A write past the size limit, or into a pipe nobody reads, fails
	// with EFBIG or EPIPE and takes the failure path.
	(void)signal(SIGXFSZ, SIG_IGN);
	(void)signal(SIGPIPE, SIG_IGN);

	stophook = stop;
	struct sigaction sa = {};
	sa.sa_handler = onsignal;
	sa.sa_flags = SA_RESTART;
	sa.sa_mask = stopset(); // one at a time
	for (int sig : stopsignals) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			(void)sigaction(sig, &sa, nullptr);
	}
}

namespace {
// The mask the caller gave us: a signal it had blocked stays blocked.
sigset_t heldfrom;
} // namespace

void holdsignals()
{
	const sigset_t set = stopset();
	(void)sigprocmask(SIG_BLOCK, &set, &heldfrom);
}

void releasesignals()
{
	(void)sigprocmask(SIG_SETMASK, &heldfrom, nullptr);
}

void awaitend()
{
	for (;;)
		(void)pause();
}

#endif

} // namespace savlift
