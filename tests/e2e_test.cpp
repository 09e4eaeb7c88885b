// End to end: the built tool runs as a child process in a fresh folder of
// its own; each case checks stdout, stderr, the exit status, which files
// exist afterwards, and that every input is left exactly as it was.
//
// usage: savlift_e2e TOOL [LAUNCHER ...] [gtest options]
// With a launcher (an emulator such as wine, or node for savlift.js), the
// launcher runs TOOL.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace fs = std::filesystem;
using fixture::bytes;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> command; // launcher words, then the tool
bool windows = false;             // the tool is a Windows program
bool emulated = false;            // another machine's program, under qemu
bool node = false;                // WebAssembly, under Node

// Why a case that sends a signal cannot apply to the WebAssembly build.
const char *const nodesignals = "a signal to Node ends Node: the tool's handlers are the "
				"runtime's stand-ins, which no signal from outside reaches";

const std::string notconverted = "File *not* successfully converted\n";
const std::string converted = "File successfully converted\n";

std::string report(const std::string &message)
{
	return "savlift: " + message + ".\n" + notconverted;
}

struct outcome {
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

struct namedsignal {
	const char *name;
	int sig;
};

void PrintTo(const namedsignal &s, std::ostream *os)
{
	*os << s.name;
}

// Every signal whose default action ends the process and that a run may
// meet from outside: each must end the run by itself, leaving no output.
// The crash signals, sent from outside, stand for a crash of the tool.
const namedsignal endsignals[] = {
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
	int out = -1;                // a descriptor to give as stdout
	int err = -1;                // ... as stderr
	int cwd = -1;                // the working folder, if not the case folder
	int ignore = 0;              // a signal ignored beforehand (nohup: SIGHUP)
	const char *fault = nullptr; // the shared-linked tool, with the shim
				     // failing this call on out.sav
};

// The first offset at which two images differ, for readable failures.
std::string firstdiff(const bytes &got, const bytes &want)
{
	if (got.size() != want.size())
		return "size " + std::to_string(got.size()) + ", expected " +
		       std::to_string(want.size());
	for (std::size_t i = 0; i < got.size(); i++)
		if (got[i] != want[i])
			return "first difference at offset " + std::to_string(i);
	return "equal";
}

// Polls `done` every millisecond until it holds or `limit` has passed;
// tells whether it held.
bool eventually(const std::function<bool()> &done,
		std::chrono::milliseconds limit = 30s)
{
	const auto end = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		usleep(1000);
	}
	return true;
}

std::string firstline(const std::string &path)
{
	std::ifstream f(path);
	std::string line;
	std::getline(f, line);
	return line;
}

// Whether the process sleeps in the kernel, and (where the kernel tells
// it, and `where` is given) in a function whose name holds `where`: a
// blocked open of a FIFO, or a write into a full pipe.
bool asleep(pid_t pid, const char *where)
{
	const std::string proc = "/proc/" + std::to_string(pid);
	const std::string stat = firstline(proc + "/stat");
	const auto paren = stat.rfind(')');
	if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
		return false;
	if (where == nullptr)
		return true;
	const std::string wchan = firstline(proc + "/wchan");
	return wchan.empty() || wchan == "0" || wchan.find(where) != std::string::npos;
}

// The names in an open folder.
std::set<std::string> filesat(int dirfd)
{
	std::set<std::string> names;
	DIR *d = fdopendir(dup(dirfd));
	if (d == nullptr)
		return names;
	while (const dirent *e = readdir(d))
		if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
			names.insert(e->d_name);
	closedir(d);
	return names;
}

// Removes a file or a whole tree through descriptors, so that a tree
// deeper than any path can be named by is removed too.
void removeat(int dirfd, const char *name)
{
	if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT)
		return;
	const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
	if (fd < 0)
		return;
	for (const std::string &n : filesat(fd))
		removeat(fd, n.c_str());
	close(fd);
	(void)unlinkat(dirfd, name, AT_REMOVEDIR);
}

class e2e : public testing::Test {
protected:
	fs::path root; // holds the case folder and the captured streams
	fs::path dir;  // the tool's working folder; nothing else is touched

	struct kept {
		bytes data;
		fs::file_time_type mtime;
	};
	std::map<std::string, kept> inputs;

	void SetUp() override
	{
		std::string templ = (fs::temp_directory_path() / "savlift-e2e-XXXXXX").string();
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		root = templ;
		dir = root / "case";
		fs::create_directory(dir);
	}

	void TearDown() override
	{
		// Inputs are read, never changed: not their bytes, not their time.
		for (const auto &[name, k] : inputs) {
			const fs::path p = dir / name;
			ASSERT_TRUE(fs::is_regular_file(p)) << name << " is gone";
			EXPECT_TRUE(fixture::readfile(p.string()) == k.data)
				<< name << " was changed";
			EXPECT_EQ(fs::last_write_time(p), k.mtime)
				<< name << " was touched";
		}
		// A child that a failed case left running is ended here.
		for (const pid_t pid : running) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		removeat(AT_FDCWD, root.c_str());
	}

	std::vector<pid_t> running; // started, not yet waited for

	// Writes an input file that must survive the run unchanged.
	void input(const std::string &name, const bytes &data)
	{
		fixture::writefile((dir / name).string(), data);
		inputs[name] = {data, fs::last_write_time(dir / name)};
	}

	bytes contents(const std::string &name) const
	{
		return fixture::readfile((dir / name).string());
	}

	std::set<std::string> files() const
	{
		std::set<std::string> names;
		for (const auto &e : fs::directory_iterator(dir))
			names.insert(e.path().filename().string());
		return names;
	}

	// Starts the tool in the case folder.
	pid_t start(const std::vector<std::string> &args, const how &h = {})
	{
		std::vector<std::string> words = command;
		if (h.fault != nullptr)
			words = {std::getenv("SAVLIFT_E2E_SHARED")};
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);

		const std::string out = (root / "stdout").string();
		const std::string err = (root / "stderr").string();
		const std::string in = (root / "stdin").string();
		fixture::writefile(in, {});
		fixture::writefile(out, {});
		fixture::writefile(err, {});

