// End to end, how the output takes the place of what was there: the old
// output's permissions, owner, ACL and extended attributes, a new one's
// mode, folders the user may not read, what cannot be replaced (refused
// before anything is written: append-only and immutable files among
// them), what the flushes do, two runs into one name, and too few open
// files.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "machine.hpp"

using namespace harness;

namespace {

using harness::PrintTo;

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

	// The input, made with `seed`, and the case folder readable by the
	// user that permission cases run as (nobody); gives the input's bytes.
	bytes sharedinput(std::uint32_t seed)
	{
		const bytes old = fixture::make_old({.seed = seed});
		input("in.sav", old);
		EXPECT_EQ(chmod((dir / "in.sav").c_str(), 0644), 0);
		EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
		return old;
	}

	struct stat statof(const std::string &name) const
	{
		struct stat st = {};
		EXPECT_EQ(lstat((dir / name).c_str(), &st), 0) << name << ": " << std::strerror(errno);
		return st;
	}

	// What a shell command prints, run as root in the case folder.
	std::string shell(const std::string &command) const
	{
		const fs::path out = root / "shell.out";
		const std::string line = "cd '" + dir.string() + "' && { " + command + "; } >'" +
					 out.string() + "' 2>&1";
		const int status = std::system(line.c_str());
		std::ifstream f(out);
		std::stringstream text;
		text << f.rdbuf();
		return (status == 0 ? "" : "[failed] ") + text.str();
	}

	// The file's ACL as getfacl tells it, the names of owners left out.
	std::string aclof(const std::string &name) const
	{
		return shell("getfacl -n -c -p '" + name + "'");
	}

	// Whether user 65534, in group 65534 and no other, may read the file.
	bool nobodyreads(const std::string &name) const
	{
		return shell("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + name +
			     "' >/dev/null") == "";
	}
};

// Why a case that starts the tool through a script of its own cannot run
// here, or null: only a native tool, as root, with the tools it needs.
const char *noscripts()
{
	if (const char *why = lacking(cap::permissions))
		return why;
	if (command.size() != 1)
		return "the tool runs inside a launcher, which a script would have to start";
	return nullptr;
}

#define NEED_SCRIPTS()                                                         \
	if (const char *const why_ = noscripts(); why_ == nullptr) {           \
	} else                                                                 \
		GTEST_SKIP() << why_

// Whether the machine has the command, or the reason it is missing.
std::string nocommand(const std::string &name, const std::string &package)
{
	const std::string cmd = "command -v " + name + " >/dev/null";
	return std::system(cmd.c_str()) == 0 ? "" : name + " not found (Debian's " + package + ")";
}

// Where the case folder keeps no ACLs, the reason.
std::string noacls(const fs::path &dir)
{
	for (const char *name : {"setfacl", "getfacl"})
		if (std::string why = nocommand(name, "acl"); !why.empty())
			return why;
	for (const char *name : {"setfattr", "getfattr"})
		if (std::string why = nocommand(name, "attr"); !why.empty())
			return why;
	const fs::path probe = dir / "acl.probe";
	fixture::writefile(probe.string(), {});
	const std::string cmd = "setfacl -m u:77:r '" + probe.string() + "' 2>/dev/null";
	const bool kept = std::system(cmd.c_str()) == 0;
	fs::remove(probe);
	return kept ? "" : "the temporary folder keeps no ACLs (setfacl fails there)";
}

// An existing output keeps its permission bits and its owner and group,
// whether the conversion replaces it or fails and leaves it as it was.
struct modecase {
	const char *name;
	mode_t mode;
	bool complete;
};

class existing_output : public replace, public testing::WithParamInterface<modecase> {};

TEST_P(existing_output, ntfs_acl_keeps_its_permissions_and_owner)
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

TEST_P(new_output, ntfs_gets_the_mode_of_a_created_file)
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

class cannot_replace : public replace, public testing::WithParamInterface<refusalcase> {};

