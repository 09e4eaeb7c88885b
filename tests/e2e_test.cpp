// End to end: the built tool runs as a child process in a fresh folder of
// its own; each case checks stdout, stderr, the exit status, which files
// exist afterwards, and that every input is left exactly as it was.
//
// usage: savlift_e2e TOOL [LAUNCHER ...] [gtest options]
// With a launcher (an emulator such as wine), the launcher runs TOOL.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace fs = std::filesystem;
using fixture::bytes;

namespace {

std::vector<std::string> command; // launcher words, then the tool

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
		std::error_code ec;
		fs::remove_all(root, ec);
	}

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

	// Runs the tool in the case folder. With fsize, the child may write
	// files of at most that many bytes, and a longer write fails with
	// EFBIG instead of killing it.
	outcome run(const std::vector<std::string> &args,
		    std::optional<rlim_t> fsize = std::nullopt)
	{
		std::vector<std::string> words = command;
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);

		const std::string out = (root / "stdout").string();
		const std::string err = (root / "stderr").string();
		const std::string in = (root / "stdin").string();
		fixture::writefile(in, {});

		const pid_t pid = fork();
		if (pid == 0) {
			const int i = open(in.c_str(), O_RDONLY);
			const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 ||
			    dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
				_exit(126);
			if (fsize) {
				const rlimit lim = {*fsize, *fsize};
				signal(SIGXFSZ, SIG_IGN);
				if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
					_exit(126);
			}
			execvp(argv[0], argv.data());
			_exit(127);
		}
		outcome r;
		int status = 0;
		if (pid < 0 || waitpid(pid, &status, 0) != pid)
			ADD_FAILURE() << "could not run " << command.back();
		else
			r.status = WIFEXITED(status) ? WEXITSTATUS(status)
						     : 128 + WTERMSIG(status);
		const bytes o = fixture::readfile(out);
		const bytes e = fixture::readfile(err);
		r.out.assign(o.begin(), o.end());
		r.err.assign(e.begin(), e.end());
		return r;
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

	// A failed conversion: status 1, the report, and no output left.
	void expect_failure(const outcome &r, const std::string &message,
			    const std::set<std::string> &names = {"in.sav"})
	{
		expect(r, 1, "", report(message), names);
	}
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

TEST_F(e2e, short_write)
{
	input("in.sav", fixture::make_old());
	const outcome r = run({"in.sav", "out.sav"}, 4096);
	// Where the stream's buffer meets the limit decides which item's
	// write is the one that falls short: any item size the pass writes.
	bool known = false;
	for (const char *size : {"8", "1", "114", "2840", "2"})
		known = known || r.err == report(std::string("efwrite: wrote 0 items (expected 1) of size ") + size);
	EXPECT_TRUE(known) << r.err;
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(files(), std::set<std::string>{"in.sav"});
}

TEST_F(e2e, failed_close)
{
	input("in.sav", fixture::make_old());
	// One byte short of the whole output: only the final flush can fail.
	expect_failure(run({"in.sav", "out.sav"}, 91153),
		       "Can't close out.sav file after writing");
}

TEST_F(e2e, fifo_output_of_a_failed_conversion_is_left_in_place)
{
	bytes old = fixture::make_old();
	old.resize(500);
	input("in.sav", old);
	const fs::path fifo = dir / "out.sav";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	// Held open for reading and writing so that the tool's open does not
	// wait for a reader, and so that what it wrote can be read back.
	const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
	ASSERT_GE(fd, 0);

	expect_failure(run({"in.sav", "out.sav"}),
		       "efread: read 0 items (expected 1) of size 1",
		       {"in.sav", "out.sav"});
	EXPECT_TRUE(fs::is_fifo(fifo));

	// Every byte before the missing one went out, as if byte by byte.
	bytes got(1000);
	const ssize_t n = read(fd, got.data(), got.size());
	close(fd);
	got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
	bytes want = fixture::version_4873;
	want.insert(want.end(), old.begin() + 8, old.end());
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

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
	return RUN_ALL_TESTS();
}
