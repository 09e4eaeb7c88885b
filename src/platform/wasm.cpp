// What posix.hpp leaves to the WebAssembly runtime.
#include "posix.hpp"

#include <fcntl.h>

namespace savlift {

// The runtime has no descriptor that only names a folder: it opens one for
// a plain read whatever is asked. Its O_SEARCH (the same bit as its O_PATH)
// says what is meant.
extern const int folderflags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;

// The runtime cannot link a file (EMLINK): the output is written under a
// name of the run's own, then renamed.
extern const bool unnamedfiles = false;

// No signal from outside reaches a WebAssembly program: no stack for it.
bool signalstack()
{
	return false;
}

} // namespace savlift