TEST_P(cannot_replace, ntfs_is_refused_and_left_untouched)
{
	NEED(cap::permissions);
	const refusalcase &c = GetParam();
	(void)sharedinput(23);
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

// Folders that user 65534 may pass or write in without reading them: the
// output converts all the same, new or replacing the user's own file. One
// that may be written but not read (0733), and one on the way that may
// only be searched (0711), in front of a folder of the user's own.
struct foldercase {
	const char *name;
	mode_t saves;       // the mode of saves/, root's
	const char *output; // in it
	bool existing;      // an output of the user's own is there
};

class unread_folder : public replace, public testing::WithParamInterface<foldercase> {};

TEST_P(unread_folder, ntfs_takes_the_output_of_a_user_who_may_not_read_it)
{
	NEED(cap::permissions);
	NEED(cap::unread_folders);
	const foldercase &c = GetParam();
	const bytes old = sharedinput(29);
	const fs::path saves = dir / "saves";
	fs::create_directory(saves);
	const fs::path out = dir / c.output;
	if (out.parent_path() != saves) {
		fs::create_directory(out.parent_path());
		ASSERT_EQ(chown(out.parent_path().c_str(), 65534, 65534), 0);
	}
	if (c.existing) {
		fixture::writefile(out.string(), {'o', 'l', 'd', '\n'});
		ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
	}
	ASSERT_EQ(chmod(saves.c_str(), c.saves), 0);

	expect(run({"in.sav", c.output}, {.nobody = true}), 0, converted, "", {"in.sav", "saves"});
	std::set<std::string> inside;
	for (const auto &e : fs::directory_iterator(out.parent_path()))
		inside.insert(e.path().filename().string());
	EXPECT_EQ(inside, std::set<std::string>{"out.sav"});
	expect_conversion_of(old, c.output);
}

INSTANTIATE_TEST_SUITE_P(
	replace, unread_folder,
	testing::Values(foldercase{"written_not_read_new", 0733, "saves/out.sav", false},
			foldercase{"written_not_read_existing", 0733, "saves/out.sav", true},
			foldercase{"searched_only_on_the_way_new", 0711, "saves/mine/out.sav", false},
			foldercase{"searched_only_on_the_way_existing", 0711, "saves/mine/out.sav", true}),
	[](const auto &info) { return std::string(info.param.name); });

// Runs its command in a mount namespace of its own with a tmpfs over /proc,
// so that no file can be named through it.
constexpr const char *noproc =
	"exec unshare -m --propagation private sh -c "
	"'mount -t tmpfs none /proc && [ ! -e /proc/self ] && exec \"$@\"' sh \"$@\"";

// What a rename could not take away is refused before anything is made: an
// append-only or immutable output, and any output in an append-only
// folder. A new output in an append-only folder converts, but not under a
// name of the run's own (without /proc), which could be neither renamed
// nor removed there.
struct lockcase {
	const char *name;
	int folder; // the flag of saves/ (chattr +a: FS_APPEND_FL), or 0
	int file;   // ... of saves/out.sav, or 0
	bool existing;
	bool named = false; // run without /proc
};

class locked : public replace, public testing::WithParamInterface<lockcase> {};

TEST_P(locked, ntfs_is_refused_at_the_start)
{
	NEED(cap::file_attributes);
	const lockcase &c = GetParam();
	if (c.named) {
		NEED_SCRIPTS();
		NEED(cap::without_proc);
	}
	const bytes old = fixture::make_old({.seed = 32});
	input("in.sav", old);
	const fs::path saves = dir / "saves";
	fs::create_directory(saves);
	const bytes before = {'o', 'l', 'd', '\n'};
	if (c.existing)
		fixture::writefile((saves / "out.sav").string(), before);
	// Given back however the case ends, so that the folder can be removed.
	struct flags {
		const fs::path saves;
		const lockcase &c;
		~flags()
		{
			if (c.file != 0)
				(void)setattribute(saves / "out.sav", c.file, false);
			if (c.folder != 0)
				(void)setattribute(saves, c.folder, false);
		}
	} given{saves, c};
	if (c.file != 0)
		ASSERT_TRUE(setattribute(saves / "out.sav", c.file, true)) << std::strerror(errno);
	if (c.folder != 0)
		ASSERT_TRUE(setattribute(saves, c.folder, true)) << std::strerror(errno);

	const outcome r =
		run({"in.sav", "saves/out.sav"}, {.via = c.named ? script("noproc", noproc) : ""});
	std::set<std::string> inside;
	for (const auto &e : fs::directory_iterator(saves))
		inside.insert(e.path().filename().string());
	if (c.named) {
		EXPECT_EQ(inside, std::set<std::string>{});
		expect_failure(r, "Can't open saves/out.sav file for writing", {"in.sav", "saves"});
		return;
	}
	EXPECT_EQ(inside, std::set<std::string>{"out.sav"});
	if (c.existing) {
		expect_failure(r, "Can't open saves/out.sav file for writing", {"in.sav", "saves"});
		EXPECT_TRUE(contents("saves/out.sav") == before) << "the existing output changed";
	} else {
		expect(r, 0, converted, "", {"in.sav", "saves"});
		expect_conversion_of(old, "saves/out.sav");
	}
}

INSTANTIATE_TEST_SUITE_P(
	replace, locked,
	testing::Values(lockcase{"append_only_output", 0, FS_APPEND_FL, true},
			lockcase{"immutable_output", 0, FS_IMMUTABLE_FL, true},
			lockcase{"output_in_an_append_only_folder", FS_APPEND_FL, 0, true},
			lockcase{"new_output_in_an_append_only_folder", FS_APPEND_FL, 0, false},
			lockcase{"new_output_there_under_a_name_of_its_own", FS_APPEND_FL, 0, false, true}),
	[](const auto &info) { return std::string(info.param.name); });

// Another user's link in a sticky folder that is writable by all, which
// the system refuses to follow where fs.protected_symlinks is 1: the run
// is refused, and nothing is made where the link leads.
TEST_F(replace, ntfs_another_users_link_in_a_sticky_folder_is_not_followed)
{
	NEED(cap::permissions);
	std::ifstream setting("/proc/sys/fs/protected_symlinks");
	int protect = 0;
	if (!(setting >> protect) || protect != 1)
		GTEST_SKIP() << "fs.protected_symlinks is not 1 on this machine: the system follows "
				"such a link here (a setting of the whole machine, never changed by a test)";
	(void)sharedinput(33);
	const fs::path shared = dir / "shared";
	fs::create_directory(shared);
	ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
	fs::create_symlink("target.sav", shared / "out.sav");
	ASSERT_EQ(lchown((shared / "out.sav").c_str(), 1234, 1234), 0) << std::strerror(errno);

	expect_failure(run({"in.sav", "shared/out.sav"}, {.nobody = true}),
		       "Can't open shared/out.sav file for writing", {"in.sav", "shared"});
	std::set<std::string> inside;
	for (const auto &e : fs::directory_iterator(shared))
		inside.insert(e.path().filename().string());
	EXPECT_EQ(inside, std::set<std::string>{"out.sav"}) << "something made where the link leads";
}

// --- owners, ACLs and extended attributes ----------------------------------

// A folder's default ACL: a new output gets what any new file gets there
// (other::--- stays so), and a replaced one whose old file had no ACL
// gains none.
class default_acl : public replace, public testing::WithParamInterface<bool> {};

TEST_P(default_acl, ntfs_acl_gives_a_new_output_what_a_new_file_gets_and_a_replaced_one_nothing)
{
	NEED(cap::permissions);
	if (const std::string why = noacls(dir); !why.empty())
		GTEST_SKIP() << why;
	const bool existing = GetParam();
	if (existing)
		NEED(cap::attributes);
	const bytes old = fixture::make_old({.seed = 40});
	input("in.sav", old);
	fs::create_directory(dir / "saves");
	ASSERT_EQ(shell("setfacl -d -m u::rw,u:77:r,g::r,o::- saves"), "");
	if (existing) {
		fixture::writefile((dir / "saves/out.sav").string(), {'o', 'l', 'd', '\n'});
		ASSERT_EQ(shell("setfacl -b saves/out.sav && chmod 0644 saves/out.sav"), "");
	}
	// What any new file gets there, made by the test itself.
	ASSERT_EQ(shell("umask 022 && : >saves/made.sav"), "");
	const std::string made = aclof("saves/made.sav");
	const mode_t mademode = statof("saves/made.sav").st_mode & 07777;
	fs::remove(dir / "saves/made.sav");

	expect(run({"in.sav", "saves/out.sav"}, {.umask = 022}), 0, converted, "",
	       {"in.sav", "saves"});
	expect_conversion_of(old, "saves/out.sav");
	if (existing) {
		EXPECT_EQ(aclof("saves/out.sav"), "user::rw-\ngroup::r--\nother::r--\n\n")
			<< "the replaced save gained an ACL entry";
		EXPECT_EQ(statof("saves/out.sav").st_mode & 07777, 0644u);
	} else {
		EXPECT_EQ(aclof("saves/out.sav"), made);
		EXPECT_EQ(statof("saves/out.sav").st_mode & 07777, mademode);
		EXPECT_EQ(mademode & 07, 0u) << "the default ACL's other::--- was not kept";
	}
}

INSTANTIATE_TEST_SUITE_P(replace, default_acl, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "replaced_output" : "new_output");
});