		const pid_t pid = fork();
		if (pid == 0) {
			const int i = open(in.c_str(), O_RDONLY);
			const int o = h.out >= 0 ? h.out : open(out.c_str(), O_WRONLY);
			const int e = h.err >= 0 ? h.err : open(err.c_str(), O_WRONLY);
			if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 ||
			    dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
			    (h.cwd >= 0 ? fchdir(h.cwd) : chdir(dir.c_str())) != 0)
				_exit(126);
			// The test's own ends of FIFOs and pipes stay with the test.
			close_range(3, ~0U, 0);
			if (h.fsize) {
				const rlimit lim = {*h.fsize, *h.fsize};
				if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
					_exit(126);
			}
			// A signal a case sends must not write a core file into
			// the case folder.
			const rlimit nocore = {0, 0};
			if (setrlimit(RLIMIT_CORE, &nocore) != 0)
				_exit(126);
			// Whatever the test itself inherited: the tool must do its
			// own ignoring, and the signals a case sends must arrive.
			sigset_t set;
			sigemptyset(&set);
			for (const namedsignal &s : endsignals) {
				signal(s.sig, SIG_DFL);
				sigaddset(&set, s.sig);
			}
			for (int sig : {SIGXFSZ, SIGPIPE}) {
				signal(sig, SIG_DFL);
				sigaddset(&set, sig);
			}
			sigprocmask(SIG_UNBLOCK, &set, nullptr);
			if (h.ignore != 0)
				signal(h.ignore, SIG_IGN);
			if (h.fault != nullptr) {
				setenv("LD_PRELOAD", std::getenv("SAVLIFT_E2E_SHIM"), 1);
				setenv("SAVLIFT_FAULT", h.fault, 1);
				setenv("SAVLIFT_FAULT_FILE", "out.sav", 1);
				// A sanitized tool would refuse a library ahead of its runtime.
				setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
			}
			execvp(argv[0], argv.data());
			_exit(127);
		}
		EXPECT_GT(pid, 0) << "could not start " << command.back();
		if (pid > 0)
			running.push_back(pid);
		return pid;
	}

	// Waits for the child; `meanwhile` runs every millisecond until then.
	// A child still running after `limit` is killed, and the case fails.
	outcome finish(pid_t pid, const std::function<void()> &meanwhile = {},
		       std::chrono::milliseconds limit = 60s)
	{
		outcome r;
		if (pid <= 0)
			return r;
		int status = 0;
		pid_t got;
		const auto end = std::chrono::steady_clock::now() + limit;
		while ((got = waitpid(pid, &status, WNOHANG)) == 0) {
			if (std::chrono::steady_clock::now() > end) {
				kill(pid, SIGKILL);
				got = waitpid(pid, &status, 0);
				ADD_FAILURE() << "still running after " << limit.count()
					      << " ms: killed";
				break;
			}
			if (meanwhile)
				meanwhile();
			usleep(1000);
		}
		std::erase(running, pid);
		if (got != pid)
			ADD_FAILURE() << "could not run " << command.back();
		else
			r.status = WIFEXITED(status) ? WEXITSTATUS(status)
						     : 128 + WTERMSIG(status);
		const bytes o = fixture::readfile((root / "stdout").string());
		const bytes e = fixture::readfile((root / "stderr").string());
		r.out.assign(o.begin(), o.end());
		r.err.assign(e.begin(), e.end());
		return r;
	}

	outcome run(const std::vector<std::string> &args, const how &h = {})
	{
		return finish(start(args, h));
	}

	void expect(const outcome &r, int status, const std::string &out,
		    const std::string &err, const std::set<std::string> &names)
	{
		EXPECT_EQ(r.status, status);
		EXPECT_EQ(r.out, out);
		EXPECT_EQ(r.err, err);
		EXPECT_EQ(files(), names);
	}

	// Converts `old` as in.sav into out.sav, which must succeed; returns
	// the output.
	bytes convert(const bytes &old)
	{
		input("in.sav", old);
		expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
		return contents("out.sav");
	}

	// Makes a FIFO in the case folder, held open for reading and writing
	// without blocking: the tool's open of it does not wait, what it
	// writes can be read back, and what the test writes can be read.
	int fifo(const std::string &name)
	{
		const fs::path p = dir / name;
		if (mkfifo(p.c_str(), 0644) != 0)
			return -1;
		return open(p.c_str(), O_RDWR | O_NONBLOCK);
	}

	// The first bytes of an input that the test feeds through the FIFO
	// in.fifo: they fit in the FIFO at once.
	static constexpr std::size_t first = 20000;

	// Makes in.fifo, holding the first bytes of `old`; the test's
	// descriptor of it, or -1.
	int feeding(const bytes &old)
	{
		const int fd = fifo("in.fifo");
		if (fd >= 0 && write(fd, old.data(), first) != static_cast<ssize_t>(first)) {
			close(fd);
			return -1;
		}
		return fd;
	}

	// Some of the output has reached the named file.
	bool arrived(const std::string &name) const
	{
		std::error_code ec;
		const auto n = fs::file_size(dir / name, ec);
		return !ec && n > 0;
	}

	// The child died by `sig`; on Windows, where only Ctrl-C exists, by
	// the Ctrl-C exit status.
	static void expect_ended_by(const outcome &r, int sig)
	{
		if (windows)
			EXPECT_NE(r.status, 0);
		else
			EXPECT_EQ(r.status, 128 + sig) << "not ended by the signal";
	}

	// What the tool wrote on stderr. Under qemu, the emulator adds a line
	// of its own when the tool dies by a signal that dumps core.
	static std::string toolerr(const std::string &err)
	{
		const std::string note = "qemu: uncaught target signal ";
		const auto end = err.find('\n');
		if (emulated && err.starts_with(note) && end != std::string::npos)
			return err.substr(end + 1);
		return err;
	}

	// The named file holds the conversion of `old`, whose picks are all
	// nonzero.
	void expect_conversion_of(const bytes &old, const std::string &name)
	{
		const bytes got = contents(name);
		const bytes want = fixture::convert_model(old, fixture::old_picks(old));
		EXPECT_TRUE(got == want) << name << ": " << firstdiff(got, want);
	}

	// A failed conversion: status 1, the report, and no output left.
	void expect_failure(const outcome &r, const std::string &message,
			    const std::set<std::string> &names = {"in.sav"})
	{
		expect(r, 1, "", report(message), names);
	}
};

// --- the command line ---------------------------------------------------

TEST_F(e2e, usage_without_arguments)
{
	expect(run({}), 1, "", "Usage: savlift 4.83_savefile 4.873_savefile", {});
}

