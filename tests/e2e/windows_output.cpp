// End to end, the output of a Windows program: written aside and put in
// place whole, so that a forced end leaves nothing of it; what a replaced
// output keeps (its name, its attributes, other links to it, the link that
// leads to it); what cannot be replaced. What Windows itself tells (a
// file's attributes, its short name) and does (a file held open by another
// program) comes from a helper program run beside the tool.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

constexpr unsigned long hidden = 0x2; // FILE_ATTRIBUTE_HIDDEN

// The file aside has a name of the run's own, which it never keeps.
bool ownname(const std::string &name)
{
	return name.starts_with(".savlift-") && name.ends_with(".tmp");
}

class windows_output : public e2e {
protected:
	// Starts the helper program in the case folder, through the tool's
	// launcher, with stdin and stdout given.
	pid_t startprobe(const std::vector<std::string> &args, int in, int out)
	{
		std::vector<std::string> words = command;
		words.back() = std::getenv("SAVLIFT_E2E_WINPROBE");
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		const pid_t pid = fork();
		if (pid == 0) {
			if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0)
				_exit(126);
			close_range(3, ~0U, 0);
			execvp(argv[0], argv.data());
			_exit(127);
		}
		return pid;
	}

	// What the helper program prints; nullopt if it fails.
	std::optional<std::string> probe(const std::vector<std::string> &args)
	{
		const std::string said = (root / "probe").string();
		fixture::writefile(said, {});
		const int in = open("/dev/null", O_RDONLY);
		const int out = open(said.c_str(), O_WRONLY);
		const pid_t pid = startprobe(args, in, out);
		close(in);
		close(out);
		int status = 0;
		if (pid < 0 || waitpid(pid, &status, 0) != pid)
			return std::nullopt;
		const bytes b = fixture::readfile(said);
		const std::string text(b.begin(), b.end());
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			ADD_FAILURE() << "the helper program failed: " << text;
			return std::nullopt;
		}
		return text;
	}

	// The file's attributes, as Windows tells them.
	std::optional<unsigned long> attributes(const std::string &name)
	{
		const auto said = probe({"attributes", name});
		if (!said)
			return std::nullopt;
		return std::strtoul(said->c_str(), nullptr, 16);
	}

	// Files of the run's own in the case folder.
	bool ownfilethere() const
	{
		for (const std::string &n : files())
			if (ownname(n))
				return true;
		return false;
	}
};

// --- a forced end -------------------------------------------------------

// The run is ended by force (as `taskkill /F` does: under wine the
// process is killed outright), either in the middle of the conversion,
// with its input half read through a FIFO, or the moment its file aside
// appears in the folder. A new name never appears, an existing output
// keeps its bytes, and so does another link to it; nothing is left
// beside them.
struct endcase {
	const char *name;
	bool existing;    // an output is there before the run
	bool linked;      // ... with another hard link to it
	bool atcreation;  // killed as the file aside appears
};

class forced_end : public windows_output, public testing::WithParamInterface<endcase> {};

TEST_P(forced_end, leaves_the_output_as_it_was_and_nothing_beside_it)
{
	NEED(cap::windows_output);
	const endcase &c = GetParam();
	const bytes before(100000, 'x');
	std::set<std::string> want = {"in.fifo"};
	if (c.existing) {
		fixture::writefile((dir / "out.sav").string(), before);
		want.insert("out.sav");
	}
	if (c.linked) {
		fs::create_hard_link(dir / "out.sav", dir / "other.sav");
		want.insert("other.sav");
	}
	const bytes old = fixture::make_old({.seed = 21});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);

	int watch = -1;
	if (c.atcreation) {
		watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
		ASSERT_GE(watch, 0);
		ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
	}
	const pid_t pid = start({"in.fifo", "out.sav"});
	if (c.atcreation) {
		// Killed as soon as the folder shows the file: before the
		// tool's next step, whatever that is.
		bool seen = false;
		alignas(inotify_event) char buf[4096];
		while (!seen) {
			pollfd p = {watch, POLLIN, 0};
			ASSERT_EQ(poll(&p, 1, 30000), 1) << "no file appeared";
			const ssize_t n = read(watch, buf, sizeof buf);
			for (ssize_t at = 0; at < n;) {
				inotify_event e;
				std::memcpy(&e, buf + at, sizeof e);
				const std::string name = e.len > 0 ? buf + at + sizeof e : "";
				seen = seen || ownname(name);
				at += static_cast<ssize_t>(sizeof e + e.len);
			}
		}
		ASSERT_EQ(kill(pid, SIGKILL), 0);
		close(watch);
	} else {
		// Mid-run: its file aside is there, and the input read as far
		// as it goes.
		ASSERT_TRUE(eventually([&] { return ownfilethere(); })) << "no file aside";
		ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was never read";
		ASSERT_EQ(kill(pid, SIGKILL), 0);
	}
	const outcome r = finish(pid);
	close(fd);

	EXPECT_EQ(r.status, 128 + SIGKILL);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// The file aside goes as the system closes the dead process's
	// handles: under wine that is the server's doing, after the process
	// is gone.
	expect_files(want);
	if (c.existing)
		EXPECT_TRUE(contents("out.sav") == before) << "the output was changed";
	if (c.linked)
		EXPECT_TRUE(contents("other.sav") == before) << "the other link was changed";
}

