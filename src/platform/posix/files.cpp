// The POSIX side of platform.hpp for files where they stand: the standard
// streams, what a file is, and opening one to read or write. The file
// aside is aside.cpp's, the signals are signals.cpp's.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace savlift {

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

} // namespace

std::vector<std::string> arguments(int argc, char *argv[])
{
	return {argv, argv + argc};
}

void setupstdio()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number, so this one. Without a null device to
		// stand in, no file may be opened: the status alone tells.
		if (open("/dev/null", O_RDWR) != fd)
			_exit(1);
	}
}

void writeerr(std::string_view text)
{
	(void)std::fwrite(text.data(), 1, text.size(), stderr);
}

bool refusedname(const char *)
{
	return false;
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

std::FILE *openwrite(const char *name, bool wait, bool &busy)
{
	busy = false;
	// Without O_NONBLOCK, opening a FIFO waits for its reader, and opening
	// a file under a lease waits for the lease to be given up; with it,
	// both fail at once.
	const int fd = open(name, O_WRONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
	if (fd < 0) {
		busy = !wait && (errno == ENXIO || errno == EWOULDBLOCK || errno == EAGAIN);
		return nullptr;
	}
	const int flags = fcntl(fd, F_GETFL);
	std::FILE *f = nullptr;
	if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
		f = fdopen(fd, "wb");
	if (f == nullptr)
		(void)close(fd);
	return f;
}

bool emptyfile(std::FILE *f)
{
	// A file with a name is only ever replaced, never written where it
	// stands.
	struct stat st;
	return fstat(fileno(f), &st) == 0 && st.st_nlink == 0 && ftruncate(fileno(f), 0) == 0;
}

} // namespace savlift
