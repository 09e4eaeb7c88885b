// What differs between platforms, and nothing else. Names are bytes:
// as given on POSIX, UTF-8 (WTF-8 for unpaired surrogates) on Windows,
// where they become UTF-16 only at the system's interfaces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace savlift {

// Where the C library has a text mode, put stdout and stderr in binary
// mode so that reports reach the stream byte for byte.
void binarystdio();

// Writes text to the error stream: bytes to a file or pipe, characters to
// a console.
void writeerr(std::string_view text);

// A file's identity: equal for two names or streams of one file. Unknown
// (never equal to anything) where the system cannot tell it.
struct fileid {
	bool known = false;
	std::uint64_t dev = 0, ino = 0; // device and inode; volume and index

	bool operator==(const fileid &o) const
	{
		return known && o.known && dev == o.dev && ino == o.ino;
	}
};

enum class filekind { none, regular, directory, chardev, other };

struct fileinfo {
	filekind kind = filekind::none; // none: no such file, or unreadable
	fileid id;
};

fileinfo infoof(std::FILE *f);
fileinfo infoof(const char *name); // follows links

// The size of the open file, or -1 if it cannot be told.
long long filesize(std::FILE *f);

// Opens a file in binary mode: for reading, or created or truncated for
// writing. Null on failure.
std::FILE *openread(const char *name);
std::FILE *openwrite(const char *name);

// The file that an output opened under a name (its identity `opened`), as
// a name that reaches that file itself rather than a link to it.
struct removal {
#if defined(_WIN32)
	std::wstring path;
#else
	std::string path;
#endif
	fileid id;
};
removal removaltarget(const char *name, const fileid &opened);

// Removes the file, if it is still the one that was opened. Safe in a
// signal handler. Not checked: it runs only on the way to failing.
void removefile(const removal &r) noexcept;

// Signals that end the process from outside (SIGINT, SIGTERM, SIGHUP,
// SIGXCPU; on Windows Ctrl-C, Ctrl-Break and the console closing) call
// `stop` first; unless it returns false, the process then ends as that
// signal would have ended it. A signal the caller set to be ignored stays
// ignored. A size limit or a closed pipe no longer kills the process: the
// write fails instead.
void catchsignals(bool (*stop)() noexcept);

// Holds those signals back (on Windows: holds the console handler) while
// the output is opened and marked as ours, then lets them through.
void holdsignals();
void releasesignals();

// Never returns: for a thread that finds the process already being ended
// by another.
[[noreturn]] void awaitend();

// UTF-16 and the 8-bit form of names, converted without loss: unpaired
// surrogates included, so every name the system gives can be given back.
std::string narrow(std::u16string_view w);
std::u16string widen(std::string_view s);

} // namespace savlift
