// End to end, odd files and names: directories, FIFOs, links, devices,
// leases, folders deeper than a path can name, the output's name or folder
// changing under the run, and names beyond ASCII.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

class odd_files : public e2e {};

TEST_F(odd_files, ntfs_output_that_is_a_directory)
{
	input("in.sav", fixture::make_old());
	fs::create_directory(dir / "out.sav");
	expect_failure(run({"in.sav", "out.sav"}), "Can't open out.sav file for writing",
		       {"in.sav", "out.sav"});
	EXPECT_TRUE(fs::is_directory(dir / "out.sav"));
}

TEST_F(odd_files, ntfs_output_in_a_missing_folder)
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

// The output through a symbolic link: the file behind it is replaced, the
// link stays; a failure touches neither. Links relative, absolute (into a
// folder other than the working one), and with a target longer than 256
// bytes; to a file that exists and to one that does not yet.
struct linkcase {
	const char *name;
	bool absolute;     // the link's target is an absolute path
	bool long_target;  // ... longer than 256 bytes
	bool target_there; // the file behind it exists
	bool complete;     // the conversion succeeds
};

class through_a_link : public e2e, public testing::WithParamInterface<linkcase> {};

TEST_P(through_a_link, ntfs_replaces_the_file_behind_it_and_keeps_the_link)
{
	const linkcase &c = GetParam();
	if (!c.target_there)
		NEED(cap::dangling_links);
	bytes old = fixture::make_old({.seed = 9});
	if (!c.complete)
		old.resize(50000);
	input("in.sav", old);
	fs::create_directory(dir / "saves");
	std::string target = "target.sav";
	if (c.long_target)
		for (int i = 0; i < 130; i++)
			target.insert(0, "./");
	target.insert(0, "saves/");
	if (c.absolute)
		target = (dir / target).string();
	ASSERT_EQ(c.long_target, target.size() > 256);
	const bytes before(10, 'x');
	if (c.target_there)
		fixture::writefile((dir / "saves/target.sav").string(), before);
	fs::create_symlink(target, dir / "link.sav");

	const outcome r = run({"in.sav", "link.sav"});
	if (c.complete) {
		expect(r, 0, converted, "", {"in.sav", "link.sav", "saves"});
		expect_conversion_of(old, "saves/target.sav");
	} else {
		expect_failure(r, "efread: read 0 items (expected 1) of size 112",
			       {"in.sav", "link.sav", "saves"});
		if (c.target_there)
			EXPECT_TRUE(contents("saves/target.sav") == before) << "the file behind it changed";
	}
	EXPECT_EQ(fs::read_symlink(dir / "link.sav").string(), target) << "the link changed";
	std::set<std::string> saves;
	for (const auto &e : fs::directory_iterator(dir / "saves"))
		saves.insert(e.path().filename().string());
	EXPECT_EQ(saves, c.complete || c.target_there ? std::set<std::string>{"target.sav"}
						      : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
	odd_files, through_a_link,
	testing::Values(linkcase{"relative", false, false, true, true},
			linkcase{"relative_new", false, false, false, true},
			linkcase{"relative_failure", false, false, true, false},
			linkcase{"relative_new_failure", false, false, false, false},
			linkcase{"absolute", true, false, true, true},
			linkcase{"absolute_failure", true, false, true, false},
			linkcase{"long", false, true, true, true},
			linkcase{"long_new_failure", false, true, false, false}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(odd_files, directory_as_input_touches_no_file)
{
	fs::create_directory(dir / "adir");
	input("keep.sav", {'k', 'e', 'e', 'p'});
	expect_failure(run({"adir", "keep.sav"}), "Can't open adir for reading",
		       {"adir", "keep.sav"});
}

// --- the output's name and folder changing under the run ----------------

// Another file renamed onto the output's name during a run that then
// fails, or that a signal ends: that file survives, bytes and all.
class renamed_onto_the_output : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(renamed_onto_the_output, ntfs_during_the_run_survives_it)
{
	const bool signalled = GetParam();
	if (signalled) {
		NEED(cap::posix_signals);
		NEED(cap::signals);
	}
	const bytes old = fixture::make_old({.seed = 15});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	fixture::writefile((dir / "out.sav").string(), {'o', 'l', 'd', '\n'});
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";
	const std::string text = "other\n";
	const bytes other(text.begin(), text.end());
	fixture::writefile((dir / "other.sav").string(), other);
	fs::rename(dir / "other.sav", dir / "out.sav");
	if (signalled)
		ASSERT_EQ(kill(pid, SIGTERM), 0);
	else
		close(fd); // the input ends early, inside the grid
	const outcome r = finish(pid);
	if (signalled) {
		close(fd);
		expect_ended_by(r, SIGTERM);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(toolerr(r.err), "");
		expect_files({"in.fifo", "out.sav"});
	} else {
		expect_failure(r, "efread: read 0 items (expected 1) of size 1",
			       {"in.fifo", "out.sav"});
	}
	EXPECT_TRUE(contents("out.sav") == other) << "the file that took the output's name changed";
}

INSTANTIATE_TEST_SUITE_P(odd_files, renamed_onto_the_output, testing::Bool(),
			 [](const auto &info) {
				 return std::string(info.param ? "then_sigterm" : "then_a_failure");
			 });

// The working folder renamed during the run: nothing is left in it, after
// a failure and after a signal alike.
class folder_renamed : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(folder_renamed, ntfs_during_the_run_leaves_no_output)
{
	NEED(cap::renamed_folder);
	const bool signalled = GetParam();
	if (signalled)
		NEED(cap::signals);
	const bytes old = fixture::make_old({.seed = 16});
	const int fd = feeding(old);
	ASSERT_GE(fd, 0);
	const pid_t pid = start({"in.fifo", "out.sav"});
	ASSERT_TRUE(eventually([&] { return drained(fd); })) << "the input was not read";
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
		EXPECT_EQ(toolerr(r.err), "");
		expect_files({"in.fifo"});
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
// name: a success replaces the file behind the link, a failure touches
// nothing; the link stays.
class deep_folder : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(deep_folder, through_a_link_replaces_only_the_file_behind_it)
{
	NEED(cap::deep_folders);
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

	const bool complete = GetParam();
	bytes old = fixture::make_old({.seed = 12});
	if (!complete)
		old.resize(50000);
	ASSERT_TRUE(writeat(deep.fd, "in.sav", old));
	const bytes before(10, 'x');
	ASSERT_TRUE(writeat(deep.fd, "target.sav", before));
	ASSERT_EQ(symlinkat("target.sav", deep.fd, "link.sav"), 0);

	const outcome r = run({"in.sav", "link.sav"}, {.cwd = deep.fd});
	EXPECT_EQ(r.status, complete ? 0 : 1);
	EXPECT_EQ(r.out, complete ? converted : "");
	EXPECT_EQ(r.err, complete ? "" : report("efread: read 0 items (expected 1) of size 112"));
	EXPECT_EQ(filesat(deep.fd), (std::set<std::string>{"in.sav", "link.sav", "target.sav"}));
	struct stat st;
	EXPECT_TRUE(fstatat(deep.fd, "link.sav", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
		<< "the link is no longer a link";
	const bytes got = readat(deep.fd, "target.sav");
	if (complete) {
		const bytes want = fixture::convert_model(old, fixture::old_picks(old));
		EXPECT_TRUE(got == want) << firstdiff(got, want);
	} else {
		EXPECT_TRUE(got == before) << "the file behind the link changed";
	}
	EXPECT_TRUE(readat(deep.fd, "in.sav") == old) << "in.sav was changed";
}

INSTANTIATE_TEST_SUITE_P(odd_files, deep_folder, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "complete_input" : "cut_input");
});

// An existing output that another program holds under a lease (as a file
// server does for its clients): the tool never opens it, so the holder is
// neither kept waiting nor told; the name gets the conversion, and the
// holder's open file keeps what it had.
TEST_F(odd_files, output_under_a_lease_is_replaced_and_the_holder_keeps_its_file)
{
	NEED(cap::leases);
	const bytes old = fixture::make_old({.seed = 17});
	input("in.sav", old);
	const bytes before = {'o', 'l', 'd', '\n'};
	fixture::writefile((dir / "out.sav").string(), before);
	// A broken lease is told by SIGIO, which would end this test.
	struct sigaction ignore = {}, was;
	ignore.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGIO, &ignore, &was), 0);
	const int fd = open((dir / "out.sav").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	const bool leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
	const int e = errno;
	if (leased)
		expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
	const int still = fcntl(fd, F_GETLEASE);
	bytes held(16);
	const ssize_t n = pread(fd, held.data(), held.size(), 0);
	close(fd);
	sigaction(SIGIO, &was, nullptr);
	ASSERT_TRUE(leased) << "no lease, though the temporary folder took one at start: "
			    << std::strerror(e);
	EXPECT_EQ(still, F_RDLCK) << "the lease was broken";
	held.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
	EXPECT_TRUE(held == before) << "the holder's file changed";
	expect_conversion_of(old, "out.sav");
}

// --- what the output is: another link to it, a device --------------------

// The output had a second hard link: the conversion replaces the output's
// name only, and the other name keeps the old content, after a success
// and after a failure alike.
class another_link : public e2e, public testing::WithParamInterface<bool> {};

TEST_P(another_link, ntfs_keeps_the_old_content)
{
	const bool complete = GetParam();
	bytes old = fixture::make_old({.seed = 18});
	if (!complete)
		old.resize(50000);
	input("in.sav", old);
	const bytes before(100000, 'x');
	fixture::writefile((dir / "out.sav").string(), before);
	fs::create_hard_link(dir / "out.sav", dir / "other.sav");
	const outcome r = run({"in.sav", "out.sav"});
	if (complete) {
		expect(r, 0, converted, "", {"in.sav", "other.sav", "out.sav"});
		expect_conversion_of(old, "out.sav");
	} else {
		expect_failure(r, "efread: read 0 items (expected 1) of size 112",
			       {"in.sav", "other.sav", "out.sav"});
		EXPECT_TRUE(contents("out.sav") == before) << "the output changed";
	}
	EXPECT_TRUE(contents("other.sav") == before) << "the other name's content changed";
}

INSTANTIATE_TEST_SUITE_P(odd_files, another_link, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "complete_input" : "cut_input");
});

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

// A regular file that no folder holds any more (deleted, still open) is
// written where it is, through its descriptor's /proc name: emptied first,
// however much longer than a conversion it was.
TEST_F(odd_files, deleted_file_behind_a_descriptor_is_emptied_and_written)
{
	NEED(cap::proc_names);
	const bytes old = fixture::make_old({.seed = 30});
	input("in.sav", old);
	const fs::path gone = dir / "gone.sav";
	fixture::writefile(gone.string(), bytes(100000, 'x'));
	const int fd = open(gone.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0) << std::strerror(errno);
	ASSERT_EQ(unlink(gone.c_str()), 0);
	// The harness closes the child's descriptors from 3 up: the file is
	// named through this process's own.
	const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
	const outcome r = run({"in.sav", name});
	bytes got;
	unsigned char buf[65536];
	ssize_t n;
	while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(got.size()))) > 0)
		got.insert(got.end(), buf, buf + n);
	close(fd);
	expect(r, 0, converted, "", {"in.sav"});
	const bytes want = fixture::convert_model(old, fixture::old_picks(old));
	EXPECT_TRUE(got == want) << firstdiff(got, want);
}

