// What posix.hpp leaves to the WebAssembly runtime.
#include "posix.hpp"

#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The runtime's own user is not the host's: under Node, that of the host
// process; in a browser, whose files never reach a disk, a user who may
// replace anything.
EM_JS(int, savlift_hostuser, (), {
	return typeof process !== 'undefined' && process.geteuid ? process.geteuid() : 0;
});

namespace savlift {

// The runtime has no descriptor that only names a folder: it opens one for
// a plain read whatever is asked. Its O_SEARCH (the same bit as its O_PATH)
// says what is meant.
extern const int folderflags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;

// The runtime cannot link a file (EMLINK): the output is written under a
// name of the run's own, then renamed.
extern const bool unnamedfiles = false;

// The runtime checks by the host process's user and takes no flags.
extern const int accessflags = 0;

// The runtime can neither dup a descriptor nor flush a file to the disk.
extern const bool flushagain = false;

// The runtime has no extended attributes, and the host's owners are not
// its own: the owner check stays the one by the host's user
// (effectiveuser), and the owner, group and mode are given as far as the
// runtime takes them, unchecked.
bool readattributes(int, const char *, const struct stat &)
{
	return true;
}

bool takeowner(int, const struct stat &)
{
	return true;
}

bool carryover(int fd, const struct stat &old)
{
	[[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
	[[maybe_unused]] const int moded = fchmod(fd, old.st_mode & 07777);
	return true;
}

// Nor a flush of a whole file system.
bool flushsystem(int)
{
	return true;
}

uid_t effectiveuser()
{
	return static_cast<uid_t>(savlift_hostuser());
}

// The runtime tells no file attributes.
lockbits lockedattributes(int, const char *)
{
	return {};
}

// No signal from outside reaches a WebAssembly program: no stack for it.
bool signalstack()
{
	return false;
}

} // namespace savlift