TEST_F(e2e, usage_with_one_argument)
{
	input("in.sav", fixture::make_old());
	expect(run({"in.sav"}), 1, "", "Usage: savlift 4.83_savefile 4.873_savefile",
	       {"in.sav"});
}

TEST_F(e2e, arguments_after_the_second_are_ignored)
{
	input("in.sav", fixture::make_old());
	expect(run({"in.sav", "out.sav", "extra.sav"}), 0, converted, "",
	       {"in.sav", "out.sav"});
}

// --- failures before the output exists ----------------------------------

TEST_F(e2e, missing_input)
{
	expect_failure(run({"missing.sav", "out.sav"}),
		       "Can't open missing.sav for reading", {});
}

TEST_F(e2e, missing_input_leaves_an_existing_output_alone)
{
	const bytes keep = {'k', 'e', 'e', 'p', '\n'};
	input("out.sav", keep);
	expect_failure(run({"missing.sav", "out.sav"}),
		       "Can't open missing.sav for reading", {"out.sav"});
}

TEST_F(e2e, equal_names_of_a_missing_file_report_the_open)
{
	expect_failure(run({"missing.sav", "missing.sav"}),
		       "Can't open missing.sav for reading", {});
}

struct samecase {
	const char *name;
	const char *output;
	const char *link; // made before the run: "hard" or "symbolic", or none
};

class same_file : public e2e, public testing::WithParamInterface<samecase> {};

TEST_P(same_file, is_refused_and_left_untouched)
{
	const samecase &c = GetParam();
	input("in.sav", fixture::make_old());
	std::set<std::string> names = {"in.sav"};
	if (c.link != nullptr) {
		if (std::string(c.link) == "hard")
			fs::create_hard_link(dir / "in.sav", dir / c.output);
		else
			fs::create_symlink("in.sav", dir / c.output);
		names.insert(c.output);
	}
	expect_failure(run({"in.sav", c.output}),
		       "Can't use the same name for input and output", names);
}

INSTANTIATE_TEST_SUITE_P(e2e, same_file,
			 testing::Values(samecase{"identical", "in.sav", nullptr},
					 samecase{"dot_slash", "./in.sav", nullptr},
					 samecase{"hard_link", "link.sav", "hard"},
					 samecase{"symbolic_link", "sym.sav", "symbolic"}),
			 [](const auto &info) { return std::string(info.param.name); });

// A Windows name in the device namespace leads to a file that its name
// alone does not tell: the output is compared with the input once open, and
// refused before anything is written.
TEST_F(e2e, input_named_through_the_device_namespace_is_refused)
{
	if (!windows)
		GTEST_SKIP() << "only Windows names have a device namespace";
	input("in.sav", fixture::make_old());
	// wine's way to a POSIX path, as \\?\GLOBALROOT\... is Windows' own.
	std::string name = "\\\\?\\unix" + (dir / "in.sav").string();
	std::replace(name.begin(), name.end(), '/', '\\');
	expect_failure(run({"in.sav", name}), "Can't use the same name for input and output");
}

TEST_F(e2e, output_that_is_a_directory)
{
	input("in.sav", fixture::make_old());
	fs::create_directory(dir / "out.sav");
	expect_failure(run({"in.sav", "out.sav"}), "Can't open out.sav file for writing",
		       {"in.sav", "out.sav"});
	EXPECT_TRUE(fs::is_directory(dir / "out.sav"));
}

TEST_F(e2e, output_in_a_missing_folder)
{
	input("in.sav", fixture::make_old());
	expect_failure(run({"in.sav", "nodir/out.sav"}),
		       "Can't open nodir/out.sav file for writing");
}

// --- failures of the pass: the output is removed ------------------------

struct versioncase {
	const char *name;
	bytes version;
};

class wrong_version : public e2e, public testing::WithParamInterface<versioncase> {};

TEST_P(wrong_version, is_refused)
{
	bytes old = fixture::make_old();
	std::copy(GetParam().version.begin(), GetParam().version.end(), old.begin());
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}), "Can only convert from version 4.83");
}

INSTANTIATE_TEST_SUITE_P(
	e2e, wrong_version,
	testing::Values(
		versioncase{"already_4_873", fixture::version_4873},
		versioncase{"big_endian_4_83", {0x40, 0x13, 0x51, 0xEB, 0x85, 0x1E, 0xB8, 0x52}},
		versioncase{"last_bit_off", {0x53, 0xB8, 0x1E, 0x85, 0xEB, 0x51, 0x13, 0x40}},
		versioncase{"nan", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}}),
	[](const auto &info) { return std::string(info.param.name); });

struct cutcase {
	const char *name;
	std::size_t length; // bytes of a valid input that remain
	unsigned size;      // the item size of the read that fails
};

class cut_input : public e2e, public testing::WithParamInterface<cutcase> {};

TEST_P(cut_input, reports_the_read_and_removes_the_output)
{
	bytes old = fixture::make_old();
	old.resize(GetParam().length);
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size " +
			       std::to_string(GetParam().size));
}

INSTANTIATE_TEST_SUITE_P(
	e2e, cut_input,
	testing::Values(cutcase{"empty", 0, 8},
			cutcase{"inside_version", 5, 8},
			cutcase{"inside_first_run", 100, 1},
			cutcase{"inside_first_entry", 1012 + 50, 112},
			cutcase{"before_second_list", 45260, 112},
			cutcase{"inside_grid", 6056 + 1000, 1},
			cutcase{"inside_a_group", 73174 + 2744 + 1, 2744},
			cutcase{"last_byte_missing", 90055, 1}),
	[](const auto &info) { return std::string(info.param.name); });

class surplus_input : public e2e, public testing::WithParamInterface<std::size_t> {};

TEST_P(surplus_input, is_reported_after_the_whole_layout)
{
	bytes old = fixture::make_old();
	old.resize(old.size() + GetParam(), 0x00);
	input("in.sav", old);
	expect_failure(run({"in.sav", "out.sav"}), "Input remaining after 90056 bytes");
}

INSTANTIATE_TEST_SUITE_P(e2e, surplus_input, testing::Values(1, 500));

TEST_F(e2e, existing_output_is_removed_when_the_conversion_fails)
{
	bytes old = fixture::make_old();
	old.resize(500);
	input("in.sav", old);
	fixture::writefile((dir / "out.sav").string(), bytes(100000, 'x'));
	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size 1");
}

