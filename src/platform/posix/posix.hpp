// What the POSIX side (files.cpp, aside.cpp, signals.cpp) does differently
// under WebAssembly: one definition for POSIX systems (posix_native.cpp),
// one for the WebAssembly runtime (wasm.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace savlift {

// Whether two looks found one file.
inline bool samefile(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open flags for a folder walked through to find the output's.
extern const int folderflags;

// Whether the output may be written as a file with no name (O_TMPFILE),
// linked under its name once complete.
extern const bool unnamedfiles;

// The flags for the check that the process may write an existing output:
// by its effective user, where the runtime can tell it.
extern const int accessflags;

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

// Whether the file aside is flushed to the disk again once it has its
// name, by a descriptor of its own (the WebAssembly runtime has neither).
extern const bool flushagain;

// What a replaced output keeps: its owner, group, mode, ACL and extended
// attributes (the WebAssembly runtime gives what it can of the first
// three, and checks none). Each step fails where the file aside cannot
// keep it: the run is refused at the first two, fails at the third.
//
// Reads the attributes of the output `leaf` in `folder`, which is `old`.
bool readattributes(int folder, const char *leaf, const struct stat &old);
// Gives the new file aside, open as fd, the old output's owner and group.
bool takeowner(int fd, const struct stat &old);
// After the last write: gives the file aside the old output's mode and
// attributes, and checks that it has all of them and no others.
bool carryover(int fd, const struct stat &old);

// Flushes the whole file system that holds the file open as fd, where
// its folder cannot be flushed on its own.
bool flushsystem(int fd);

// Gives the signal handler a stack of its own; false where there is none.
bool signalstack();

} // namespace savlift