// The old file's ACL is the new one's: a member of its group, whom the ACL
// shuts out though its mask lets the group read, still cannot read it.
// And its user.* attributes are kept too.
TEST_F(replace, ntfs_acl_keeps_the_old_files_acl_and_user_attributes)
{
	NEED(cap::permissions);
	NEED(cap::attributes);
	if (const std::string why = noacls(dir); !why.empty())
		GTEST_SKIP() << why;
	const bytes old = fixture::make_old({.seed = 41});
	input("in.sav", old);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	fixture::writefile((dir / "out.sav").string(), {'o', 'l', 'd', '\n'});
	ASSERT_EQ(shell("chown 0:65534 out.sav && setfacl -m u::rw,u:77:rw,g::-,m::rw,o::- out.sav && "
			"setfattr -n user.note -v 'the long game' out.sav"),
		  "");
	const std::string acl = aclof("out.sav");
	ASSERT_EQ(statof("out.sav").st_mode & 07777, 0660u) << "the mask as the group's bits";
	ASSERT_FALSE(nobodyreads("out.sav"));

	expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
	EXPECT_EQ(aclof("out.sav"), acl);
	EXPECT_EQ(statof("out.sav").st_mode & 07777, 0660u);
	EXPECT_FALSE(nobodyreads("out.sav")) << "the group's member may read the save now";
	EXPECT_EQ(shell("getfattr --only-values -n user.note out.sav"), "the long game");
}