INSTANTIATE_TEST_SUITE_P(
	windows_output, forced_end,
	testing::Values(endcase{"new_name_mid_run", false, false, false},
			endcase{"existing_output_mid_run", true, false, false},
			endcase{"existing_output_with_another_link_mid_run", true, true, false},
			endcase{"new_name_as_the_file_appears", false, false, true},
			endcase{"existing_output_as_the_file_appears", true, false, true}),
	[](const auto &info) { return std::string(info.param.name); });

// --- what a replaced output keeps ---------------------------------------

// Another hard link to the output is another name of the old file: it
// keeps the old content, while the output's name gets the new file.
TEST_F(windows_output, another_link_to_the_output_keeps_the_old_content)
{
	NEED(cap::windows_output);
	const bytes before(100000, 'x');
	fixture::writefile((dir / "out.sav").string(), before);
	fs::create_hard_link(dir / "out.sav", dir / "other.sav");
	const bytes old = fixture::make_old({.seed = 22});
	input("in.sav", old);
	expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav", "other.sav"});
	expect_conversion_of(old, "out.sav");
	EXPECT_TRUE(contents("other.sav") == before) << "the other link was changed";
}

// The file aside is created hidden; the output is not, unless the one it
// replaces was.
struct hiddencase {
	const char *name;
	bool existing; // an output is there before the run
	bool hide;     // ... and hidden
};

class hidden_attribute : public windows_output, public testing::WithParamInterface<hiddencase> {};

TEST_P(hidden_attribute, is_the_replaced_outputs)
{
	NEED(cap::windows_output);
	NEED(cap::windows_probe);
	const hiddencase &c = GetParam();
	if (c.existing)
		fixture::writefile((dir / "out.sav").string(), bytes(100, 'x'));
	if (c.hide) {
		ASSERT_TRUE(probe({"hide", "out.sav"}));
		const auto was = attributes("out.sav");
		ASSERT_TRUE(was);
		ASSERT_NE(*was & hidden, 0u) << "this folder keeps no hidden attribute";
	}
	const bytes old = fixture::make_old({.seed = 23});
	input("in.sav", old);
	expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
	const auto got = attributes("out.sav");
	ASSERT_TRUE(got);
	EXPECT_EQ(*got & hidden, c.hide ? hidden : 0u) << "attributes " << std::hex << *got;
}

INSTANTIATE_TEST_SUITE_P(windows_output, hidden_attribute,
			 testing::Values(hiddencase{"new_output", false, false},
					 hiddencase{"existing_output", true, false},
					 hiddencase{"existing_hidden_output", true, true}),
			 [](const auto &info) { return std::string(info.param.name); });

// An existing output named in another spelling (another letter case, its
// short name) is replaced under its own long name.
struct spellingcase {
	const char *name;
	bool shortname; // named by its short name, else in capitals
};

class other_spelling : public windows_output, public testing::WithParamInterface<spellingcase> {};

TEST_P(other_spelling, keeps_the_outputs_long_name)
{
	NEED(cap::windows_output);
	NEED(cap::case_folding);
	const std::string own = "Saved Game Long.sav";
	fixture::writefile((dir / own).string(), bytes(100, 'x'));
	std::string typed = "SAVED GAME LONG.SAV";
	if (GetParam().shortname) {
		NEED(cap::windows_probe);
		const auto said = probe({"short", own});
		ASSERT_TRUE(said);
		typed = said->substr(0, said->find('\n'));
		if (typed == own)
			GTEST_SKIP() << "this wine prefix gives no short name";
	}
	const bytes old = fixture::make_old({.seed = 24});
	input("in.sav", old);
	expect(run({"in.sav", typed}), 0, converted, "", {"in.sav", own});
	expect_conversion_of(old, own);
}