// A file-size limit is a failed write, not a kill: the report names the
// item being written when the limit struck. Each limit lies well inside a
// region of the output written by one kind of item, wherever the stream's
// buffer happens to meet it.
struct limitcase {
	const char *name;
	rlim_t limit;
	const char *message;
};

class size_limit : public e2e, public testing::WithParamInterface<limitcase> {};

TEST_P(size_limit, fails_the_write_and_removes_the_output)
{
	input("in.sav", fixture::make_old());
	expect_failure(run({"in.sav", "out.sav"}, {.fsize = GetParam().limit}),
		       GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
	e2e, size_limit,
	testing::Values(
		// output 6126 to 45330: the grid, carried in one-byte items
		limitcase{"inside_the_grid", 20000, "efwrite: wrote 0 items (expected 1) of size 1"},
		// 45330 to 70980: the second entry list
		limitcase{"inside_the_entries", 56000, "efwrite: wrote 0 items (expected 1) of size 114"},
		// 73694 to 90734: the groups
		limitcase{"inside_the_groups", 80000, "efwrite: wrote 0 items (expected 1) of size 2840"},
		// one byte short of the whole output: only the final flush can fail
		limitcase{"last_byte", 91153, "Can't close out.sav file after writing"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(e2e, fifo_output_of_a_failed_conversion_is_left_in_place)
{
	bytes old = fixture::make_old();
	old.resize(500);
	input("in.sav", old);
	const int fd = fifo("out.sav");
	ASSERT_GE(fd, 0);

	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size 1",
		       {"in.sav", "out.sav"});
	EXPECT_TRUE(fs::is_fifo(dir / "out.sav"));

	// Every byte before the missing one went out, as if byte by byte.
	bytes got(1000);
	const ssize_t n = read(fd, got.data(), got.size());
	close(fd);
	got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
	bytes want = fixture::version_4873;
	want.insert(want.end(), old.begin() + 8, old.end());
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// The disk fails at the very end: the last flush, or the close, reports an
// error after every byte was handed over.
class failing_end : public e2e, public testing::WithParamInterface<const char *> {};

TEST_P(failing_end, is_a_failed_conversion)
{
	if (std::getenv("SAVLIFT_E2E_SHARED") == nullptr || std::getenv("SAVLIFT_E2E_SHIM") == nullptr)
		GTEST_SKIP() << "no shared-linked tool and fault shim to preload here";
	input("in.sav", fixture::make_old());
	expect_failure(run({"in.sav", "out.sav"}, {.fault = GetParam()}),
		       "Can't close out.sav file after writing");
}

INSTANTIATE_TEST_SUITE_P(e2e, failing_end, testing::Values("fflush", "fclose"),
			 [](const auto &info) { return std::string(info.param); });

// A surplus input is found before the trailer goes out: read back through
// a FIFO, the output holds everything but the trailer.
TEST_F(e2e, surplus_input_gets_no_trailer)
{
	bytes old = fixture::make_old({.seed = 5});
	old.push_back(0x00);
	input("in.sav", old);
	const int fd = fifo("out.sav");
	ASSERT_GE(fd, 0);

	bytes got;
	const auto drain = [&] {
		unsigned char buf[65536];
		ssize_t n;
		while ((n = read(fd, buf, sizeof buf)) > 0)
			got.insert(got.end(), buf, buf + n);
	};
	const outcome r = finish(start({"in.sav", "out.sav"}), drain);
	drain();
	close(fd);
	expect_failure(r, "Input remaining after 90056 bytes", {"in.sav", "out.sav"});
	old.pop_back();
	bytes want = fixture::convert_model(old, fixture::old_picks(old));
	want.resize(91152);
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// --- links, directories and the tool's own streams ----------------------

// A failure through a symbolic link removes the file behind it, the one
// this run wrote (whether it existed before or this run created it), and
// leaves the link.
class failure_through_a_link : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(failure_through_a_link, removes_the_file_behind_it)
{
	bytes old = fixture::make_old();
	old.resize(50000);
	input("in.sav", old);
	if (GetParam())
		fixture::writefile((dir / "target.sav").string(), bytes(10, 'x'));
	fs::create_symlink("target.sav", dir / "link.sav");
	expect_failure(run({"in.sav", "link.sav"}),
		       "efread: read 0 items (expected 1) of size 112",
		       {"in.sav", "link.sav"});
	EXPECT_TRUE(fs::is_symlink(dir / "link.sav"));
}

INSTANTIATE_TEST_SUITE_P(e2e, failure_through_a_link, testing::Bool(),
			 [](const auto &info) {
				 return std::string(info.param ? "to_an_existing_file" : "dangling");
			 });

TEST_F(e2e, conversion_through_a_link_writes_the_file_behind_it)
{
	const bytes old = fixture::make_old({.seed = 9});
	input("in.sav", old);
	fs::create_symlink("target.sav", dir / "link.sav");
	expect(run({"in.sav", "link.sav"}), 0, converted, "",
	       {"in.sav", "link.sav", "target.sav"});
	EXPECT_TRUE(fs::is_symlink(dir / "link.sav"));
	expect_conversion_of(old, "target.sav");
}

TEST_F(e2e, directory_as_input_touches_no_file)
{
	fs::create_directory(dir / "adir");
	input("keep.sav", {'k', 'e', 'e', 'p'});
	expect_failure(run({"adir", "keep.sav"}), "Can't open adir for reading",
		       {"adir", "keep.sav"});
}

// The output names the very file or pipe that the tool's stdout or stderr
// is: refused before it is opened, so the save and the messages never mix.
struct streamcase {
	const char *name;
	int fd;             // 1 or 2: which of the tool's streams
	const char *output; // the name given for the output
};

class own_stream : public e2e, public testing::WithParamInterface<streamcase> {};

TEST_P(own_stream, file_is_refused_and_left_as_it_was)
{
	if (windows)
		GTEST_SKIP() << "wine tells no identity of the streams it hands down";
	const streamcase &c = GetParam();
	input("in.sav", fixture::make_old());
	const std::string text = "kept\n";
	const fs::path log = dir / "log.txt";
	fixture::writefile(log.string(), bytes(text.begin(), text.end()));
	const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
	ASSERT_GE(fd, 0);
	how h;
	(c.fd == 1 ? h.out : h.err) = fd;
	const outcome r = run({"in.sav", c.output}, h);
	close(fd);

	const std::string which = c.fd == 1 ? "output" : "error";
	const std::string rep = report(std::string("Can't use ") + c.output +
				       " as output: it is standard " + which);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "log.txt"}));
	const bytes after = contents("log.txt");
	const std::string want = text + (c.fd == 2 ? rep : "");
	EXPECT_TRUE(after == bytes(want.begin(), want.end()))
		<< "log.txt changed: " << after.size() << " bytes";
	EXPECT_EQ(c.fd == 1 ? r.err : r.out, c.fd == 1 ? rep : "");
}

INSTANTIATE_TEST_SUITE_P(
	e2e, own_stream,
	testing::Values(streamcase{"stdout_by_its_name", 1, "log.txt"},
			streamcase{"stdout_through_proc", 1, "/proc/self/fd/1"},
			streamcase{"stderr_by_another_name", 2, "./log.txt"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(e2e, stdout_pipe_as_output_is_refused)
{
	if (windows)
		GTEST_SKIP() << "a /proc name is no name of a Windows program";
	input("in.sav", fixture::make_old());
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
	std::size_t came = 0;
	const auto drain = [&] {
		char buf[65536];
		ssize_t n;
		while ((n = read(p[0], buf, sizeof buf)) > 0)
			came += static_cast<std::size_t>(n);
	};
	const outcome r = finish(start({"in.sav", "/proc/self/fd/1"}, {.out = p[1]}), drain);
	close(p[1]);
	drain();
	close(p[0]);
	EXPECT_EQ(came, 0u) << "something went down the pipe";
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, report("Can't use /proc/self/fd/1 as output: it is standard output"));
	EXPECT_EQ(files(), std::set<std::string>{"in.sav"});
}

// --- closed pipes, signals ----------------------------------------------

// A pipe whose reader has gone: writing to it must not kill the tool.
TEST_F(e2e, closed_pipes_do_not_kill_the_tool)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	close(p[0]);

	bytes cut = fixture::make_old();
	cut.resize(50000);
	input("cut.sav", cut);
	outcome r = run({"cut.sav", "out.sav"}, {.err = p[1]});
	EXPECT_EQ(r.status, 1) << "a failure whose report cannot be written";
	EXPECT_EQ(files(), std::set<std::string>{"cut.sav"});

	const bytes old = fixture::make_old({.seed = 4});
	input("in.sav", old);
	r = run({"in.sav", "out.sav"}, {.out = p[1]});
	close(p[1]);
	EXPECT_EQ(r.status, 0) << "a conversion whose success line cannot be written";
	EXPECT_EQ(r.err, "");
	expect_conversion_of(old, "out.sav");
}

// The input is a FIFO that the test feeds: a part of it, then (once part of
// the output has reached the file) the signal, then the rest.
struct signalcase {
	std::string name;
	int sig;
	bool ignored; // ignored in the child beforehand: the run goes on
};

std::vector<signalcase> signalcases()
{
	std::vector<signalcase> cases;
	for (const namedsignal &s : endsignals)
		cases.push_back({s.name, s.sig, false});
	cases.push_back({"sighup_ignored", SIGHUP, true}); // as nohup does
	cases.push_back({"sigquit_ignored", SIGQUIT, true});
	cases.push_back({"sigusr1_ignored", SIGUSR1, true});
	return cases;
}

void PrintTo(const signalcase &c, std::ostream *os)
{
	*os << c.name;
}

class interrupted : public e2e, public testing::WithParamInterface<signalcase> {};

TEST_P(interrupted, run_leaves_no_output)
{
	const signalcase &c = GetParam();
	if (c.sig != SIGINT && windows)
		GTEST_SKIP() << "Windows has no such signal: only Ctrl-C (SIGINT) reaches the tool";
	if (c.ignored && emulated)
		GTEST_SKIP() << "under qemu an ignored signal can still cut a read short (EINTR)";
	if (c.sig == SIGRTMIN && emulated)
		GTEST_SKIP() << "qemu keeps the lowest real-time signals of the host for itself and "
				"hands them to the tool under other numbers";
	if (c.ignored && node)
		GTEST_SKIP() << "Node sets every signal but SIGPIPE and SIGXFSZ back to its default "
				"at start: an ignored signal does not stay ignored";
	if (node)
		GTEST_SKIP() << nodesignals;
	const bytes old = fixture::make_old({.seed = 6, .zero_picks = false});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);

	const pid_t pid = start({"in.fifo", "out.sav"}, {.ignore = c.ignored ? c.sig : 0});
	ASSERT_TRUE(eventually([&] { return arrived("out.sav"); })) << "no output arrived";
	ASSERT_EQ(kill(pid, c.sig), 0);

	std::size_t at = first;
	const auto feed = [&] {
		while (at < old.size()) {
			const ssize_t n = write(fd, old.data() + at, old.size() - at);
			if (n <= 0)
				return;
			at += static_cast<std::size_t>(n);
		}
	};
	// The rest goes in only for a run that must survive; then the end.
	const outcome r = finish(pid, [&] {
		if (c.ignored) {
			feed();
			if (at == old.size())
				at++, close(fd);
		}
	});
	if (at <= old.size())
		close(fd);

	if (c.ignored) {
		expect(r, 0, converted, "", {"in.fifo", "out.sav"});
		expect_conversion_of(old, "out.sav");
		return;
	}
	expect_ended_by(r, c.sig);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(toolerr(r.err), "");
	EXPECT_EQ(files(), std::set<std::string>{"in.fifo"});
}

INSTANTIATE_TEST_SUITE_P(e2e, interrupted, testing::ValuesIn(signalcases()),
			 [](const auto &info) { return info.param.name; });

// A stop while the failure path waits on the output (a FIFO that its
// reader keeps full, so the close cannot hand over the last bytes) still
// ends the run, by that signal, and at once.
TEST_F(e2e, signal_while_a_failure_waits_on_the_output_ends_the_run)
{
	if (windows)
		GTEST_SKIP() << "under wine the output's last buffer goes out before the report "
				"does: the failure path never waits in the close";
	if (node)
		GTEST_SKIP() << nodesignals;
	// Cut inside an entry of the first list: 1012 + 32 * 114 = 4660 bytes
	// are out by then, more than the pipe holds (one stream buffer of 4096
	// fills it) and less than the pipe and a second buffer, so the failure
	// is found with the rest still buffered.
	bytes old = fixture::make_old();
	old.resize(fixture::old_list1 + 32 * 112 + 10);
	input("in.sav", old);
	const int fd = fifo("out.sav");
	ASSERT_GE(fd, 0);
	ASSERT_EQ(fcntl(fd, F_SETPIPE_SZ, 4096), 4096);
	const std::string rep = report("efread: read 0 items (expected 1) of size 112");

	const pid_t pid = start({"in.sav", "out.sav"});
	// The report goes out before the output is closed.
	ASSERT_TRUE(eventually([&] {
		return fixture::readfile((root / "stderr").string()).size() >= rep.size();
	})) << "no report";
	EXPECT_TRUE(eventually([&] { return asleep(pid, "pipe_write"); }, 5s))
		<< "the close never waited on the full FIFO";
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	const outcome r = finish(pid, {}, 2s);
	close(fd);

	expect_ended_by(r, SIGTERM);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, rep);
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	EXPECT_TRUE(fs::is_fifo(dir / "out.sav"));
}

// An open of the output that blocks (a FIFO that nobody opens for reading)
// is no place to hold the stop signals: the run ends by them at once.
class blocked_open : public e2e, public testing::WithParamInterface<namedsignal> {};

TEST_P(blocked_open, is_ended_by_the_signal_at_once)
{
	const int sig = GetParam().sig;
	if (sig != SIGINT && windows)
		GTEST_SKIP() << "Windows has no such signal: only Ctrl-C (SIGINT) reaches the tool";
	input("in.sav", fixture::make_old());
	ASSERT_EQ(mkfifo((dir / "out.sav").c_str(), 0644), 0);

	const pid_t pid = start({"in.sav", "out.sav"});
	// Natively the kernel tells where the tool waits; under wine, whose
	// open of a FIFO does not wait, give it the time to get that far.
	if (windows)
		usleep(300000);
	EXPECT_TRUE(eventually([&] { return asleep(pid, windows ? nullptr : "wait_for_partner"); }, 5s))
		<< "the open never blocked";
	ASSERT_EQ(kill(pid, sig), 0);
	const outcome r = finish(pid, {}, windows ? 5s : 2s);

	expect_ended_by(r, sig);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	EXPECT_TRUE(fs::is_fifo(dir / "out.sav"));
}

INSTANTIATE_TEST_SUITE_P(e2e, blocked_open,
			 testing::Values(namedsignal{"sigint", SIGINT}, namedsignal{"sigterm", SIGTERM}),
			 [](const auto &info) { return std::string(info.param.name); });

// Once the output is complete and closed, a stop (here while the success
// line waits on a full pipe) ends the run at once, as the success it is.
TEST_F(e2e, signal_after_the_output_is_complete_ends_in_success)
{
	if (windows)
		GTEST_SKIP() << "Windows has no such signal: only Ctrl-C (SIGINT) reaches the tool";
	if (node)
		GTEST_SKIP() << nodesignals;
	const bytes old = fixture::make_old({.seed = 14});
	input("in.sav", old);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// Full before the tool starts, and never read.
	ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
	std::size_t filled = 0;
	const std::vector<char> chunk(4096, 'f');
	for (std::size_t n : {chunk.size(), std::size_t{1}}) {
		ssize_t put;
		while ((put = write(p[1], chunk.data(), n)) > 0)
			filled += static_cast<std::size_t>(put);
	}
	ASSERT_EQ(errno, EAGAIN);
	ASSERT_EQ(fcntl(p[1], F_SETFL, 0), 0);

	const pid_t pid = start({"in.sav", "out.sav"}, {.out = p[1]});
	ASSERT_TRUE(eventually([&] {
		std::error_code ec;
		return fs::file_size(dir / "out.sav", ec) == fixture::new_size && !ec;
	})) << "the output never became complete";
	EXPECT_TRUE(eventually([&] { return asleep(pid, "pipe_write"); }, 5s))
		<< "the success line never waited on the full pipe";
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	const outcome r = finish(pid, {}, 2s);
	close(p[1]);

	std::size_t came = 0;
	ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
	std::vector<char> buf(65536);
	ssize_t n;
	while ((n = read(p[0], buf.data(), buf.size())) > 0)
		came += static_cast<std::size_t>(n);
	close(p[0]);

	EXPECT_EQ(r.status, 0) << "a complete conversion ended as an interrupted one";
	EXPECT_EQ(came, filled) << "the tool wrote into the full pipe";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	expect_conversion_of(old, "out.sav");
}

// Under Windows the system itself removes an output marked for deletion
// when the process ends, however it ends: here killed outright.
TEST_F(e2e, killed_run_leaves_no_output)
{
	if (!windows)
		GTEST_SKIP() << "SIGKILL cannot be caught: a POSIX system keeps the partial output";
	const bytes old = fixture::make_old({.seed = 6});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return arrived("out.sav"); })) << "no output arrived";
	ASSERT_EQ(kill(pid, SIGKILL), 0);
	const outcome r = finish(pid);
	close(fd);

	EXPECT_EQ(r.status, 128 + SIGKILL);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// The system removes it as it closes the dead process's handles,
	// shortly after the process is gone.
	EXPECT_TRUE(eventually([&] { return !fs::exists(dir / "out.sav"); }, 10s))
		<< "the partial output stays";
	EXPECT_EQ(files(), std::set<std::string>{"in.fifo"});
}

