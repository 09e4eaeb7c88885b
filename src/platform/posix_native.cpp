// What posix.hpp leaves to a POSIX system itself.
#include "posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace savlift {

// Folders are held by descriptors that only name them, where the system
// has those: no permission on the folder is needed to hold it.
#if defined(O_PATH)
extern const int folderflags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
extern const int folderflags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
extern const int folderflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where the system has them; a file system without them is found out at
// the attempt.
extern const bool unnamedfiles = true;

extern const int accessflags = AT_EACCESS;

mode_t creationmask()
{
	// Read by setting it: given back at once, before anything is created.
	const mode_t mask = umask(0);
	(void)umask(mask);
	return mask;
}

uid_t effectiveuser()
{
	return geteuid();
}

lockbits lockedattributes(int dir, const char *name)
{
	lockbits bits;
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
	// statx opens nothing: no lease is broken by the look.
	struct statx sx;
	const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
	if (statx(dir, name, flags, STATX_TYPE, &sx) == 0) {
		const auto known = sx.stx_attributes_mask & sx.stx_attributes;
		bits.append = (known & STATX_ATTR_APPEND) != 0;
		bits.immutable = (known & STATX_ATTR_IMMUTABLE) != 0;
	}
#else
	(void)dir;
	(void)name;
#endif
	return bits;
}

namespace {

// A crash may be a stack overflow: the handler runs on a stack of its own.
alignas(16) unsigned char altstack[64 * 1024];

} // namespace

bool signalstack()
{
	stack_t ss = {};
	ss.ss_sp = altstack;
	ss.ss_size = sizeof altstack;
	return sigaltstack(&ss, nullptr) == 0;
}

} // namespace savlift
