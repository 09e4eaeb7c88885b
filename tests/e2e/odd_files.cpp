// End to end, odd files and names: directories, FIFOs, links, devices,
// leases, folders deeper than a path can name, the output's name or folder
// changing under the run, and names beyond ASCII.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

class odd_files : public e2e {};

TEST_F(odd_files, output_that_is_a_directory)
{
	input("in.sav", fixture::make_old());
	fs::create_directory(dir / "out.sav");
	expect_failure(run({"in.sav", "out.sav"}), "Can't open out.sav file for writing",
		       {"in.sav", "out.sav"});
	EXPECT_TRUE(fs::is_directory(dir / "out.sav"));
}

TEST_F(odd_files, output_in_a_missing_folder)
{
	input("in.sav", fixture::make_old());
	expect_failure(run({"in.sav", "nodir/out.sav"}),
		       "Can't open nodir/out.sav file for writing");
}

TEST_F(odd_files, fifo_output_of_a_failed_conversion_is_left_in_place)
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

INSTANTIATE_TEST_SUITE_P(odd_files, failure_through_a_link, testing::Bool(),
			 [](const auto &info) {
				 return std::string(info.param ? "to_an_existing_file" : "dangling");
			 });

TEST_F(odd_files, conversion_through_a_link_writes_the_file_behind_it)
{
	const bytes old = fixture::make_old({.seed = 9});
	input("in.sav", old);
	fs::create_symlink("target.sav", dir / "link.sav");
	expect(run({"in.sav", "link.sav"}), 0, converted, "",
	       {"in.sav", "link.sav", "target.sav"});
	EXPECT_TRUE(fs::is_symlink(dir / "link.sav"));
	expect_conversion_of(old, "target.sav");
}

TEST_F(odd_files, directory_as_input_touches_no_file)
{
	fs::create_directory(dir / "adir");
	input("keep.sav", {'k', 'e', 'e', 'p'});
	expect_failure(run({"adir", "keep.sav"}), "Can't open adir for reading",
		       {"adir", "keep.sav"});
}

// --- the output's name and folder changing under the run ----------------

// The output renamed during the run and another file put under its name:
// a failure then touches the other file not at all, and leaves no partial
// conversion under the new name.
TEST_F(odd_files, output_renamed_during_the_run_and_replaced_then_a_failure)
{
	NEED(cap::renamed_output);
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
	NEED(cap::renamed_folder);
	const bool signalled = GetParam();
	if (signalled)
		NEED(cap::signals);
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

INSTANTIATE_TEST_SUITE_P(odd_files, folder_renamed, testing::Bool(), [](const auto &info) {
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
	NEED(cap::removal_by_path);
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

INSTANTIATE_TEST_SUITE_P(odd_files, deep_folder, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "to_an_existing_file" : "dangling");
});

// An existing output that another program holds under a lease (as a file
// server does for its clients): the open waits for the lease to be given
// up, as any writer's would, instead of failing.
TEST_F(odd_files, output_under_a_lease_is_written_once_it_is_given_up)
{
	NEED(cap::leases);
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
		FAIL() << "no lease, though the temporary folder took one at start: "
		       << std::strerror(e);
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
TEST_F(odd_files, failure_leaves_no_partial_conversion_under_another_link)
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
	NEED(cap::devices);
	const bool complete = GetParam();
	const fs::path node = dir / "out.sav";
	ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);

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

INSTANTIATE_TEST_SUITE_P(odd_files, device_output, testing::Bool(), [](const auto &info) {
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
	odd_files, names,
	testing::Values(namecase{"latin", "zoë-çà.sav", "new-zoë.sav"},
			namecase{"cyrillic", "Дмитрий.sav", "Дмитрий-4.873.sav"},
			namecase{"cjk", "存档.sav", "新存档.sav"},
			namecase{"emoji", "save 😀.sav", "new 😀.sav"},
			namecase{"spaces", "my old save.sav", " new save .sav"}),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