// --- the output's name and folder changing under the run ----------------

// The output renamed during the run and another file put under its name:
// a failure then touches the other file not at all, and leaves no partial
// conversion under the new name.
TEST_F(e2e, output_renamed_during_the_run_and_replaced_then_a_failure)
{
	if (node)
		GTEST_SKIP() << "the WebAssembly runtime reaches an open file by the name it was "
				"opened under: once renamed, the output is out of its reach";
	const bytes old = fixture::make_old({.seed = 15});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return arrived("out.sav"); })) << "no output arrived";
	fs::rename(dir / "out.sav", dir / "moved.sav");
	const std::string text = "other\n";
	const bytes other(text.begin(), text.end());
	fixture::writefile((dir / "out.sav").string(), other);
	close(fd); // the input ends early, inside the grid
	const outcome r = finish(pid);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, report("efread: read 0 items (expected 1) of size 1"));
	EXPECT_TRUE(fs::is_regular_file(dir / "out.sav") && contents("out.sav") == other)
		<< "the file that took the output's name was changed or removed";
	// The new name is not known to the tool: the file it wrote stays, but
	// emptied. Windows removes it through its delete-on-close mark; wine
	// removes such a file by the name it had at open, and keeps it here.
	const bool stays = fs::exists(dir / "moved.sav");
	if (!windows) {
		EXPECT_TRUE(stays) << "the moved output is gone";
	}
	if (stays) {
		EXPECT_TRUE(fs::is_regular_file(dir / "moved.sav"));
		EXPECT_EQ(contents("moved.sav").size(), 0u)
			<< "the moved output keeps a partial conversion";
	}
	std::set<std::string> names = {"in.fifo", "out.sav"};
	if (stays)
		names.insert("moved.sav");
	EXPECT_EQ(files(), names);
}

