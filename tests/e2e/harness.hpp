// End to end: the built tool runs as a child process in a fresh folder of
// its own; each case checks stdout, stderr, the exit status, which files
// exist afterwards, and that every input is left exactly as it was.
//
// The harness: how the tool is started, the case folder, reading back what
// the tool wrote. The cases are in one file a theme, each theme's suites
// named after it (cli, pass, odd_files, replace, signals, windows_names,
// windows_output, windows_explorer), so that a
// --gtest_filter of "THEME.*:THEME/*" runs exactly one theme.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace harness {

namespace fs = std::filesystem;
using fixture::bytes;
using namespace std::chrono_literals;

// Set once by main, from the runner's command line.
extern std::vector<std::string> command; // launcher words, then the tool
extern bool windows;                     // the tool is a Windows program
extern bool emulated;                    // another machine's program, under qemu
extern bool node;                        // WebAssembly, under Node

inline const std::string notconverted = "File *not* successfully converted\n";
inline const std::string converted = "File successfully converted\n";

std::string report(const std::string &message);

struct outcome {
	int status = -1;       // exit status, or 128 + signal
	bool signaled = false; // ended by a signal, not by an exit
	std::string out;
	std::string err;
};

struct namedsignal {
	const char *name;
	int sig;
};

// A row of a table of cases shows as its name where a failure names its
// case. GoogleTest finds this through the row type's namespace: the suites'
// own rows take it in with a using-declaration.
template <class row>
	requires requires(const row &r, std::ostream *os) { *os << r.name; }
void PrintTo(const row &r, std::ostream *os)
{
	*os << r.name;
}

// Every signal whose default action ends the process and that a run may
// meet from outside: each must end the run by itself, leaving no output.
// The crash signals, sent from outside, stand for a crash of the tool.
inline const namedsignal endsignals[] = {
	{"sigint", SIGINT},       {"sigterm", SIGTERM},     {"sighup", SIGHUP},
	{"sigxcpu", SIGXCPU},     {"sigquit", SIGQUIT},     {"sigalrm", SIGALRM},
	{"sigusr1", SIGUSR1},     {"sigusr2", SIGUSR2},     {"sigvtalrm", SIGVTALRM},
	{"sigprof", SIGPROF},
#if defined(SIGPOLL)
	{"sigpoll", SIGPOLL},
#elif defined(SIGIO)
	{"sigio", SIGIO},
#endif
#if defined(SIGPWR)
	{"sigpwr", SIGPWR},
#endif
#if defined(SIGSTKFLT)
	{"sigstkflt", SIGSTKFLT},
#endif
	{"sigrtmin", SIGRTMIN},   {"sigrtmax", SIGRTMAX},
	{"sigabrt", SIGABRT},     {"sigsegv", SIGSEGV},     {"sigbus", SIGBUS},
	{"sigill", SIGILL},       {"sigfpe", SIGFPE},       {"sigtrap", SIGTRAP},
	{"sigsys", SIGSYS},
};

// How the child is started. By default its stdout and stderr are files
// beside the case folder, read back afterwards.
struct how {
	std::optional<rlim_t> fsize; // size limit; SIGXFSZ stays default
	int in = -1;                 // a descriptor to give as stdin
	int out = -1;                // ... as stdout
	int err = -1;                // ... as stderr
	std::vector<int> closed;     // of 0, 1 and 2: closed at start
	int cwd = -1;                // the working folder, if not the case folder
	int ignore = 0;              // a signal ignored beforehand (nohup: SIGHUP)
	std::optional<rlim_t> nofile; // a limit on open files
	std::optional<mode_t> umask;  // the file creation mask, if not the test's
	bool nobody = false;          // run as user and group 65534, not as root
	std::string via;              // a program that starts the tool, given the
	                              // tool's name and the arguments
	std::vector<std::string> viahow; // words for `via` before the tool's name
	std::vector<std::string> emulator; // instead of the runner's own words
	                                   // before the tool (wine), if given
	std::string tool;             // a program started instead of the tool
};

// The first offset at which two images differ, for readable failures.
std::string firstdiff(const bytes &got, const bytes &want);

