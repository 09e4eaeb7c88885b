// The POSIX side of platform.hpp, for POSIX systems and WebAssembly alike;
// what differs between those two is in posix.hpp.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "posix.hpp"

namespace savlift {

namespace {

fileinfo infoofstat(const struct stat &st)
{
	fileinfo fi;
	fi.kind = S_ISREG(st.st_mode) ? filekind::regular
		: S_ISDIR(st.st_mode) ? filekind::directory
		: S_ISCHR(st.st_mode) ? filekind::chardev
		: filekind::other;
	fi.id = {true, static_cast<std::uint64_t>(st.st_dev),
		 static_cast<std::uint64_t>(st.st_ino)};
	return fi;
}

} // namespace

std::vector<std::string> arguments(int argc, char *argv[])
{
	return {argv, argv + argc};
}

void setupstdio()
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number, so this one. Without a null device to
		// stand in, no file may be opened: the status alone tells.
		if (open("/dev/null", O_RDWR) != fd)
			_exit(1);
	}
}

void writeerr(std::string_view text)
{
	(void)std::fwrite(text.data(), 1, text.size(), stderr);
}

bool refusedname(const char *)
{
	return false;
}

fileinfo infoof(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 ? infoofstat(st) : fileinfo{};
}

fileinfo infoof(const char *name)
{
	struct stat st;
	return stat(name, &st) == 0 ? infoofstat(st) : fileinfo{};
}

long long filesize(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::FILE *openread(const char *name)
{
	return std::fopen(name, "rb");
}

std::FILE *openwrite(const char *name, bool wait, bool &busy)
{
	busy = false;
	// Without O_NONBLOCK, opening a FIFO waits for its reader, and opening
	// a file under a lease waits for the lease to be given up; with it,
	// both fail at once.
	const int fd = wait ? open(name, O_WRONLY | O_CLOEXEC)
			    : open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd < 0) {
		busy = !wait && (errno == ENXIO || errno == EWOULDBLOCK || errno == EAGAIN);
		return nullptr;
	}
	const int flags = fcntl(fd, F_GETFL);
	std::FILE *f = nullptr;
	if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
		f = fdopen(fd, "wb");
	if (f == nullptr)
		(void)close(fd);
	return f;
}

bool emptyfile(std::FILE *f)
{
	return ftruncate(fileno(f), 0) == 0;
}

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
// the file's name there, with every link followed as the open followed
// it. One step at a time, from a descriptor of the folder before, so that
// no absolute path is formed and no length limit applies.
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

		if (part != "." && part != ".." && linktext(dir, part, text)) {
			if (++links > maxlinks)
				break;
			// The link's text stands in for it; the walk goes on from
			// the root for an absolute one.
			rest.insert(0, text);
			if (text.starts_with('/')) {
				(void)close(dir);
				dir = open("/", folderflags);
			}
			continue;
		}
		if (rest.empty()) {
			if (part == "." || part == "..")
				break;
			folder = dir;
			leaf = part;
			return true;
		}
		const int next = openat(dir, part.c_str(), folderflags | O_NOFOLLOW);
		(void)close(dir);
		dir = next;
	}
	if (dir >= 0)
		(void)close(dir);
	return false;
}

// What the removal needs, set once by armfile while the stop signals are
// held, read by dropfile (from a signal handler, too). Never destroyed: a
// signal may still come while the process exits.
struct armed {
	int file = -1;   // a descriptor of the output's own, after its stream closes
	int folder = -1; // the folder that holds it, or -1 where none was found
	std::string leaf;
	fileid id;
};
armed &out = *new armed;

} // namespace

void armfile(std::FILE *f, const char *name, const fileid &id)
{
	out.id = id;
	// Only the file itself, found again through the folder, is removed: a
	// name that has moved on to another file is left alone.
	struct stat st;
	if (resolve(name, out.folder, out.leaf) &&
	    (fstatat(out.folder, out.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
	     !(infoofstat(st).id == id))) {
		(void)close(out.folder);
		out.folder = -1;
	}
	out.file = dup(fileno(f));
}

bool keepfile()
{
	return true;
}

void dropfile() noexcept
{
	// ftruncate, fstatat and unlinkat are async-signal-safe.
	// Not checked: a file that cannot be emptied is still removed.
	if (out.file >= 0) {
		[[maybe_unused]] const int emptied = ftruncate(out.file, 0);
	}
	struct stat st;
	if (out.folder >= 0 && fstatat(out.folder, out.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    infoofstat(st).id == out.id)
		(void)unlinkat(out.folder, out.leaf.c_str(), 0);
}

namespace {

// The signals that end a process by default and can be caught. The first
// group come from outside (a user, a shell, a timer, a limit, a power
// failure), as do the real-time signals after them; the second are what a
// crash of the tool itself raises, an abort (an uncaught exception) too.
constexpr int stopsignals[] = {
	SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
	SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL)
	SIGPOLL,
#elif defined(SIGIO)
	SIGIO,
#endif
#if defined(SIGPWR)
	SIGPWR,
#endif
#if defined(SIGSTKFLT)
	SIGSTKFLT,
#endif
};
constexpr int crashsignals[] = {
	SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
};

// Calls f for every signal above, the real-time ones (whose numbers are
// known only at run time) included, crash signals only if asked.
template <class F>
void eachsignal(bool crashes, F f)
{
	for (int sig : stopsignals)
		f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		f(sig);
#endif
	if (crashes)
		for (int sig : crashsignals)
			f(sig);
}

sigset_t setof(bool crashes)
{
	sigset_t set;
	(void)sigemptyset(&set);
	eachsignal(crashes, [&set](int sig) { (void)sigaddset(&set, sig); });
	return set;
}

bool (*stophook)() noexcept;

extern "C" void onsignal(int sig)
{
	if (!stophook())
		_exit(0); // the output is complete: only the success line is lost
	// Die by the same signal, at once: not back into a write or close
	// that may never return. A crash signal then dumps core as it would.
	(void)signal(sig, SIG_DFL);
	sigset_t only;
	(void)sigemptyset(&only);
	(void)sigaddset(&only, sig);
	(void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)raise(sig);
	_exit(128 + sig); // not reached: every signal here ends the process
}

// The mask the caller gave us: a signal it had blocked stays blocked.
sigset_t heldfrom;

} // namespace

void catchsignals(bool (*stop)() noexcept)
{
	// A write past the size limit, or into a pipe nobody reads, fails
	// with EFBIG or EPIPE and takes the failure path.
	(void)signal(SIGXFSZ, SIG_IGN);
	(void)signal(SIGPIPE, SIG_IGN);

	const bool onstack = signalstack();

	stophook = stop;
	struct sigaction sa = {};
	sa.sa_handler = onsignal;
	sa.sa_flags = onstack ? SA_ONSTACK : 0;
	sa.sa_mask = setof(true); // one at a time
	eachsignal(true, [&sa](int sig) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			(void)sigaction(sig, &sa, nullptr);
	});
}

void holdsignals()
{
	const sigset_t set = setof(false);
	(void)sigprocmask(SIG_BLOCK, &set, &heldfrom);
}

void releasesignals()
{
	(void)sigprocmask(SIG_SETMASK, &heldfrom, nullptr);
}

} // namespace savlift
