// The POSIX side of the output's steps, with the table of calls they go
// through: the walk to the output's folder, the file aside, putting it in
// place, flushing and discarding it. Files written in place are files.cpp's.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/calls.hpp"
#include "posix.hpp"

namespace savlift {

namespace {

// As many links as Linux follows in one name.
constexpr int maxlinks = 40;

// The target of the link `name` in the folder `dir`; false if it is no link.
bool linktext(int dir, const std::string &name, std::string &text)
{
	for (std::size_t size = 256;; size *= 2) {
		text.resize(size);
		const ssize_t n = readlinkat(dir, name.c_str(), text.data(), size);
		if (n < 0)
			return false;
		if (static_cast<std::size_t>(n) < size) {
			text.resize(static_cast<std::size_t>(n));
			return true;
		}
	}
}

// The folder (open as `folder`) that holds the file a name leads to, and
// the file's name there. Each folder on the way is opened by the system
// from the one before, so that it follows every link there as an open
// would, /proc's own included (a process's root or working folder in
// another mount namespace), and no length limit applies. Only a link in
// the last part is read as text, and goes on from that part's folder.
bool resolve(const char *name, int &folder, std::string &leaf)
{
	std::string rest = name;
	int dir = open(rest.starts_with('/') ? "/" : ".", folderflags);
	int links = 0;
	std::string part, text;
	while (dir >= 0) {
		const std::size_t from = rest.find_first_not_of('/');
		if (from == std::string::npos)
			break; // the name ends in a folder: no file
		const std::size_t to = rest.find('/', from);
		part = rest.substr(from, to == std::string::npos ? to : to - from);
		rest.erase(0, to == std::string::npos ? rest.size() : to);

		if (!rest.empty()) {
			const int next = openat(dir, part.c_str(), folderflags);
			(void)close(dir);
			dir = next;
			continue;
		}
		if (part == "." || part == "..")
			break;
		if (!linktext(dir, part, text)) {
			folder = dir;
			leaf = part;
			return true;
		}
		if (++links > maxlinks)
			break;
		rest = text;
		if (text.starts_with('/')) {
			(void)close(dir);
			dir = open("/", folderflags);
		}
	}
	if (dir >= 0)
		(void)close(dir);
	return false;
}

// The run's own names in the output's folder: ".savlift-XXXXXXXX.tmp", the
// X's from the system's random source, so that no other run (nor anyone
// guessing) takes the same one.
constexpr char ownprefix[] = ".savlift-";
constexpr char ownsuffix[] = ".tmp";
constexpr std::size_t ownsize = sizeof ownprefix - 1 + 8 + sizeof ownsuffix;

bool pickname(char (&name)[ownsize])
{
	unsigned char random[4];
	if (calls.getentropy(random, sizeof random) != 0)
		return false;
	constexpr char hex[] = "0123456789abcdef";
	char *p = std::copy(ownprefix, ownprefix + sizeof ownprefix - 1, name);
	for (unsigned char b : random) {
		*p++ = hex[b >> 4];
		*p++ = hex[b & 15];
	}
	std::copy(ownsuffix, ownsuffix + sizeof ownsuffix, p);
	return true;
}

// How often a name of our own may turn out to be taken before we give up.
constexpr int picks = 100;

// The file aside and where it goes. Set by holdoutput and createaside;
// `own` is read by discardaside, from a signal handler too. Never
// destroyed: a signal may still come while the process exits.
struct aside {
	int folder = -1;        // the output's folder, held from the start
	bool flushable = false; // opened for reading, so that it can be flushed
	bool appendonly = false; // no name in it can be taken away
	std::string leaf;       // the output's name in it
	bool exists = false;    // an output is there to be replaced
	struct stat old = {};   // ... and what it was
	int file = -1;          // the file being written, held to the end
	bool unnamed = false;   // ... has no name yet
	char byfd[32] = {};     // ... and is linked by this /proc name
	char own[ownsize] = {}; // the run's own name for it, empty if none
};
aside &out = *new aside;

// Whether the unnamed file open as fd can be linked by its /proc name,
// written into `path`.
bool procname(int fd, char (&path)[32])
{
	(void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	struct stat a, b;
	return stat(path, &a) == 0 && fstat(fd, &b) == 0 && samefile(a, b);
}

// Creates a file of a name of our own in the output's folder, recorded
// before it is created (the caller holds the signals).
int createnamed(mode_t mode)
{
	for (int i = 0; i < picks; i++) {
		if (!pickname(out.own))
			break;
		const int fd = openat(out.folder, out.own, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
		if (fd >= 0 || errno != EEXIST) {
			if (fd < 0)
				out.own[0] = '\0';
			return fd;
		}
	}
	out.own[0] = '\0';
	return -1;
}

// Links the unnamed file under a name of our own, for a rename over an
// output that exists.
bool linkown(const char *path)
{
	for (int i = 0; i < picks; i++) {
		if (!pickname(out.own))
			break;
		if (calls.linkat(AT_FDCWD, path, out.folder, out.own, AT_SYMLINK_FOLLOW) == 0)
			return true;
		if (errno != EEXIST)
			break;
	}
	out.own[0] = '\0';
	return false;
}

} // namespace

systemcalls calls = {
	.fflush = std::fflush,
	.fclose = std::fclose,
	.fsync = ::fsync,
	.linkat = ::linkat,
	.renameat = ::renameat,

	.stat = ::stat,
	.fstatat = ::fstatat,
	.getentropy = ::getentropy,
	.fchmod = ::fchmod,
#if !defined(__EMSCRIPTEN__)
	// The WebAssembly runtime has none, and never asks for one (posix.hpp).
	.syncfs = ::syncfs,
#endif
};

namespace {

// How often the two looks at a name may disagree about a regular file: a
// run that puts its output under the name meanwhile makes them disagree
// once.
constexpr int looks = 3;

} // namespace

outputway holdoutput(const char *name)
{
	int walked = -1;
	for (int look = 0;; look++) {
		if (look == looks)
			return outputway::refused;
		struct stat named;
		const bool there = calls.stat(name, &named) == 0;
		// Only a name that leads to nothing yet is new: one the system
		// will not follow (another's link in a sticky folder, say) is
		// not.
		if (!there && errno != ENOENT)
			return outputway::refused;
		if (there && S_ISDIR(named.st_mode))
			return outputway::refused;
		// What a file cannot replace is written where it is, and so is
		// a regular file that no folder holds any more (a deleted file
		// behind /proc/self/fd/N).
		if (there && (!S_ISREG(named.st_mode) || named.st_nlink == 0))
			return outputway::direct;

		if (!resolve(name, walked, out.leaf))
			return outputway::refused;
		// The file the walk reached is the output to be replaced, if
		// any. Only what is not there is new: an output that cannot be
		// looked at is refused, as it would lose its mode and skip the
		// refusals below. Not followed: a link that came meanwhile makes
		// the looks disagree.
		out.exists = calls.fstatat(walked, out.leaf.c_str(), &out.old, AT_SYMLINK_NOFOLLOW) == 0;
		if (!out.exists && errno != ENOENT) {
			(void)close(walked);
			return outputway::refused;
		}
		if (out.exists == there && (!there || samefile(out.old, named)))
			break;
		// The name changed between the looks, or the walk does not reach
		// the file the name leads to (a /proc link into another mount
		// namespace, a descriptor of a file in a folder that may not be
		// searched): looked at again, or refused, but a file with a name
		// is never written where it stands.
		(void)close(walked);
		walked = -1;
		out.exists = false;
	}

	// Held for reading, so that it can be flushed; without the right to
	// read it, by a descriptor that only names it.
	out.folder = openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	out.flushable = out.folder >= 0;
	if (out.folder < 0 && errno == EACCES)
		out.folder = std::exchange(walked, -1);
	if (walked >= 0)
		(void)close(walked);
	if (out.folder < 0)
		return outputway::refused;
	// Told without opening the folder, which would break a lease.
	out.appendonly = lockedattributes(out.folder, "").append;

	if (!out.exists)
		return outputway::aside;
	// An output that may not be written, or that a rename could not
	// replace (another's file in a sticky folder not ours), is refused
	// rather than written in place, where a cut would lose the old save.
	struct stat folder;
	if (!S_ISREG(out.old.st_mode) ||
	    faccessat(out.folder, out.leaf.c_str(), W_OK, accessflags) != 0 ||
	    fstat(out.folder, &folder) != 0)
		return outputway::refused;
	const uid_t me = effectiveuser();
	if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && out.old.st_uid != me && folder.st_uid != me)
		return outputway::refused;
	// Nor can it take away a file that is append-only or immutable, or
	// any name in an append-only folder. Told without opening the file,
	// which would break a lease.
	const lockbits file = lockedattributes(out.folder, out.leaf.c_str());
	if (file.append || file.immutable || out.appendonly)
		return outputway::refused;
	return outputway::aside;
}

std::FILE *createaside()
{
	// A new output is made as any new file, with the mode that the umask or
	// the folder's default ACL gives; one that replaces another never with
	// more than the old file's permission bits, which it gets whole once
	// written. The old file's attributes are read first, since what cannot
	// be read cannot be kept.
	const mode_t mode = out.exists ? out.old.st_mode & 0777 : 0666;
	if (out.exists && !readattributes(out.folder, out.leaf.c_str(), out.old))
		return nullptr;
	int fd = -1;
#if defined(O_TMPFILE)
	if (unnamedfiles) {
		fd = openat(out.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
		// Only a file system without unnamed files takes the named way.
		if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
			return nullptr;
		// Without /proc it could never be linked.
		if (fd >= 0 && !procname(fd, out.byfd)) {
			(void)close(fd);
			fd = -1;
		}
		out.unnamed = fd >= 0;
	}
#endif
	// A name of our own in an append-only folder could be neither renamed
	// nor removed: refused before anything is made there.
	if (fd < 0 && !out.appendonly)
		fd = createnamed(mode);
	if (fd < 0)
		return nullptr;
	// The stream writes through a descriptor of its own: this one stays,
	// to link the unnamed file by and to flush the file again once it has
	// its name, after the stream is closed.
	out.file = fd;
	const int streamfd = out.unnamed || flushagain ? dup(fd) : fd;
	std::FILE *f = streamfd >= 0 ? fdopen(streamfd, "wb") : nullptr;
	if (f == nullptr && streamfd >= 0 && streamfd != fd)
		(void)close(streamfd);
	// A file that cannot have the old one's owner and group would give the
	// save to another (or take it from its owner): refused before the
	// conversion.
	if (f != nullptr && out.exists && !takeowner(fd, out.old)) {
		(void)std::fclose(f);
		f = nullptr;
	}
	if (f == nullptr)
		discardaside();
	return f;
}

bool finishaside()
{
	// After the last write, which clears the set-id bits.
	if (out.exists && !carryover(out.file, out.old))
		return false;
	return calls.fsync(out.file) == 0;
}

bool placeaside()
{
	if (out.unnamed) {
		if (calls.linkat(AT_FDCWD, out.byfd, out.folder, out.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0)
			return true;
		// A name that is there (the output replaced, or one that came
		// meanwhile) is replaced by a rename, from a name of our own; not
		// in an append-only folder, where that name would stay.
		if (errno != EEXIST || out.appendonly || !linkown(out.byfd))
			return false;
	}
	if (calls.renameat(out.folder, out.own, out.folder, out.leaf.c_str()) != 0)
		return false;
	out.own[0] = '\0';
	return true;
}

bool flushfolder()
{
	// The file again, now that it has its name: some file systems record
	// the new name with the file's size only then (btrfs before Linux 6.15
	// logs nothing at a flush of a file without a link).
	if (flushagain && calls.fsync(out.file) != 0)
		return false;
	if (out.flushable) {
		if (calls.fsync(out.folder) == 0)
			return true;
		// Some file systems flush no folder on its own.
		if (errno != EINVAL)
			return false;
	}
	// A folder that may be written but not read, or not flushed on its
	// own: the whole file system then, the new name with it.
	return flushsystem(out.file);
}

void discardaside() noexcept
{
	// unlinkat is async-signal-safe. The name is ours alone: nobody else
	// made it, and it never was the output's.
	if (out.own[0] != '\0') {
		(void)unlinkat(out.folder, out.own, 0);
		out.own[0] = '\0';
	}
}

} // namespace savlift