// The working folder renamed during the run: the removal still reaches the
// file this run wrote, after a failure and after a signal alike.
class folder_renamed : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(folder_renamed, during_the_run_leaves_no_output)
{
	if (windows)
		GTEST_SKIP() << "wine removes a file marked delete-on-close by the path it had at "
				"open: in a renamed folder that file stays, emptied";
	const bool signalled = GetParam();
	if (signalled && node)
		GTEST_SKIP() << nodesignals;
	const bytes old = fixture::make_old({.seed = 16});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return arrived("out.sav"); })) << "no output arrived";
	const fs::path moved = root / "moved";
	fs::rename(dir, moved);
	dir = moved;
	if (signalled)
		ASSERT_EQ(kill(pid, SIGTERM), 0);
	else
		close(fd); // the input ends early, inside the grid
	const outcome r = finish(pid);
	if (signalled)
		close(fd);

	if (signalled) {
		expect_ended_by(r, SIGTERM);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(files(), std::set<std::string>{"in.fifo"});
	} else {
		expect_failure(r, "efread: read 0 items (expected 1) of size 1", {"in.fifo"});
	}
}

INSTANTIATE_TEST_SUITE_P(e2e, folder_renamed, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "then_sigterm" : "then_a_failure");
});

// A file in an open folder, through descriptors only.
bool writeat(int dirfd, const char *name, const bytes &data)
{
	const int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return false;
	const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
	return close(fd) == 0 && ok;
}

