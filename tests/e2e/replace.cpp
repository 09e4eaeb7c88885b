// End to end, how the output takes the place of what was there: the old
// output's permissions and owner, a new one's mode, what cannot be
// replaced (refused before anything is written), two runs into one name,
// and too few open files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

class replace : public e2e {
protected:
	// The held run of two writes its streams into files of its own,
	// beside the case folder; its outcome is read back from them.
	struct own_streams {
		int out, err;
	};
	own_streams streams_of(const std::string &run) const
	{
		return {open((root / (run + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
			open((root / (run + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
	}
	outcome finish_own(pid_t pid, const own_streams &s, const std::string &run,
			   const std::function<void()> &meanwhile = {})
	{
		outcome r = finish(pid, meanwhile);
		close(s.out);
		close(s.err);
		const bytes o = fixture::readfile((root / (run + ".out")).string());
		const bytes e = fixture::readfile((root / (run + ".err")).string());
		r.out.assign(o.begin(), o.end());
		r.err.assign(e.begin(), e.end());
		return r;
	}

	struct stat statof(const std::string &name) const
	{
		struct stat st = {};
		EXPECT_EQ(lstat((dir / name).c_str(), &st), 0) << name << ": " << std::strerror(errno);
		return st;
	}
};

// An existing output keeps its permission bits and its owner and group,
// whether the conversion replaces it or fails and leaves it as it was.
struct modecase {
	const char *name;
	mode_t mode;
	bool complete;
};

class existing_output : public replace, public testing::WithParamInterface<modecase> {};

TEST_P(existing_output, keeps_its_permissions_and_owner)
{
	NEED(cap::permissions);
	const modecase &c = GetParam();
	bytes old = fixture::make_old({.seed = 21});
	if (!c.complete)
		old.resize(50000);
	input("in.sav", old);
	const bytes before = {'o', 'l', 'd', '\n'};
	fixture::writefile((dir / "out.sav").string(), before);
	// Run as root, the tool may give the file any owner: one that is not
	// root's shows that it did.
	ASSERT_EQ(chown((dir / "out.sav").c_str(), 1234, 5678), 0) << std::strerror(errno);
	ASSERT_EQ(chmod((dir / "out.sav").c_str(), c.mode), 0) << std::strerror(errno);

	const outcome r = run({"in.sav", "out.sav"});
	if (c.complete) {
		expect(r, 0, converted, "", {"in.sav", "out.sav"});
		expect_conversion_of(old, "out.sav");
	} else {
		expect_failure(r, "efread: read 0 items (expected 1) of size 112", {"in.sav", "out.sav"});
		EXPECT_TRUE(contents("out.sav") == before) << "the existing output changed";
	}
	const struct stat st = statof("out.sav");
	EXPECT_EQ(st.st_mode & 07777, c.mode);
	EXPECT_EQ(st.st_uid, 1234u);
	EXPECT_EQ(st.st_gid, 5678u);
}

INSTANTIATE_TEST_SUITE_P(
	replace, existing_output,
	testing::Values(modecase{"private", 0600, true}, modecase{"shared", 0664, true},
			modecase{"set_group_id", 02750, true}, modecase{"private_failure", 0600, false}),
	[](const auto &info) { return std::string(info.param.name); });

// A new output gets the mode that creating a file gives: 0666 less the
// caller's file creation mask.
class new_output : public replace, public testing::WithParamInterface<mode_t> {};

TEST_P(new_output, gets_the_mode_of_a_created_file)
{
	NEED(cap::permissions);
	const bytes old = fixture::make_old({.seed = 22});
	input("in.sav", old);
	expect(run({"in.sav", "out.sav"}, {.umask = GetParam()}), 0, converted, "",
	       {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
	EXPECT_EQ(statof("out.sav").st_mode & 07777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(replace, new_output, testing::Values(mode_t{022}, mode_t{027}, mode_t{0}),
			 [](const auto &info) {
				 char name[16];
				 std::snprintf(name, sizeof name, "umask_%03o", static_cast<unsigned>(info.param));
				 return std::string(name);
			 });

// What cannot be written aside and put in place is refused before anything
// is written, and left as it was; run as nobody, since root passes every
// permission check.
struct refusalcase {
	const char *name;
	mode_t folder;      // the mode of the output's folder, saves/
	bool folder_nobody; // the folder belongs to nobody
	bool existing;      // an output is there
	mode_t file;        // ... with this mode
	bool file_nobody;   // ... owned by nobody
};

void PrintTo(const refusalcase &c, std::ostream *os)
{
	*os << c.name;
}

void PrintTo(const modecase &c, std::ostream *os)
{
	*os << c.name;
}

class cannot_replace : public replace, public testing::WithParamInterface<refusalcase> {};

TEST_P(cannot_replace, is_refused_and_left_untouched)
{
	NEED(cap::permissions);
	const refusalcase &c = GetParam();
	input("in.sav", fixture::make_old({.seed = 23}));
	ASSERT_EQ(chmod((dir / "in.sav").c_str(), 0644), 0);
	// The case folder itself must be reachable by nobody.
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const fs::path saves = dir / "saves";
	fs::create_directory(saves);
	const bytes before = {'o', 'l', 'd', '\n'};
	if (c.existing) {
		fixture::writefile((saves / "out.sav").string(), before);
		ASSERT_EQ(chmod((saves / "out.sav").c_str(), c.file), 0);
		if (c.file_nobody)
			ASSERT_EQ(chown((saves / "out.sav").c_str(), 65534, 65534), 0);
	}
	if (c.folder_nobody)
		ASSERT_EQ(chown(saves.c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod(saves.c_str(), c.folder), 0);

	expect_failure(run({"in.sav", "saves/out.sav"}, {.nobody = true}),
		       "Can't open saves/out.sav file for writing", {"in.sav", "saves"});
	std::set<std::string> inside;
	for (const auto &e : fs::directory_iterator(saves))
		inside.insert(e.path().filename().string());
	EXPECT_EQ(inside, c.existing ? std::set<std::string>{"out.sav"} : std::set<std::string>{});
	if (c.existing)
		EXPECT_TRUE(fixture::readfile((saves / "out.sav").string()) == before);
}

INSTANTIATE_TEST_SUITE_P(
	replace, cannot_replace,
	testing::Values(
		// nobody's own folder, nobody's own file, but read-only
		refusalcase{"read_only_output", 0755, true, true, 0444, true},
		// writable by all, in a sticky folder that is root's: another's
		// file there cannot be renamed over
		refusalcase{"another_users_output_in_a_sticky_folder", 01777, false, true, 0666, false},
		// a folder that takes no file: no new name, and no file aside
		refusalcase{"new_name_in_a_closed_folder", 0555, true, false, 0, false},
		refusalcase{"writable_output_in_a_closed_folder", 0555, true, true, 0666, true}),
	[](const auto &info) { return std::string(info.param.name); });

// Two runs into one output name, the first held on its input: each writes
// its own file, both succeed, and the output is one complete conversion,
// the one put in place last.
TEST_F(replace, two_runs_into_one_name_leave_one_complete_conversion)
{
	const bytes first_old = fixture::make_old({.seed = 24, .zero_picks = false});
	const bytes second_old = fixture::make_old({.seed = 25, .zero_picks = false});
	input("second.sav", second_old);
	const int fd = feeding(first_old);
	ASSERT_GE(fd, 0);
	const own_streams s = streams_of("held");
	const pid_t held = start({"in.fifo", "out.sav"}, {.out = s.out, .err = s.err});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";

	const outcome r2 = run({"second.sav", "out.sav"});
	EXPECT_EQ(r2.status, 0);
	EXPECT_EQ(r2.out, converted);
	expect_conversion_of(second_old, "out.sav");

	std::size_t at = first;
	const outcome r1 = finish_own(held, s, "held", [&] {
		while (at < first_old.size()) {
			const ssize_t n = write(fd, first_old.data() + at, first_old.size() - at);
			if (n <= 0)
				return;
			at += static_cast<std::size_t>(n);
		}
		if (at == first_old.size())
			at++, close(fd);
	});
	if (at <= first_old.size())
		close(fd);
	EXPECT_EQ(r1.status, 0);
	EXPECT_EQ(r1.out, converted);
	EXPECT_EQ(r1.err, "");
	expect_files({"in.fifo", "out.sav", "second.sav"});
	expect_conversion_of(first_old, "out.sav");
}

// A failing run beside a succeeding one: the failure never takes the
// other's output away, whichever ends first.
TEST_F(replace, a_failing_run_never_removes_another_runs_output)
{
	const bytes good = fixture::make_old({.seed = 26, .zero_picks = false});
	input("good.sav", good);
	const bytes old = fixture::make_old({.seed = 27});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const own_streams s = streams_of("failing");
	const pid_t failing = start({"in.fifo", "out.sav"}, {.out = s.out, .err = s.err});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";

	const outcome r = run({"good.sav", "out.sav"});
	// Where the system has no file without a name, the held run's own
	// file lies beside the output meanwhile.
	std::set<std::string> during = {"good.sav", "in.fifo", "out.sav"};
	if (lacking(cap::unnamed_files) != nullptr) {
		const std::set<std::string> own = ownfiles();
		EXPECT_LE(own.size(), 1u) << "more than the held run's own file";
		during.insert(own.begin(), own.end());
	}
	expect(r, 0, converted, "", during);
	close(fd); // the held run's input ends early, inside the grid
	expect_failure(finish_own(failing, s, "failing"), "efread: read 0 items (expected 1) of size 1",
		       {"good.sav", "in.fifo", "out.sav"});
	expect_conversion_of(good, "out.sav");
}

// Too few open files for the input, the output's folder and the file
// aside: refused before anything is written, or converted; never a
// partial file.
class few_files : public replace, public testing::WithParamInterface<rlim_t> {};

TEST_P(few_files, is_refused_or_converted_whole)
{
	NEED(cap::fd_limits);
	const bytes old = fixture::make_old({.seed = 28});
	input("in.sav", old);
	const bytes before = {'o', 'l', 'd', '\n'};
	fixture::writefile((dir / "out.sav").string(), before);
	const outcome r = run({"in.sav", "out.sav"}, {.nofile = GetParam()});
	if (r.status == 0) {
		expect(r, 0, converted, "", {"in.sav", "out.sav"});
		expect_conversion_of(old, "out.sav");
	} else {
		expect_failure(r, "Can't open out.sav file for writing", {"in.sav", "out.sav"});
		EXPECT_TRUE(contents("out.sav") == before) << "the existing output changed";
	}
}

INSTANTIATE_TEST_SUITE_P(replace, few_files, testing::Values(4, 5, 6, 7, 8),
			 [](const auto &info) { return "limit_" + std::to_string(info.param); });

} // namespace