// A user.* attribute where the file system keeps no ACL (NTFS through
// FUSE keeps attributes as streams).
TEST_F(replace, ntfs_acl_keeps_the_old_files_user_attribute)
{
	NEED(cap::attributes);
	const bytes old = fixture::make_old({.seed = 42});
	input("in.sav", old);
	fixture::writefile((dir / "out.sav").string(), {'o', 'l', 'd', '\n'});
	const char value[] = "a note\0with a zero";
	if (setxattr((dir / "out.sav").c_str(), "user.note", value, sizeof value, 0) != 0)
		GTEST_SKIP() << "the temporary folder keeps no user.* attribute: " << std::strerror(errno);
	expect(run({"in.sav", "out.sav"}), 0, converted, "", {"in.sav", "out.sav"});
	expect_conversion_of(old, "out.sav");
	char got[64] = {};
	EXPECT_EQ(getxattr((dir / "out.sav").c_str(), "user.note", got, sizeof got),
		  static_cast<ssize_t>(sizeof value));
	EXPECT_EQ(std::memcmp(got, value, sizeof value), 0);
}

// A save that the caller cannot give its old owner and group is refused
// before anything is written: alice's save in her group's folder,
// converted by bob, a member of that group; and another's save converted
// by root without the right to give files away.
struct ownercase {
	const char *name;
	const char *as; // how the script starts the tool
	bool group_folder;
};

class foreign_owner : public replace, public testing::WithParamInterface<ownercase> {};

