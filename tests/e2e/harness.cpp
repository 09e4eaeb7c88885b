#include "harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace harness {

std::vector<std::string> command;
bool windows = false;
bool emulated = false;
bool node = false;

std::string report(const std::string &message)
{
	return "savlift: " + message + ".\n" + notconverted;
}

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

bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
	const auto end = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		usleep(1000);
	}
	return true;
}

namespace {

std::string firstline(const std::string &path)
{
	std::ifstream f(path);
	std::string line;
	std::getline(f, line);
	return line;
}

} // namespace

namespace {

bool sleeping(const std::string &proc)
{
	const std::string stat = firstline(proc + "/stat");
	const auto paren = stat.rfind(')');
	return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// Whether this kernel names where a process sleeps, told once from a child
// that sleeps on a pipe for the purpose: where it does, a process that has
// just woken (its function read as "0") is not taken for one asleep.
bool wchannamed()
{
	static const bool named = [] {
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0)
			return false;
		const pid_t child = fork();
		if (child == 0) {
			// Sleeps until the write end closes: its own copy first.
			close(p[1]);
			char c;
			(void)!read(p[0], &c, 1);
			_exit(0);
		}
		close(p[0]);
		const std::string proc = "/proc/" + std::to_string(child);
		bool sleeps = false;
		std::string wchan;
		for (int i = 0; i < 100000 && !sleeps; i++) {
			sleeps = sleeping(proc);
			wchan = firstline(proc + "/wchan");
		}
		close(p[1]);
		waitpid(child, nullptr, 0);
		return sleeps && !wchan.empty() && wchan != "0";
	}();
	return named;
}

} // namespace

bool asleep(pid_t pid, const char *where)
{
	const std::string proc = "/proc/" + std::to_string(pid);
	if (!sleeping(proc))
		return false;
	if (where == nullptr)
		return true;
	const std::string wchan = firstline(proc + "/wchan");
	if (wchan.find(where) != std::string::npos)
		return true;
	return !wchannamed() && (wchan.empty() || wchan == "0");
}

bool holds(pid_t pid, const fs::path &file)
{
	std::error_code ec;
	for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
		const fs::path target = fs::read_symlink(fd.path(), ec);
		if (!ec && target == file)
			return true;
	}
	return false;
}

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

bool setattribute(const fs::path &file, int flag, bool on)
{
	const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return false;
	int flags = 0;
	bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	flags = on ? flags | flag : flags & ~flag;
	done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	close(fd);
	return done;
}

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

void e2e::SetUp()
{
	std::string templ = (fs::temp_directory_path() / "savlift-e2e-XXXXXX").string();
	ASSERT_NE(mkdtemp(templ.data()), nullptr);
	root = templ;
	dir = root / "case";
	fs::create_directory(dir);
}

void e2e::TearDown()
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

void e2e::input(const std::string &name, const bytes &data)
{
	fixture::writefile((dir / name).string(), data);
	inputs[name] = {data, fs::last_write_time(dir / name)};
}

bytes e2e::contents(const std::string &name) const
{
	return fixture::readfile((dir / name).string());
}

std::set<std::string> e2e::files() const
{
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator(dir))
		names.insert(e.path().filename().string());
	return names;
}

std::set<std::string> e2e::ownfiles() const
{
	std::set<std::string> own;
	for (const std::string &name : files())
		if (ownname(name))
			own.insert(name);
	return own;
}

std::string e2e::script(const std::string &name, const std::string &body) const
{
	const fs::path p = root / name;
	std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
	fs::permissions(p, fs::perms::owner_all);
	return p.string();
}

pid_t e2e::start(const std::vector<std::string> &args, const how &h)
{
	std::vector<std::string> words = command;
	if (!h.emulator.empty()) {
		words = h.emulator;
		words.push_back(command.back());
	}
	if (!h.tool.empty())
		words.back() = h.tool;
	if (!h.via.empty()) {
		words.insert(words.end() - 1, h.via);
		words.insert(words.end() - 1, h.viahow.begin(), h.viahow.end());
	}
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
		const int i = h.in >= 0 ? h.in : open(in.c_str(), O_RDONLY);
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
		if (h.umask)
			umask(*h.umask);
		if (h.nofile) {
			const rlimit lim = {*h.nofile, *h.nofile};
			if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
				_exit(126);
		}
		// Root passes every permission check: a case about them runs
		// as nobody. The tool is opened first, so that a build in a
		// folder closed to others still starts: only the file's own mode
		// is checked then.
		const int tool = h.nobody && command.size() == 1 ? open(argv[0], O_PATH | O_CLOEXEC) : -1;
		if (h.nobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
				 setresuid(65534, 65534, 65534) != 0))
			_exit(126);
		for (const int fd : h.closed)
			close(fd);
		if (tool >= 0)
			fexecve(tool, argv.data(), environ);
		else
			execvp(argv[0], argv.data());
		_exit(127);
	}
	EXPECT_GT(pid, 0) << "could not start " << command.back();
	if (pid > 0)
		running.push_back(pid);
	return pid;
}

