// What posix.hpp leaves to the WebAssembly runtime.
#include "posix.hpp"

#include <emscripten.h>
#include <fcntl.h>

// The runtime's own mask and user are not the host's: under Node, those of
// the host process; in a browser, whose files never reach a disk, the
// usual mask, and a user who may replace anything.
EM_JS(int, savlift_hostmask, (), {
	return typeof process !== 'undefined' && process.umask ? process.umask() : 0o022;
});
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

mode_t creationmask()
{
	return static_cast<mode_t>(savlift_hostmask());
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