TEST_P(foreign_owner, ntfs_acl_keeps_its_owner_or_is_refused_at_the_start)
{
	NEED_SCRIPTS();
	const ownercase &c = GetParam();
	const bytes old = sharedinput(43);
	const fs::path saves = dir / "saves";
	fs::create_directory(saves);
	const bytes before = {'o', 'l', 'd', '\n'};
	fixture::writefile((saves / "out.sav").string(), before);
	ASSERT_EQ(chown((saves / "out.sav").c_str(), 1000, 1234), 0);
	ASSERT_EQ(chmod((saves / "out.sav").c_str(), 0660), 0);
	if (c.group_folder) {
		ASSERT_EQ(chown(saves.c_str(), 1000, 1234), 0);
		ASSERT_EQ(chmod(saves.c_str(), 0770), 0);
	}
	const std::string via = script("as", std::string("exec ") + c.as + " \"$@\"");
	// Where the file system lets the caller give a file away all the same
	// (ntfs-3g with ACLs asks who the caller is, not what it may), the save
	// keeps its owner and converts.
	fixture::writefile((dir / "probe").string(), {});
	const bool givesaway = shell(std::string(c.as) + " chown 1000:1234 probe") == "";
	fs::remove(dir / "probe");

	const outcome r = run({"in.sav", "saves/out.sav"}, {.via = via});
	if (givesaway) {
		expect(r, 0, converted, "", {"in.sav", "saves"});
		expect_conversion_of(old, "saves/out.sav");
	} else {
		expect_failure(r, "Can't open saves/out.sav file for writing", {"in.sav", "saves"});
		EXPECT_TRUE(fixture::readfile((saves / "out.sav").string()) == before);
	}
	std::set<std::string> inside;
	for (const auto &e : fs::directory_iterator(saves))
		inside.insert(e.path().filename().string());
	EXPECT_EQ(inside, std::set<std::string>{"out.sav"});
	const struct stat st = statof("saves/out.sav");
	EXPECT_EQ(st.st_uid, 1000u);
	EXPECT_EQ(st.st_gid, 1234u);
	EXPECT_EQ(st.st_mode & 07777, 0660u);
}

INSTANTIATE_TEST_SUITE_P(
	replace, foreign_owner,
	testing::Values(
		ownercase{"another_member_of_the_group",
			  "setpriv --reuid=65534 --regid=65534 --groups=1234", true},
		ownercase{"root_without_cap_chown", "setpriv --inh-caps=-chown --bounding-set=-chown",
			  false}),
	[](const auto &info) { return std::string(info.param.name); });

// --- the flushes -----------------------------------------------------------

