// What the POSIX side (posix.cpp) does differently under WebAssembly: one
// definition for POSIX systems (posix_native.cpp), one for the WebAssembly
// runtime (wasm.cpp).
#pragma once

#include <sys/types.h>

namespace savlift {

// The open flags for a folder walked through to find the output's.
extern const int folderflags;

// Whether the output may be written as a file with no name (O_TMPFILE),
// linked under its name once complete.
extern const bool unnamedfiles;

// The flags for the check that the process may write an existing output:
// by its effective user, where the runtime can tell it.
extern const int accessflags;

// The file creation mask of the process: what a file created with mode
// 0666 would not get.
mode_t creationmask();

// The user the process acts as, for the checks of what it may replace.
uid_t effectiveuser();

// What keeps a file from being replaced or a folder from losing a name:
// the append-only and immutable attributes, of the file `name` in the
// folder `dir`, or of `dir` itself where `name` is empty. Neither where
// the system or the file system does not tell them.
struct lockbits {
	bool append = false;
	bool immutable = false;
};
lockbits lockedattributes(int dir, const char *name);

// Gives the signal handler a stack of its own; false where there is none.
bool signalstack();

} // namespace savlift
