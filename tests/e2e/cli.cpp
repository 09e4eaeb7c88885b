// End to end, the command line: its arguments, and the outputs refused
// before they are opened (the input itself, the tool's own streams).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

class cli : public e2e {};

// --- the command line ---------------------------------------------------

TEST_F(cli, usage_without_arguments)
{
	expect(run({}), 1, "", "Usage: savlift 4.83_savefile 4.873_savefile", {});
}

TEST_F(cli, usage_with_one_argument)
{
	input("in.sav", fixture::make_old());
	expect(run({"in.sav"}), 1, "", "Usage: savlift 4.83_savefile 4.873_savefile",
	       {"in.sav"});
}

TEST_F(cli, arguments_after_the_second_are_ignored)
{
	input("in.sav", fixture::make_old());
	expect(run({"in.sav", "out.sav", "extra.sav"}), 0, converted, "",
	       {"in.sav", "out.sav"});
}

// --- failures before the output exists ----------------------------------

TEST_F(cli, missing_input)
{
	expect_failure(run({"missing.sav", "out.sav"}),
		       "Can't open missing.sav for reading", {});
}

TEST_F(cli, missing_input_leaves_an_existing_output_alone)
{
	const bytes keep = {'k', 'e', 'e', 'p', '\n'};
	input("out.sav", keep);
	expect_failure(run({"missing.sav", "out.sav"}),
		       "Can't open missing.sav for reading", {"out.sav"});
}

TEST_F(cli, equal_names_of_a_missing_file_report_the_open)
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

INSTANTIATE_TEST_SUITE_P(cli, same_file,
			 testing::Values(samecase{"identical", "in.sav", nullptr},
					 samecase{"dot_slash", "./in.sav", nullptr},
					 samecase{"hard_link", "link.sav", "hard"},
					 samecase{"symbolic_link", "sym.sav", "symbolic"}),
			 [](const auto &info) { return std::string(info.param.name); });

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
	NEED(cap::stream_identity);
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
	cli, own_stream,
	testing::Values(streamcase{"stdout_by_its_name", 1, "log.txt"},
			streamcase{"stdout_through_proc", 1, "/proc/self/fd/1"},
			streamcase{"stderr_by_another_name", 2, "./log.txt"}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(cli, stdout_pipe_as_output_is_refused)
{
	NEED(cap::proc_names);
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

// Standard streams closed at start: no file the tool opens takes their
// place, so a report never lands in a file, and an existing output holds
// the conversion (or, after a failure, what it held before).
struct closedcase {
	const char *name;
	std::vector<int> closed;
	bool fails; // the input is cut inside its version
};

class closed_streams : public e2e, public testing::WithParamInterface<closedcase> {};

TEST_P(closed_streams, never_put_a_report_into_a_file)
{
	const closedcase &c = GetParam();
	const bytes old = fixture::make_old();
	input("in.sav", c.fails ? bytes(old.begin(), old.begin() + 7) : old);
	const std::string before = "an earlier output\n";
	fixture::writefile((dir / "out.sav").string(), bytes(before.begin(), before.end()));
	const outcome r = run({"in.sav", "out.sav"}, {.closed = c.closed});

	const auto isclosed = [&c](int fd) {
		return std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
	};
	if (c.fails) {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, isclosed(2) ? "" : report("efread: read 0 items (expected 1) of size 8"));
		EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
		EXPECT_TRUE(contents("out.sav") == bytes(before.begin(), before.end()));
	} else {
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, isclosed(1) ? "" : converted);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(files(), (std::set<std::string>{"in.sav", "out.sav"}));
		expect_conversion_of(old, "out.sav");
	}
}

INSTANTIATE_TEST_SUITE_P(
	cli, closed_streams,
	testing::Values(closedcase{"stdout_and_stderr", {1, 2}, false},
			closedcase{"stdout_and_stderr_then_a_failure", {1, 2}, true},
			closedcase{"stdout", {1}, false}, closedcase{"stderr", {2}, false},
			closedcase{"stderr_then_a_failure", {2}, true},
			closedcase{"all_three", {0, 1, 2}, false}),
	[](const auto &info) { return std::string(info.param.name); });

// The tool's own stdin as the output is refused as its stdout is, before
// anything is opened for writing: a file would be changed that was only
// to be read, and a pipe that only the tool reads would fill and hang it.
class own_stdin : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(own_stdin, is_refused_before_anything_is_written)
{
	NEED(cap::proc_names);
	input("in.sav", fixture::make_old());
	const bool piped = GetParam();
	int p[2] = {-1, -1};
	int in = -1;
	if (piped) {
		ASSERT_EQ(pipe(p), 0);
		ASSERT_EQ(write(p[1], "x\n", 2), 2);
		close(p[1]);
		in = p[0];
	} else {
		input("stdin.sav", fixture::make_old({.seed = 5}));
		in = open((dir / "stdin.sav").c_str(), O_RDONLY);
		ASSERT_GE(in, 0);
	}
	const outcome r = run({"in.sav", "/proc/self/fd/0"}, {.in = in});
	if (piped) {
		char buf[16];
		EXPECT_EQ(read(in, buf, sizeof buf), 2) << "something went down the pipe";
	}
	close(in);
	expect_failure(r, "Can't use /proc/self/fd/0 as output: it is standard input",
		       piped ? std::set<std::string>{"in.sav"}
			     : std::set<std::string>{"in.sav", "stdin.sav"});
}

INSTANTIATE_TEST_SUITE_P(cli, own_stdin, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "pipe" : "file");
});

// A device as stdin is no file of ours, as for stdout: a null device of
// the case folder's own, given as stdin and as the output.
TEST_F(cli, device_as_stdin_and_output_converts)
{
	NEED(cap::proc_names);
	NEED(cap::devices);
	input("in.sav", fixture::make_old());
	ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
	const int in = open((dir / "null").c_str(), O_RDONLY);
	ASSERT_GE(in, 0);
	const outcome r = run({"in.sav", "/proc/self/fd/0"}, {.in = in});
	close(in);
	expect(r, 0, converted, "", {"in.sav", "null"});
}

} // namespace
