// End to end, the command line: its arguments, and the outputs refused
// before they are opened (the input itself, the tool's own streams).

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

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

} // namespace