// Whether a name is of the kind a run gives the file it writes aside
// where the system has no file without a name: ".savlift-XXXXXXXX.tmp",
// eight hexadecimal digits.
bool ownname(const std::string &name);

// Polls `done` every millisecond until it holds or `limit` has passed;
// tells whether it held.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 30s);

// Whether the process sleeps in the kernel, and (where the kernel tells
// it, and `where` is given) in a function whose name holds `where`: a
// blocked open of a FIFO, or a write into a full pipe.
bool asleep(pid_t pid, const char *where);

// Whether the process holds the file open.
bool holds(pid_t pid, const fs::path &file);

// The names in an open folder.
std::set<std::string> filesat(int dirfd);

// Sets or clears a file's or folder's inode flag (FS_APPEND_FL,
// FS_IMMUTABLE_FL: chattr's +a and +i); false where the file system
// refuses it.
bool setattribute(const fs::path &file, int flag, bool on);

// Removes a file or a whole tree through descriptors, so that a tree
// deeper than any path can be named by is removed too.
void removeat(int dirfd, const char *name);

// Each theme's suites derive from this fixture: one case folder a case.
class e2e : public testing::Test {
protected:
	fs::path root; // holds the case folder and the captured streams
	fs::path dir;  // the tool's working folder; nothing else is touched

	struct kept {
		bytes data;
		fs::file_time_type mtime;
	};
	std::map<std::string, kept> inputs;

	void SetUp() override;
	void TearDown() override;

	std::vector<pid_t> running; // started, not yet waited for

	// Writes an input file that must survive the run unchanged.
	void input(const std::string &name, const bytes &data);

	bytes contents(const std::string &name) const;

	std::set<std::string> files() const;

	// Those of them that are a run's own (ownname).
	std::set<std::string> ownfiles() const;

	// A shell script beside the case folder, for `how.via`: it is given
	// the tool's name and arguments, and starts the tool (as another
	// user, say, in a mount namespace of its own, or with other settings).
	std::string script(const std::string &name, const std::string &body) const;

	// Starts the tool in the case folder.
	pid_t start(const std::vector<std::string> &args, const how &h = {});

	// Waits for the child; `meanwhile` runs every millisecond until then.
	// A child still running after `limit` is killed, and the case fails.
	outcome finish(pid_t pid, const std::function<void()> &meanwhile = {},
		       std::chrono::milliseconds limit = 60s);

	outcome run(const std::vector<std::string> &args, const how &h = {});

	void expect(const outcome &r, int status, const std::string &out,
		    const std::string &err, const std::set<std::string> &names);

	// The case folder holds exactly `names`. Under wine a file marked for
	// removal goes when the server closes the dead process's handles,
	// which may be a little after the process is gone: waited for there.
	void expect_files(const std::set<std::string> &names);

	// Converts `old` as in.sav into out.sav, which must succeed; returns
	// the output.
	bytes convert(const bytes &old);

	// Makes a FIFO in the case folder, held open for reading and writing
	// without blocking: the tool's open of it does not wait, what it
	// writes can be read back, and what the test writes can be read.
	int fifo(const std::string &name);

	// The first bytes of an input that the test feeds through the FIFO
	// in.fifo: they fit in the FIFO at once.
	static constexpr std::size_t first = 20000;

	// Makes in.fifo, holding the first bytes of `old`; the test's
	// descriptor of it, or -1.
	int feeding(const bytes &old);

	// Some of the output has reached the named file.
	bool arrived(const std::string &name) const;

	// The tool has read all that the FIFO open as fd holds: it has
	// created its output and is writing or waiting for more.
	static bool drained(int fd);

	// The child died by `sig`; on Windows, where only Ctrl-C exists, by
	// the Ctrl-C exit status.
	static void expect_ended_by(const outcome &r, int sig);

	// What the tool wrote on stderr. Under qemu, the emulator adds a line
	// of its own when the tool dies by a signal that dumps core.
	static std::string toolerr(const std::string &err);

	// The named file holds the conversion of `old`, whose picks are all
	// nonzero.
	void expect_conversion_of(const bytes &old, const std::string &name);

	// A failed conversion: status 1, the report, and no output left.
	void expect_failure(const outcome &r, const std::string &message,
			    const std::set<std::string> &names = {"in.sav"});
};

} // namespace harness
