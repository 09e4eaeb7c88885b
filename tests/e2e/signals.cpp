// End to end, signals and ends: closed pipes, a signal at each stage of the
// run, a run killed outright.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

class signals : public e2e {};

// --- closed pipes, signals ----------------------------------------------

// A pipe whose reader has gone: writing to it must not kill the tool.
TEST_F(signals, ntfs_closed_pipes_do_not_kill_the_tool)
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

// The same before any output is made: what goes into the closed error
// pipe first (the usage line, the report of a missing input) must not
// kill the tool either.
struct earlycase {
	std::string name;
	std::vector<std::string> args;
	bool input;                  // in.sav is there
	std::set<std::string> names; // what the folder holds afterwards
};

class closed_error_pipe : public e2e, public testing::WithParamInterface<earlycase> {};

TEST_P(closed_error_pipe, early_failure_exits_with_status_1)
{
	const earlycase &c = GetParam();
	if (c.input)
		input("in.sav", fixture::make_old());
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	close(p[0]);
	const outcome r = run(c.args, {.err = p[1]});
	close(p[1]);
	EXPECT_FALSE(r.signaled) << "ended by signal " << r.status - 128;
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	expect_files(c.names);
}

INSTANTIATE_TEST_SUITE_P(
	signals, closed_error_pipe,
	testing::Values(earlycase{"usage", {"in.sav"}, true, {"in.sav"}},
			earlycase{"missing_input", {"missing.sav", "out.sav"}, false, {}}),
	[](const auto &info) { return info.param.name; });

// The input is a FIFO that the test feeds: a part of it, then (once the
// tool has read that part, and so created its output) the signal, then
// the rest.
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

class interrupted : public e2e, public testing::WithParamInterface<signalcase> {};

TEST_P(interrupted, ntfs_run_leaves_no_output)
{
	const signalcase &c = GetParam();
	if (c.sig != SIGINT)
		NEED(cap::posix_signals);
	if (c.ignored)
		NEED(cap::ignored_signals);
	if (c.sig == SIGRTMIN)
		NEED(cap::lowest_rt_signal);
	NEED(cap::signals);
	const bytes old = fixture::make_old({.seed = 6, .zero_picks = false});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);

	const pid_t pid = start({"in.fifo", "out.sav"}, {.ignore = c.ignored ? c.sig : 0});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";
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
	expect_files({"in.fifo"});
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted, testing::ValuesIn(signalcases()),
			 [](const auto &info) { return info.param.name; });

// A stop while the failure path waits on the output (a FIFO that its
// reader keeps full, so the close cannot hand over the last bytes) still
// ends the run, by that signal, and at once.
TEST_F(signals, signal_while_a_failure_waits_on_the_output_ends_the_run)
{
	NEED(cap::close_waits);
	NEED(cap::signals);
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
	EXPECT_TRUE(eventually([&] { return asleep(pid, "pipe_write"); }))
		<< "the close never waited on the full FIFO";
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	const outcome r = finish(pid);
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
	if (sig != SIGINT)
		NEED(cap::posix_signals);
	input("in.sav", fixture::make_old());
	ASSERT_EQ(mkfifo((dir / "out.sav").c_str(), 0644), 0);

	const pid_t pid = start({"in.sav", "out.sav"});
	// Natively the kernel tells where the tool waits; under wine, whose
	// open of a FIFO does not wait, the tool must hold it first.
	if (windows)
		ASSERT_TRUE(eventually([&] { return holds(pid, dir / "out.sav"); }))
			<< "the output was never opened";
	EXPECT_TRUE(eventually([&] { return asleep(pid, windows ? nullptr : "wait_for_partner"); }))
		<< "the open never blocked";
	ASSERT_EQ(kill(pid, sig), 0);
	const outcome r = finish(pid);

	expect_ended_by(r, sig);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	EXPECT_TRUE(fs::is_fifo(dir / "out.sav"));
}

INSTANTIATE_TEST_SUITE_P(signals, blocked_open,
			 testing::Values(namedsignal{"sigint", SIGINT}, namedsignal{"sigterm", SIGTERM}),
			 [](const auto &info) { return std::string(info.param.name); });