// A folder that nobody may read but anyone may write (mode 0733) cannot
// be flushed on its own: the whole file system is, after the link.
TEST_F(replace, ntfs_unreadable_folder_is_flushed_with_its_file_system)
{
	NEED_SCRIPTS();
	if (const std::string why = nocommand("strace", "strace"); !why.empty())
		GTEST_SKIP() << why;
	const bytes old = sharedinput(44);
	fs::create_directory(dir / "saves");
	ASSERT_EQ(chmod((dir / "saves").c_str(), 0733), 0);
	const fs::path trace = root / "trace";
	// A sanitized tool's leak check cannot run under a tracer: left out.
	const std::string via = script(
		"traced", "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\n"
			  "exec strace -qq -o '" + trace.string() +
			  "' -e trace=linkat,renameat,renameat2,fsync,syncfs "
			  "setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"");

	expect(run({"in.sav", "saves/out.sav"}, {.via = via}), 0, converted, "", {"in.sav", "saves"});
	expect_conversion_of(old, "saves/out.sav");
	std::ifstream f(trace);
	std::string line;
	bool placed = false, flushed = false;
	while (std::getline(f, line)) {
		const bool ok = line.ends_with("= 0");
		if (ok && (line.starts_with("linkat(") || line.starts_with("renameat")) &&
		    line.find("\"out.sav\"") != std::string::npos)
			placed = true;
		if (ok && line.starts_with("syncfs("))
			flushed = flushed || placed;
	}
	EXPECT_TRUE(placed) << "no link or rename to out.sav traced";
	EXPECT_TRUE(flushed) << "no syncfs after the output was put in place";
}

// A run without /proc (a mount namespace of its own with a tmpfs over
// it): a new output converts; an existing one converts where the kernel
// reads attributes by folder and name (getxattrat), and is refused at the
// start otherwise, since its attributes could not be read.
class without_proc : public replace, public testing::WithParamInterface<bool> {};

TEST_P(without_proc, ntfs_converts_or_refuses_at_the_start)
{
	NEED_SCRIPTS();
	NEED(cap::without_proc);
	const bool existing = GetParam();
	const bytes old = fixture::make_old({.seed = 45});
	input("in.sav", old);
	const bytes before = {'o', 'l', 'd', '\n'};
	if (existing)
		fixture::writefile((dir / "out.sav").string(), before);
	const std::string via = script("noproc", noproc);
#if defined(SYS_getxattrat)
	const long nr = SYS_getxattrat;
#else
	const long nr = 464; // x86-64, arm64 and s390x alike
#endif
	errno = 0;
	const bool byname = syscall(nr, AT_FDCWD, "in.sav", 0, "user.none", nullptr, 0) == 0 ||
			    errno != ENOSYS;

	const outcome r = run({"in.sav", "out.sav"}, {.via = via});
	if (!existing || byname) {
		expect(r, 0, converted, "", {"in.sav", "out.sav"});
		expect_conversion_of(old, "out.sav");
	} else {
		expect_failure(r, "Can't open out.sav file for writing", {"in.sav", "out.sav"});
		EXPECT_TRUE(contents("out.sav") == before);
	}
}

INSTANTIATE_TEST_SUITE_P(replace, without_proc, testing::Bool(), [](const auto &info) {
	return std::string(info.param ? "existing_output" : "new_output");
});

// Two runs into one output name, the first held on its input: each writes
// its own file, both succeed, and the output is one complete conversion,
// the one put in place last.
TEST_F(replace, ntfs_two_runs_into_one_name_leave_one_complete_conversion)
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
TEST_F(replace, ntfs_a_failing_run_never_removes_another_runs_output)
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

// A converting run and a failing one (an input of another version) into
// one name, round after round: the name always holds one complete
// conversion, never an empty or half-written file. The two of a round
// start together, so that their looks at the name and the conversion
// putting its file there meet now and then.
TEST_F(replace, ntfs_converting_and_failing_runs_into_one_name_leave_a_complete_conversion)
{
	const bytes good = fixture::make_old({.seed = 34, .zero_picks = false});
	input("good.sav", good);
	bytes bad = good;
	bad[0] ^= 1; // not 4.83
	input("bad.sav", bad);
	const bytes want = fixture::convert_model(good, fixture::old_picks(good));
	// Fewer where each run costs a launcher's start, or the sanitizers'.
	const bool sanitized = std::getenv("SAVLIFT_E2E_SANITIZED") != nullptr;
	const int rounds = windows || emulated || node ? 50 : sanitized ? 200 : 2000;
	int wrong = 0;
	std::string first;
	for (int round = 0; round < rounds && wrong < 5; round++) {
		const own_streams g = streams_of("good"), b = streams_of("bad");
		const pid_t converting = start({"good.sav", "out.sav"}, {.out = g.out, .err = g.err});
		const pid_t failing = start({"bad.sav", "out.sav"}, {.out = b.out, .err = b.err});
		const outcome rg = finish_own(converting, g, "good");
		const outcome rb = finish_own(failing, b, "bad");
		const bytes got = contents("out.sav");
		// The failing run may find the name changing under every look
		// and be refused before it reads: that, too, touches nothing.
		const bool refused = rb.err == report("Can only convert from version 4.83") ||
				     rb.err == report("Can't open out.sav file for writing");
		if (rg.status != 0 || rg.out != converted || rb.status != 1 || !refused || got != want ||
		    files() != std::set<std::string>{"bad.sav", "good.sav", "out.sav"}) {
			if (wrong++ == 0)
				first = "round " + std::to_string(round) + ": converting run " +
					std::to_string(rg.status) + " " + rg.err + ", failing run " +
					std::to_string(rb.status) + " " + rb.err + ", out.sav " +
					firstdiff(got, want);
		}
	}
	EXPECT_EQ(wrong, 0) << "first: " << first;
}

// Too few open files for the input, the output's folder and the file
// aside: refused before anything is written, or converted; never a
// partial file.
class few_files : public replace, public testing::WithParamInterface<rlim_t> {};

TEST_P(few_files, ntfs_is_refused_or_converted_whole)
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