bytes readat(int dirfd, const char *name)
{
	bytes data;
	const int fd = openat(dirfd, name, O_RDONLY);
	if (fd < 0)
		return data;
	unsigned char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		data.insert(data.end(), buf, buf + n);
	close(fd);
	return data;
}

// Output through a symbolic link in a folder deeper than any path can
// name: a failure removes the file behind the link, and keeps the link.
class deep_folder : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(deep_folder, failure_through_a_link_leaves_nothing_behind_it)
{
	if (windows)
		GTEST_SKIP() << "Windows removes through the output's handle, whatever its path";
	// Made, entered and (by TearDown) removed through descriptors: no call
	// that takes the whole path works down there.
	struct holder {
		int fd;
		~holder()
		{
			if (fd >= 0)
				close(fd);
		}
	} deep{open(dir.c_str(), O_RDONLY | O_DIRECTORY)};
	ASSERT_GE(deep.fd, 0);
	const std::string name(200, 'd');
	std::size_t length = dir.string().size();
	while (length <= PATH_MAX) {
		ASSERT_EQ(mkdirat(deep.fd, name.c_str(), 0755), 0) << std::strerror(errno);
		const int next = openat(deep.fd, name.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_GE(next, 0) << std::strerror(errno);
		close(deep.fd);
		deep.fd = next;
		length += 1 + name.size();
	}

	bytes old = fixture::make_old();
	old.resize(50000);
	ASSERT_TRUE(writeat(deep.fd, "in.sav", old));
	if (GetParam()) {
		ASSERT_TRUE(writeat(deep.fd, "target.sav", bytes(10, 'x')));
	}
	ASSERT_EQ(symlinkat("target.sav", deep.fd, "link.sav"), 0);

	const outcome r = run({"in.sav", "link.sav"}, {.cwd = deep.fd});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, report("efread: read 0 items (expected 1) of size 112"));
	EXPECT_EQ(filesat(deep.fd), (std::set<std::string>{"in.sav", "link.sav"}));
	struct stat st;
	EXPECT_TRUE(fstatat(deep.fd, "link.sav", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
		<< "the link is no longer a link";
	EXPECT_TRUE(readat(deep.fd, "in.sav") == old) << "in.sav was changed";
}

INSTANTIATE_TEST_SUITE_P(e2e, deep_folder, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "to_an_existing_file" : "dangling");
});

// An existing output that another program holds under a lease (as a file
// server does for its clients): the open waits for the lease to be given
// up, as any writer's would, instead of failing.
TEST_F(e2e, output_under_a_lease_is_written_once_it_is_given_up)
{
	if (windows)
		GTEST_SKIP() << "leases are a Linux matter";
	const bytes old = fixture::make_old({.seed = 17});
	input("in.sav", old);
	fixture::writefile((dir / "out.sav").string(), {'o', 'l', 'd', '\n'});
	// The lease's holder is told of the breaking by SIGIO, which would end
	// this test: it gives the lease up when the tool is seen waiting.
	struct sigaction ignore = {}, before;
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGIO, &ignore, &before), 0);
	const int fd = open((dir / "out.sav").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
		const int e = errno;
		close(fd);
		sigaction(SIGIO, &before, nullptr);
		GTEST_SKIP() << "the temporary folder takes no lease: " << std::strerror(e);
	}
	const pid_t pid = start({"in.sav", "out.sav"});
	EXPECT_TRUE(eventually([&] { return asleep(pid, "lease"); }, 10s))
		<< "the tool did not wait for the lease";
	fcntl(fd, F_SETLEASE, F_UNLCK);
	close(fd);
	sigaction(SIGIO, &before, nullptr);
	expect(finish(pid), 0, converted, "", {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
}

// --- what the output is: another link to it, a device --------------------

// The output had a second hard link: after a failure, that other name
// holds no partial conversion.
TEST_F(e2e, failure_leaves_no_partial_conversion_under_another_link)
{
	bytes old = fixture::make_old();
	old.resize(50000);
	input("in.sav", old);
	fixture::writefile((dir / "out.sav").string(), bytes(100000, 'x'));
	fs::create_hard_link(dir / "out.sav", dir / "other.sav");
	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size 112", {"in.sav", "other.sav"});
	EXPECT_TRUE(fs::is_regular_file(dir / "other.sav"));
	EXPECT_EQ(contents("other.sav").size(), 0u) << "the other name keeps a partial conversion";
}

// A device as the output (one made in the case folder with the null
// device's numbers) is written to, and never removed.
class device_output : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(device_output, is_written_and_kept)
{
	const bool complete = GetParam();
	const fs::path node = dir / "out.sav";
	if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
		GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
	const int probe = open(node.c_str(), O_WRONLY);
	if (probe < 0)
		GTEST_SKIP() << "the temporary folder refuses devices: " << std::strerror(errno);
	close(probe);

	bytes old = fixture::make_old({.seed = 13});
	if (!complete)
		old.resize(50000);
	input("in.sav", old);
	const outcome r = run({"in.sav", "out.sav"});
	if (complete)
		expect(r, 0, converted, "", {"in.sav", "out.sav"});
	else
		expect_failure(r, "efread: read 0 items (expected 1) of size 112", {"in.sav", "out.sav"});
	struct stat st;
	ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the device is gone";
	EXPECT_TRUE(S_ISCHR(st.st_mode)) << "no longer a device";
	EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

INSTANTIATE_TEST_SUITE_P(e2e, device_output, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "complete_input" : "cut_input");
});

