// Preloaded into a shared-linked savlift: the C library's flush or close of
// the output stream does its work, then reports EIO, as a disk that fails
// at the very end would. The C library's own write(2) and close(2) calls
// from inside stdio cannot be interposed, so the fault sits one level up.
//
//   SAVLIFT_FAULT=fflush|fclose   which call fails
//   SAVLIFT_FAULT_FILE=out.sav    the last part of the output's path
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool faulting(const char *call, std::FILE *f)
{
	const char *which = std::getenv("SAVLIFT_FAULT");
	const char *name = std::getenv("SAVLIFT_FAULT_FILE");
	if (f == nullptr || which == nullptr || name == nullptr || std::strcmp(which, call) != 0)
		return false;
	char link[64], path[PATH_MAX];
	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
	const ssize_t n = readlink(link, path, sizeof path - 1);
	if (n < 0)
		return false;
	path[n] = '\0';
	const char *base = std::strrchr(path, '/');
	return base != nullptr && std::strcmp(base + 1, name) == 0;
}

using call = int (*)(std::FILE *);

call next(const char *symbol)
{
	return reinterpret_cast<call>(dlsym(RTLD_NEXT, symbol));
}

// Does the real call's work; fails it on the output if asked to. Whether
// to fail is asked first: a closed stream has no name left.
int maybefail(const char *name, call real, std::FILE *f)
{
	const bool fail = faulting(name, f);
	const int r = real(f);
	if (!fail)
		return r;
	errno = EIO;
	return EOF;
}

} // namespace

extern "C" int fflush(std::FILE *f)
{
	static const call real = next("fflush");
	return maybefail("fflush", real, f);
}

extern "C" int fclose(std::FILE *f)
{
	static const call real = next("fclose");
	return maybefail("fclose", real, f);
}
