// The calls through which the output reaches the system at the steps that
// can fail once every byte is written: the flush and close of its stream,
// the flush of the file to the disk, putting it in place, the flush of the
// folder. Each run makes them through this table, which holds the real
// calls and which the tool never changes, so that a test in the same
// process can make any one of them fail: faults that real parts do not
// give on demand (a disk's EIO, a refused rename).
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace savlift {

struct systemcalls {
	int (*fflush)(std::FILE *);
	int (*fclose)(std::FILE *);
#if defined(_WIN32)
	BOOL(WINAPI *flushfilebuffers)(HANDLE);
	// NtSetInformationFile, for FileLinkInformation and FileRenameInfo.
	LONG(NTAPI *setinformationfile)(HANDLE, void *iosb, void *info, ULONG size, int klass);
#else
	int (*fsync)(int);
	int (*linkat)(int, const char *, int, const char *, int);
	int (*renameat)(int, const char *, int, const char *);
#endif
};

extern systemcalls calls;

} // namespace savlift