// --- names beyond ASCII -------------------------------------------------

struct namecase {
	const char *name;
	const char *input;
	const char *output;
};

class names : public e2e, public testing::WithParamInterface<namecase> {};

TEST_P(names, convert_under_exactly_the_names_given)
{
	const namecase &c = GetParam();
	const bytes old = fixture::make_old({.seed = 8});
	input(c.input, old);
	expect(run({c.input, c.output}), 0, converted, "", {c.input, c.output});
	const bytes got = contents(c.output);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

TEST_P(names, missing_input_is_named_byte_for_byte)
{
	const namecase &c = GetParam();
	expect_failure(run({c.input, c.output}),
		       std::string("Can't open ") + c.input + " for reading", {});
}

INSTANTIATE_TEST_SUITE_P(
	e2e, names,
	testing::Values(namecase{"latin", "zoë-çà.sav", "new-zoë.sav"},
			namecase{"cyrillic", "Дмитрий.sav", "Дмитрий-4.873.sav"},
			namecase{"cjk", "存档.sav", "新存档.sav"},
			namecase{"emoji", "save 😀.sav", "new 😀.sav"},
			namecase{"spaces", "my old save.sav", " new save .sav"}),
	[](const auto &info) { return std::string(info.param.name); });

// Names whose characters an 8-bit code page holds at 0x80 to 0x9F: another
// spelling of the same file is still the same file.
struct samenamecase {
	const char *name;
	const char *input;
	const char *output;
	bool foldscase; // only where names ignore letter case
};

class same_name : public e2e, public testing::WithParamInterface<samenamecase> {};

TEST_P(same_name, is_refused_and_the_input_kept)
{
	const samenamecase &c = GetParam();
	if (c.foldscase && !windows)
		GTEST_SKIP() << "names here keep their letter case";
	input(c.input, fixture::make_old());
	expect_failure(run({c.input, c.output}),
		       "Can't use the same name for input and output", {c.input});
}

INSTANTIATE_TEST_SUITE_P(
	e2e, same_name,
	testing::Values(samenamecase{"apostrophe", "Player’s.sav", "./Player’s.sav", false},
			samenamecase{"euro", "€uro.sav", "./€uro.sav", false},
			samenamecase{"quote", "“quoted”.sav", "./“quoted”.sav", false},
			samenamecase{"letter_case", "Player’s.sav", "PLAYER’S.SAV", true}),
	[](const auto &info) { return std::string(info.param.name); });

// --- successful conversions, checked against the independent model -------

TEST_F(e2e, converts_every_byte_when_no_pick_is_zero)
{
	const bytes old = fixture::make_old({.seed = 7, .zero_picks = false});
	const bytes got = convert(old);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

TEST_F(e2e, fills_zero_picks_of_groups_one_to_five)
{
	const bytes old = fixture::make_old({.seed = 11, .zero_picks = true});
	const bytes got = convert(old);
	ASSERT_EQ(got.size(), fixture::new_size);

	const std::array<unsigned char, 6> picks = fixture::new_picks(got);
	EXPECT_EQ(picks[0], 0) << "group 0 keeps its zero";
	for (int g = 1; g < 6; g++) {
		const int p = picks[static_cast<std::size_t>(g)];
		EXPECT_TRUE(p == g || p == g + 6 || p == g + 12 || p == g + 18)
			<< "group " << g << " got " << p;
	}
	const bytes want = fixture::convert_model(old, picks);
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// The generator is seeded from the clock: runs in different seconds fill
// the zero picks differently. Four runs all alike would happen by chance
// less than once in a hundred million times.
TEST_F(e2e, runs_in_different_seconds_draw_differently)
{
	const bytes old = fixture::make_old({.seed = 12, .zero_picks = true});
	input("in.sav", old);
	std::set<std::array<unsigned char, 6>> seen;
	std::time_t last = std::time(nullptr);
	for (int i = 0; i < 4; i++) {
		while (std::time(nullptr) == last)
			usleep(10000);
		expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
		last = std::time(nullptr); // the run's second, or a later one
		seen.insert(fixture::new_picks(contents("out.sav")));
	}
	EXPECT_GT(seen.size(), 1u) << "every run filled the same picks";
}

TEST_F(e2e, replaces_an_existing_longer_output)
{
	const bytes old = fixture::make_old({.seed = 3});
	fixture::writefile((dir / "out.sav").string(), bytes(100000, 'x'));
	const bytes got = convert(old);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

} // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (argc < 2) {
		std::fprintf(stderr, "usage: savlift_e2e TOOL [LAUNCHER ...]\n");
		return 2;
	}
	// The launcher, if any, comes first on the child's command line.
	for (int i = 2; i < argc; i++)
		command.emplace_back(argv[i]);
	command.push_back(fs::absolute(argv[1]).string());
	windows = fs::path(argv[1]).extension() == ".exe";
	node = fs::path(argv[1]).extension() == ".js";
	emulated = argc > 2 && !windows && !node;
	return RUN_ALL_TESTS();
}