// A name through /proc of a process in a mount namespace of its own, with
// a tmpfs mounted on box/ there. Through /proc/PID/root the output is made
// or replaced in that namespace's box/, as an open of the name would reach
// it. Through /proc/PID/fd/N of a file there, whose link text names a path
// that leads elsewhere here, it is refused. The host's box/ of the same
// path is untouched.
enum class nsname { new_output, existing_output, descriptor };

class another_namespace : public e2e, public testing::WithParamInterface<nsname> {};

TEST_P(another_namespace, is_reached_as_the_system_reaches_it_or_refused)
{
	NEED(cap::proc_names);
	NEED(cap::mount_namespaces);
	const nsname how = GetParam();
	const bool existing = how != nsname::new_output;
	const bytes old = fixture::make_old({.seed = 31});
	input("in.sav", old);
	const fs::path box = dir / "box";
	fs::create_directory(box);
	const bytes host = {'h', 'o', 's', 't', '\n'};
	const bytes inner = {'i', 'n', 'n', 'e', 'r', '\n'};
	if (existing)
		fixture::writefile((box / "out.sav").string(), host);

	// The namespace's process says it is ready (with the number of its
	// descriptor of out.sav there), then holds the namespace until the
	// test closes its end of the pipe.
	int ready[2], hold[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(hold), 0);
	const pid_t ns = fork();
	if (ns == 0) {
		close(ready[0]);
		close(hold[1]);
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("savlift", box.c_str(), "tmpfs", 0, "size=4m") != 0)
			_exit(1);
		int fd = -1;
		if (existing) {
			fixture::writefile((box / "out.sav").string(), inner);
			fd = open((box / "out.sav").c_str(), O_RDONLY);
		}
		if (write(ready[1], &fd, sizeof fd) != sizeof fd)
			_exit(1);
		char c;
		(void)read(hold[0], &c, 1);
		_exit(0);
	}
	ASSERT_GT(ns, 0);
	running.push_back(ns);
	close(ready[1]);
	close(hold[0]);
	int held = -1;
	const bool set = read(ready[0], &held, sizeof held) == sizeof held;
	close(ready[0]);
	ASSERT_TRUE(set) << "the namespace could not be set up";

	const std::string proc = "/proc/" + std::to_string(ns);
	const fs::path inside = proc + "/root" + box.string();
	struct stat before = {};
	if (existing)
		ASSERT_EQ(stat((inside / "out.sav").c_str(), &before), 0);
	const std::string name = how == nsname::descriptor ? proc + "/fd/" + std::to_string(held)
							 : (inside / "out.sav").string();
	const outcome r = run({"in.sav", name});
	if (how == nsname::descriptor)
		expect_failure(r, "Can't open " + name + " file for writing", {"in.sav", "box"});
	else
		expect(r, 0, converted, "", {"in.sav", "box"});
	std::set<std::string> there;
	for (const auto &e : fs::directory_iterator(inside))
		there.insert(e.path().filename().string());
	EXPECT_EQ(there, std::set<std::string>{"out.sav"});
	const bytes got = fixture::readfile((inside / "out.sav").string());
	if (how == nsname::descriptor) {
		EXPECT_TRUE(got == inner) << "the namespace's file changed";
	} else {
		const bytes want = fixture::convert_model(old, fixture::old_picks(old));
		EXPECT_TRUE(got == want) << firstdiff(got, want);
	}
	struct stat now = {};
	if (how == nsname::existing_output) {
		ASSERT_EQ(stat((inside / "out.sav").c_str(), &now), 0);
		EXPECT_NE(now.st_ino, before.st_ino) << "written where it stood, not replaced";
	}
	close(hold[1]);
	int status = 0;
	EXPECT_EQ(waitpid(ns, &status, 0), ns);
	std::erase(running, ns);

	// The host's box/, with the namespace gone.
	std::set<std::string> host_names;
	for (const auto &e : fs::directory_iterator(box))
		host_names.insert(e.path().filename().string());
	EXPECT_EQ(host_names, existing ? std::set<std::string>{"out.sav"} : std::set<std::string>{})
		<< "the host's folder of the same path was written";
	if (existing) {
		EXPECT_TRUE(fixture::readfile((box / "out.sav").string()) == host)
			<< "the host's file of the same path changed";
	}
}

INSTANTIATE_TEST_SUITE_P(odd_files, another_namespace,
			 testing::Values(nsname::new_output, nsname::existing_output, nsname::descriptor),
			 [](const auto &info) {
				 switch (info.param) {
				 case nsname::new_output:
					 return std::string("new_output_through_its_root");
				 case nsname::existing_output:
					 return std::string("existing_output_through_its_root");
				 case nsname::descriptor:
					 break;
				 }
				 return std::string("descriptor_of_a_file_there");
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
