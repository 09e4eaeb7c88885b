#include "cli/platform.hpp"

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace savlift {

#if defined(_WIN32)

void binarystdio()
{
	(void)_setmode(_fileno(stdout), _O_BINARY);
	(void)_setmode(_fileno(stderr), _O_BINARY);
}

bool isregular(std::FILE *f)
{
	struct _stat64 st;
	return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

long long filesize(std::FILE *f)
{
	struct _stat64 st;
	return _fstat64(_fileno(f), &st) == 0 ? st.st_size : -1;
}

#else

void binarystdio()
{
}

bool isregular(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

long long filesize(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

#endif

} // namespace savlift