// Once the output is complete and closed, a stop (here while the success
// line waits on a full pipe) ends the run at once, as the success it is:
// an output put in place, and one written where it is (a FIFO, which holds
// the whole output here).
class after_complete : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(after_complete, ntfs_signal_ends_in_success)
{
	NEED(cap::posix_signals);
	NEED(cap::signals);
	const bool fifo_output = GetParam();
	const bytes old = fixture::make_old({.seed = 14});
	input("in.sav", old);
	int got = -1;
	if (fifo_output) {
		got = fifo("out.sav");
		ASSERT_GE(got, 0);
		ASSERT_GE(fcntl(got, F_SETPIPE_SZ, 1 << 17), static_cast<int>(fixture::new_size));
	}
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

	// A sanitized tool checks for leaks as it exits, before the success
	// line leaves stdout's buffer, and a stop signal inside that check
	// deadlocks the sanitizer's runtime: the check left out.
	const std::string via = std::getenv("SAVLIFT_E2E_SANITIZED") == nullptr ? "" :
		script("noleakcheck", "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\n"
				      "exec \"$@\"");
	const pid_t pid = start({"in.sav", "out.sav"}, {.out = p[1], .via = via});
	ASSERT_TRUE(eventually([&] {
		if (fifo_output) {
			int n = 0;
			return ioctl(got, FIONREAD, &n) == 0 &&
			       n == static_cast<int>(fixture::new_size);
		}
		std::error_code ec;
		return fs::file_size(dir / "out.sav", ec) == fixture::new_size && !ec;
	})) << "the output never became complete";
	EXPECT_TRUE(eventually([&] { return asleep(pid, "pipe_write"); }))
		<< "the success line never waited on the full pipe";
	ASSERT_EQ(kill(pid, SIGTERM), 0);
	const outcome r = finish(pid);
	close(p[1]);

	std::size_t came = 0;
	ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
	std::vector<char> buf(65536);
	ssize_t n;
	while ((n = read(p[0], buf.data(), buf.size())) > 0)
		came += static_cast<std::size_t>(n);
	close(p[0]);

	EXPECT_EQ(r.status, 0) << "a complete conversion ended as an interrupted one";
	EXPECT_FALSE(r.signaled);
	EXPECT_EQ(came, filled) << "the tool wrote into the full pipe";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
	if (!fifo_output) {
		expect_conversion_of(old, "out.sav");
		return;
	}
	EXPECT_TRUE(fs::is_fifo(dir / "out.sav"));
	bytes through(fixture::new_size + 1);
	const ssize_t k = read(got, through.data(), through.size());
	close(got);
	through.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(through == want) << firstdiff(through, want);
}

INSTANTIATE_TEST_SUITE_P(signals, after_complete, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "fifo_output" : "file_output");
});

// Killed outright mid-run: nothing the tool can do then, and nothing it
// needs to. A new name does not appear, an existing output keeps its old
// bytes, and nothing is left beside it, except where the system has no
// file without a name: there the run's own file may stay.
class killed : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(killed, ntfs_run_changes_nothing_under_the_name)
{
	const bool existing = GetParam();
	const bytes old = fixture::make_old({.seed = 6});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const bytes before = {'o', 'l', 'd', '\n'};
	if (existing)
		fixture::writefile((dir / "out.sav").string(), before);
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";
	ASSERT_EQ(kill(pid, SIGKILL), 0);
	const outcome r = finish(pid);
	close(fd);

	EXPECT_EQ(r.status, 128 + SIGKILL);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	std::set<std::string> names = {"in.fifo"};
	if (existing)
		names.insert("out.sav");
	// Without unnamed files a POSIX run's own file aside stays; a Windows
	// one goes as the system closes the dead process's handles (under wine
	// the server's doing, after the process is gone), so not yet, perhaps,
	// when looked at first.
	if (lacking(cap::unnamed_files) != nullptr && !windows) {
		const std::set<std::string> own = ownfiles();
		EXPECT_LE(own.size(), 1u) << "more than one file of its own";
		names.insert(own.begin(), own.end());
	}
	expect_files(names);
	if (existing)
		EXPECT_TRUE(contents("out.sav") == before) << "the existing output changed";
}

INSTANTIATE_TEST_SUITE_P(signals, killed, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "existing_output" : "new_output");
});

} // namespace
