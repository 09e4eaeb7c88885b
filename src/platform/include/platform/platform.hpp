// What differs between systems, and nothing else: one implementation for
// POSIX systems (posix/, with posix_native.cpp, or wasm.cpp for what
// WebAssembly does differently) and one for Windows (win/), each a file
// per concern. What only Explorer's side needs of Windows is in shell.hpp.
// Names are bytes: as given on POSIX, UTF-8 (WTF-8 for unpaired
// surrogates) on Windows, where they become UTF-16 only at the system's
// interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace savlift {

// The command line, every name in it whole: on Windows from the wide
// command line, which holds what the ANSI code page cannot spell.
std::vector<std::string> arguments(int argc, char *argv[]);

// First thing in a run. A standard stream that was closed at start gets
// the null device, so that no file the tool opens takes its number and
// with it its place (a report written into the output, say). Where the C
// library has a text mode, stdout and stderr are put in binary mode so
// that reports reach the stream byte for byte.
void setupstdio();

// Writes text to the error stream: bytes to a file or pipe, characters to
// a console.
void writeerr(std::string_view text);

// A file's identity: equal for two names or streams of one file. Unknown
// (never equal to anything) where the system cannot tell it.
struct fileid {
	bool known = false;
	std::uint64_t dev = 0, ino = 0; // device and inode; volume and 64-bit index
	// On Windows, where the file system gives it, also the volume and the
	// 128-bit file id, which is unique where the 64-bit index is not
	// (ReFS): two files that both have it are compared by it.
	bool wide = false;
	std::uint64_t widedev = 0, widelow = 0, widehigh = 0;

	bool operator==(const fileid &o) const
	{
		if (!known || !o.known)
			return false;
		if (wide && o.wide)
			return widedev == o.widedev && widelow == o.widelow && widehigh == o.widehigh;
		return dev == o.dev && ino == o.ino;
	}
};

// Whether a name cannot be an output at all, told before anything is
// opened. On Windows: one with a stream part (a colon after its root),
// whose open would add a stream to the file it names, the input perhaps;
// and one that Windows turns into a device under another name than the
// device's own (nul.sav, saves\lpt1.txt), which would take the save to a
// serial port, say, or nowhere.
bool refusedname(const char *name);

enum class filekind { none, regular, directory, chardev, other };

struct fileinfo {
	filekind kind = filekind::none; // none: no such file, or unreadable
	fileid id;
};

fileinfo infoof(std::FILE *f);
// What a name leads to (through links), told without opening what would
// notice being opened: unknown for a pipe of that kind.
fileinfo infoof(const char *name);

// The size of the open file, or -1 if it cannot be told.
long long filesize(std::FILE *f);

// Opens a file in binary mode for reading. Null on failure.
std::FILE *openread(const char *name);

// For what is written where it is (outputway::direct): opens what is
// there already in binary mode for writing, neither created nor emptied,
// so that what it leads to can still be refused. Unless `wait`, an open
// that would wait (a FIFO that no reader has opened yet) gives null with
// `busy` set.
std::FILE *openwrite(const char *name, bool wait, bool &busy);

// Truncates the regular file open as f to nothing, where it is written
// where it is: one that no folder holds any more (a deleted file behind
// /proc/self/fd/N). False, with nothing changed, for a file that has a
// name (which is only ever replaced), and on Windows, where a disk file is
// only ever written aside.
bool emptyfile(std::FILE *f);

// How an output is written, told by holdoutput.
enum class outputway {
	// A regular file or a new name: the conversion is written to a file
	// aside in the same folder, which nobody else sees or takes, then put
	// in place under the name in one step.
	aside,
	// What a file cannot replace (a device, a FIFO, a pipe), and a regular
	// file that no folder holds (a deleted file behind /proc/self/fd/N):
	// written where it is, and never removed.
	direct,
	// What cannot be written aside (a directory, a missing folder, an
	// existing output that may not be written or replaced, one that is
	// append-only or immutable, a name whose file the walk cannot reach):
	// nothing is touched.
	refused,
};

// The output's file written aside, one per run: holdoutput, createaside,
// then finishaside, placeaside and flushfolder, or discardaside at any
// point. What can fail there goes through the table of calls (calls.hpp).
//
// holdoutput finds the file that `name` leads to, following links as an
// open would (the file behind a link is replaced, the link stays), holds
// its folder for every later step, and tells how the output is written.
// The name and the file its folders lead to are looked at again where
// they differ (the name changed meanwhile), a few times, then refused.
outputway holdoutput(const char *name);

// Creates the empty file aside and gives the stream that writes it; null
// if it cannot be created, or cannot have the owner and group of the
// output it replaces (or that output's attributes cannot be read). A new
// output gets what any new file gets there, one that replaces another at
// most the old file's access. To be called with the stop signals held.
std::FILE *createaside();

// With the stream flushed, before it is closed: gives the file the mode
// and attributes of the output it replaces, and checks them, where the
// file system keeps them; then flushes it to the disk.
bool finishaside();

// Puts the file in place under the output's name in one step, replacing
// what is there. To be called with the stop signals held.
bool placeaside();

// Flushes the file again and its folder, so that its new name is on the
// disk too (the whole file system where the folder cannot be flushed on
// its own). To be called with the stop signals held.
bool flushfolder();

// Removes what the run made under a name of its own, until placeaside
// has put it in place; a file with no name, or marked for removal, goes
// with the process. Async-signal-safe, safe to repeat.
void discardaside() noexcept;

// First thing in a run, before anything is written: a write past the file
// size limit, or into a pipe nobody reads, then fails (EFBIG, EPIPE) and
// takes the failure path instead of killing the process, the usage line's
// and the reports written before the output exists too. POSIX: ignores
// SIGXFSZ and SIGPIPE; Windows has neither, and does nothing.
void ignorewritesignals();

// Every signal that would end the process (on Windows: Ctrl-C, Ctrl-Break,
// the console closing, logoff and shutdown) calls `stop` first, on a stack
// of its own. If it returns true the process then ends as that signal
// would have ended it; if false, with status 0. A signal the caller set to
// be ignored stays ignored. To be called on the main thread: on Windows
// the handler stops that thread before it calls `stop`.
void catchsignals(bool (*stop)() noexcept);

// Hold those signals back while the file aside is created or put in place,
// then let them through. Not nestable: on POSIX a hold saves the one mask
// that the release puts back, so a second hold would save the held one;
// on Windows it takes an exclusive lock, which a second hold on the same
// thread would wait on for ever. Explorer's side (explorer.cpp) holds them around each file,
// and its console handler (onstop) takes the hold and keeps it until the
// process ends, so that no new conversion starts.
void holdsignals();
void releasesignals();

} // namespace savlift