outcome e2e::finish(pid_t pid, const std::function<void()> &meanwhile,
		    std::chrono::milliseconds limit)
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
	{
		r.signaled = WIFSIGNALED(status);
		r.status = WIFEXITED(status) ? WEXITSTATUS(status)
					     : 128 + WTERMSIG(status);
	}
	const bytes o = fixture::readfile((root / "stdout").string());
	const bytes e = fixture::readfile((root / "stderr").string());
	r.out.assign(o.begin(), o.end());
	r.err.assign(e.begin(), e.end());
	return r;
}

outcome e2e::run(const std::vector<std::string> &args, const how &h)
{
	outcome r = finish(start(args, h));
	// The tool never ends with status 1 without a word on an error stream
	// that is ours: it reports, or prints its usage. Under wine, on a
	// loaded machine, the launch itself now and then ends so, in a few
	// milliseconds and before the tool starts, so that nothing was
	// touched: started again.
	const bool ourerr = h.err < 0 && std::find(h.closed.begin(), h.closed.end(), 2) == h.closed.end();
	for (int again = 0; windows && ourerr && again < 2 && r.status == 1 && r.out.empty() &&
			    r.err.empty();
	     again++) {
		std::cerr << "wine ended before the tool started: started again\n";
		r = finish(start(args, h));
	}
	return r;
}

void e2e::expect(const outcome &r, int status, const std::string &out,
		 const std::string &err, const std::set<std::string> &names)
{
	EXPECT_EQ(r.status, status);
	EXPECT_EQ(r.out, out);
	EXPECT_EQ(r.err, err);
	expect_files(names);
}

void e2e::expect_files(const std::set<std::string> &names)
{
	if (windows)
		(void)eventually([&] { return files() == names; });
	EXPECT_EQ(files(), names);
}

bytes e2e::convert(const bytes &old)
{
	input("in.sav", old);
	expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
	return contents("out.sav");
}

int e2e::fifo(const std::string &name)
{
	const fs::path p = dir / name;
	if (mkfifo(p.c_str(), 0644) != 0)
		return -1;
	return open(p.c_str(), O_RDWR | O_NONBLOCK);
}

int e2e::feeding(const bytes &old)
{
	const int fd = fifo("in.fifo");
	if (fd >= 0 && write(fd, old.data(), first) != static_cast<ssize_t>(first)) {
		close(fd);
		return -1;
	}
	return fd;
}

bool e2e::arrived(const std::string &name) const
{
	std::error_code ec;
	const auto n = fs::file_size(dir / name, ec);
	return !ec && n > 0;
}

bool ownname(const std::string &name)
{
	const std::string prefix = ".savlift-", suffix = ".tmp";
	if (name.size() != prefix.size() + 8 + suffix.size() || !name.starts_with(prefix) ||
	    !name.ends_with(suffix))
		return false;
	return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
			   name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
			   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool e2e::drained(int fd)
{
	int n = -1;
	return ioctl(fd, FIONREAD, &n) == 0 && n == 0;
}

void e2e::expect_ended_by(const outcome &r, int sig)
{
	if (windows) {
		EXPECT_NE(r.status, 0);
	} else {
		// Death by the signal, which a shell loop needs in order to stop,
		// not an exit that only looks like it.
		EXPECT_TRUE(r.signaled) << "exited with status " << r.status << ", not ended by a signal";
		EXPECT_EQ(r.status, 128 + sig) << "not ended by the signal";
	}
}

std::string e2e::toolerr(const std::string &err)
{
	const std::string note = "qemu: uncaught target signal ";
	const auto end = err.find('\n');
	if (emulated && err.starts_with(note) && end != std::string::npos)
		return err.substr(end + 1);
	return err;
}

void e2e::expect_conversion_of(const bytes &old, const std::string &name)
{
	const bytes got = contents(name);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << name << ": " << firstdiff(got, want);
}

void e2e::expect_failure(const outcome &r, const std::string &message,
			 const std::set<std::string> &names)
{
	expect(r, 1, "", report(message), names);
}

} // namespace harness
