// The calls through which the output reaches the system at the steps that
// can fail once every byte is written: the flush and close of its stream,
// the flush of the file to the disk, putting it in place, the flush of the
// folder; and on POSIX systems the looks at its name before it is made.
// Each run makes them through this table, which holds the real calls and
// which the tool never changes, so that a test in the same process can
// make any one of them fail: faults that real parts do not give on demand
// (a disk's EIO, a refused rename, a name changed between two looks).
#pragma once

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace savlift {

struct systemcalls {
	int (*fflush)(std::FILE *);
	int (*fclose)(std::FILE *);
#if defined(_WIN32)
	BOOL(WINAPI *flushfilebuffers)(HANDLE);
	// NtSetInformationFile, for FileLinkInformation and FileRenameInformation.
	NTSTATUS(NTAPI *setinformationfile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
					    FILE_INFORMATION_CLASS);
	// GetVolumeInformationByHandleW, on the output's folder: whether its
	// volume has hard links tells how the file aside is made and put in
	// place, so that a test can take the way of a volume without them.
	BOOL(WINAPI *volumeinformation)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
					DWORD);
#else
	int (*fsync)(int);
	int (*linkat)(int, const char *, int, const char *, int);
	int (*renameat)(int, const char *, int, const char *);
	// The two looks at the output's name before anything is made: what
	// the name leads to (stat), then the file the walk of its folders
	// reached (fstatat), so that a test can change the name between them
	// or fail either. An error of the second that is no ENOENT refuses
	// the run.
	int (*stat)(const char *, struct stat *);
	int (*fstatat)(int, const char *, struct stat *, int);

	// The file aside made, finished and flushed: the random source that
	// names the run's own file, the old output's mode given back after
	// the last write, and the flush of the whole file system where the
	// folder's own cannot be had.
	int (*getentropy)(void *, std::size_t);
	int (*fchmod)(int, mode_t);
	int (*syncfs)(int);
#endif
#if defined(_WIN32)
	// The names and attributes of the output on Windows, so that a test
	// can take the way of a volume that has no drive name of its own, and
	// see what the new file is given.
	// GetFinalPathNameByHandleW, and QueryDosDeviceW to take a volume's
	// device back to a drive.
	DWORD(WINAPI *finalpathname)(HANDLE, LPWSTR, DWORD, DWORD);
	DWORD(WINAPI *querydosdevice)(LPCWSTR, LPWSTR, DWORD);
	// GetFileInformationByHandleEx and SetFileInformationByHandle, for
	// the old output's attributes and the new file's (FileBasicInfo).
	BOOL(WINAPI *getfileinformation)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
	BOOL(WINAPI *setfileinformation)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
#endif
};

extern systemcalls calls;

} // namespace savlift