INSTANTIATE_TEST_SUITE_P(windows_output, other_spelling,
			 testing::Values(spellingcase{"other_letter_case", false},
					 spellingcase{"short_name", true}),
			 [](const auto &info) { return std::string(info.param.name); });

// The null device by its own name, in any letter case or in the device
// namespace, takes the conversion; no file appears.
class null_device : public windows_output, public testing::WithParamInterface<const char *> {};

TEST_P(null_device, converts_and_creates_nothing)
{
	NEED(cap::windows_output);
	input("in.sav", fixture::make_old());
	expect(run({"in.sav", GetParam()}), 0, converted, "", {"in.sav"});
}

INSTANTIATE_TEST_SUITE_P(windows_output, null_device,
			 testing::Values("NUL", "nul", "\\\\.\\NUL"),
			 [](const auto &info) { return "case" + std::to_string(info.index); });

// A file on a disk named through the device namespace (here wine's way to
// a POSIX path, as \\?\GLOBALROOT\... is Windows' own) is opened without
// being told apart from a device first: it is not written where it is,
// where a failure would leave it cut. Refused: an existing one is left as
// it was, a new one is not created.
class device_namespace_file : public windows_output, public testing::WithParamInterface<bool> {};

TEST_P(device_namespace_file, is_refused_and_left_as_it_was)
{
	NEED(cap::windows_output);
	NEED(cap::device_namespace);
	const bool existing = GetParam();
	const bytes before(100, 'x');
	std::set<std::string> want = {"in.sav"};
	if (existing) {
		fixture::writefile((dir / "out.sav").string(), before);
		want.insert("out.sav");
	}
	input("in.sav", fixture::make_old());
	std::string name = "\\\\?\\unix" + (dir / "out.sav").string();
	std::replace(name.begin(), name.end(), '/', '\\');
	expect_failure(run({"in.sav", name}), "Can't open " + name + " file for writing", want);
	if (existing)
		EXPECT_TRUE(contents("out.sav") == before) << "the output was changed";
}

INSTANTIATE_TEST_SUITE_P(windows_output, device_namespace_file, testing::Bool(),
			 [](const auto &info) {
				 return std::string(info.param ? "existing" : "new");
			 });

// --- what cannot be replaced --------------------------------------------

// An existing output that putting in place could not replace is refused
// at the start and left as it was: one that another program holds open
// sharing its writing but not its removal (as a virus scanner or an
// indexer may), and a read-only one.
class unreplaceable : public windows_output, public testing::WithParamInterface<bool> {};

TEST_P(unreplaceable, output_is_refused_and_left_as_it_was)
{
	NEED(cap::windows_output);
	const bool held = GetParam();
	const bytes before(100, 'x');
	fixture::writefile((dir / "out.sav").string(), before);
	input("in.sav", fixture::make_old());

	pid_t holder = -1;
	int release = -1;
	if (held) {
		NEED(cap::windows_probe);
		int in[2], out[2];
		ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
		holder = startprobe({"hold", "out.sav"}, in[0], out[1]);
		close(in[0]);
		close(out[1]);
		release = in[1];
		ASSERT_GT(holder, 0);
		std::string said;
		char ch;
		while (said.find('\n') == std::string::npos && read(out[0], &ch, 1) == 1)
			said += ch;
		close(out[0]);
		ASSERT_EQ(said, "held\n") << "the helper program never held the file";
	} else {
		ASSERT_EQ(chmod((dir / "out.sav").c_str(), 0444), 0);
	}

	const outcome r = run({"in.sav", "out.sav"});
	if (held) {
		close(release);
		int status = 0;
		EXPECT_EQ(waitpid(holder, &status, 0), holder);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	expect_failure(r, "Can't open out.sav file for writing", {"in.sav", "out.sav"});
	EXPECT_TRUE(contents("out.sav") == before) << "the output was changed";
}

INSTANTIATE_TEST_SUITE_P(windows_output, unreplaceable, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "held_by_another_program" : "read_only");
});

} // namespace
