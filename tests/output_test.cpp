// The output's last steps failing, each through the table of calls: a disk
// that fails the flush (EIO), a link or rename refused. Real files cannot
// give these on demand, and the tool takes no fault from outside, so each
// case links the output unit and runs it in a death test's child. Every
// failure up to putting the file in place leaves the output's name as it
// was and nothing beside it; a failed flush of the folder fails the run
// with the complete output in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/state.hpp"
#include "output/output.hpp"
#include "platform/calls.hpp"
#include "platform/platform.hpp"

using namespace savlift;
namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

// How the child ends when the case did not go the way it claims, apart
// from the tool's own statuses (0 kept, 1 failed).
constexpr int strayed = 90;   // a fake was called with what its case never passes it
constexpr int unfaulted = 91; // the run ended without its fault made, or with it made twice
constexpr int unready = 92;   // the child could not set the case up
constexpr int widened = 93;   // the file aside gives more access than the old output

// --- the faults, one entry of the table each ----------------------------

int made = 0;   // faults made in this child
int wanted = 0; // ... and how many its case makes

[[noreturn]] void stray()
{
	std::_Exit(strayed);
}

int fail(int error)
{
	made++;
	errno = error;
	return -1;
}

// The stream's flush and close do their work, then fail, as a disk that
// fails at the very end would.
int flushfails(std::FILE *f)
{
	if (f != outfile)
		stray();
	(void)std::fflush(f);
	made++;
	errno = EIO;
	return EOF;
}

int closefails(std::FILE *f)
{
	if (f != outfile)
		stray();
	(void)std::fclose(f);
	made++;
	errno = EIO;
	return EOF;
}

bool isa(int fd, mode_t type)
{
	struct stat st;
	return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The file's flush and the folder's go through one call: each fake acts
// on the one it is for (`kind`) and lets the other through; a flush of
// anything else is stray.
template <mode_t kind>
bool syncof(int fd)
{
	if (isa(fd, kind))
		return true;
	if (!isa(fd, kind == S_IFREG ? S_IFDIR : S_IFREG))
		stray();
	return false;
}

int filesyncfails(int fd)
{
	return syncof<S_IFREG>(fd) ? fail(EIO) : ::fsync(fd);
}

int foldersyncfails(int fd)
{
	return syncof<S_IFDIR>(fd) ? fail(EIO) : ::fsync(fd);
}

bool ownname(const char *name)
{
	const std::string_view n = name;
	return n.size() == std::strlen(".savlift-XXXXXXXX.tmp") && n.starts_with(".savlift-") &&
	       n.ends_with(".tmp");
}

// A link of the unnamed file by its descriptor's name, as the tool makes it.
bool unnamedlink(int olddir, const char *old, int flags)
{
	return olddir == AT_FDCWD && std::string_view(old).starts_with("/proc/self/fd/") &&
	       flags == AT_SYMLINK_FOLLOW;
}

// The unnamed file's link under the output's name, and the rename of the
// run's own name over it: what the fakes below are given, else stray.
void leaflink(int olddir, const char *old, const char *name, int flags)
{
	if (!unnamedlink(olddir, old, flags) || std::strcmp(name, "out.sav") != 0)
		stray();
}

void ownrename(int olddir, const char *old, int newdir, const char *name)
{
	if (olddir != newdir || !ownname(old) || std::strcmp(name, "out.sav") != 0)
		stray();
}

int leaflinkfails(int olddir, const char *old, int, const char *name, int flags)
{
	leaflink(olddir, old, name, flags);
	return fail(EACCES);
}

// The link under a name of the run's own, taken when the output's name is
// there: the link under the output's name really fails (EEXIST) first.
int ownlinkfails(int olddir, const char *old, int newdir, const char *name, int flags)
{
	if (!unnamedlink(olddir, old, flags))
		stray();
	if (std::strcmp(name, "out.sav") == 0)
		return ::linkat(olddir, old, newdir, name, flags);
	if (!ownname(name))
		stray();
	return fail(EXDEV);
}

int renamefails(int olddir, const char *old, int newdir, const char *name)
{
	ownrename(olddir, old, newdir, name);
	return fail(EACCES);
}

// Putting in place done, then a stop signal at once: held back until the
// run has recorded that the output is there, it ends the run as the
// success it is (status 0), never as an interrupted one.
int linksignals(int olddir, const char *old, int newdir, const char *name, int flags)
{
	leaflink(olddir, old, name, flags);
	const int r = ::linkat(olddir, old, newdir, name, flags);
	made++;
	(void)raise(SIGTERM);
	return r;
}

int renamesignals(int olddir, const char *old, int newdir, const char *name)
{
	ownrename(olddir, old, newdir, name);
	const int r = ::renameat(olddir, old, newdir, name);
	made++;
	(void)raise(SIGTERM);
	return r;
}

// The file's flush once it has its name: the first flush, before the
// link or rename, goes through.
int filesyncs = 0;
int secondfilesyncfails(int fd)
{
	return syncof<S_IFREG>(fd) && ++filesyncs == 2 ? fail(EIO) : ::fsync(fd);
}

// A folder that its file system does not flush on its own (EINVAL): the
// whole file system is flushed instead, once the output has its name.
int folderflushrefused(int fd)
{
	return syncof<S_IFDIR>(fd) ? fail(EINVAL) : ::fsync(fd);
}

// The file open as fd has the output's name by now.
bool innamed(int fd)
{
	struct stat named, st;
	return stat("out.sav", &named) == 0 && fstat(fd, &st) == 0 && named.st_dev == st.st_dev &&
	       named.st_ino == st.st_ino;
}

int systemflushed(int fd)
{
	if (!isa(fd, S_IFREG) || !innamed(fd))
		stray();
	made++;
#if defined(__EMSCRIPTEN__)
	return 0; // the WebAssembly runtime has none; its cases skip
#else
	return ::syncfs(fd);
#endif
}

int systemflushfails(int fd)
{
	if (!isa(fd, S_IFREG) || !innamed(fd))
		stray();
	return fail(EIO);
}

// A stop signal while the folder is flushed, the flush then succeeding or
// failing: held until the flush has returned, it ends the run with the
// status the run has without it.
int foldersyncsignals(int fd)
{
	if (!syncof<S_IFDIR>(fd))
		return ::fsync(fd);
	(void)raise(SIGTERM);
	made++;
	return ::fsync(fd);
}

int foldersyncsignalsfails(int fd)
{
	if (!syncof<S_IFDIR>(fd))
		return ::fsync(fd);
	(void)raise(SIGTERM);
	return fail(EIO);
}

// A C runtime that takes a short write for success: the stream's flush
// does its work, then the file is cut 1,000 bytes back, and the flush
// reports none of it.
int flushcuts(std::FILE *f)
{
	if (f != outfile)
		stray();
	const int r = std::fflush(f);
	struct stat st;
	if (r != 0 || fstat(fileno(f), &st) != 0 || st.st_size < 1000 ||
	    ftruncate(fileno(f), st.st_size - 1000) != 0)
		stray();
	made++;
	return 0;
}

int fchmodfails(int fd, mode_t)
{
	if (!isa(fd, S_IFREG))
		stray();
	return fail(EPERM);
}

// One that reports success and changes nothing: the check after it finds
// the mode that the file aside was made with.
int fchmodignored(int fd, mode_t)
{
	if (!isa(fd, S_IFREG))
		stray();
	made++;
	return 0;
}

// The look at the output to be replaced, failing as a disk can (EIO).
int lookfails(int dir, const char *name, struct stat *st, int flags)
{
	if (std::strcmp(name, "out.sav") != 0)
		return ::fstatat(dir, name, st, flags);
	return fail(EIO);
}

// A random source that gives the same bytes every time: the run's own
// name is then one that a link planted beforehand holds.
int samebytes(void *p, std::size_t n)
{
	made = 1; // made once, however often asked
	std::memset(p, 0, n);
	return 0;
}
constexpr char plantedname[] = ".savlift-00000000.tmp";

void checkmade()
{
	// _Exit, not exit: this runs inside exit already.
	if (made != wanted)
		std::_Exit(unfaulted);
}

// --- the cases -----------------------------------------------------------

// Which way of writing aside a case needs: the fault is in a call that
// only that way makes.
enum class way { any, unnamed, named };

// When a case's fault is put into the table.
enum class armed {
	last,  // once every byte is written, before the output is kept
	first, // before the output is created: the run is refused at the start
};

struct fault {
	const char *name;
	void (*arm)(); // puts the fault into the table; none for a good run
	bool existing; // an output is there beforehand
	way needs;
	bool placed;   // the complete output ends up under its name
	bool fails;    // the run reports the failure
	armed when = armed::last;
	int makes = 1;        // how many faults the case makes, or calls it sees
	bool planted = false; // a link to victim.sav holds the run's own name
};

void fflushfault() { calls.fflush = flushfails; }
void fclosefault() { calls.fclose = closefails; }
void filesyncfault() { calls.fsync = filesyncfails; }
void leaflinkfault() { calls.linkat = leaflinkfails; }
void ownlinkfault() { calls.linkat = ownlinkfails; }
void renamefault() { calls.renameat = renamefails; }
void foldersyncfault() { calls.fsync = foldersyncfails; }
void linksignalfault() { calls.linkat = linksignals; }
void renamesignalfault() { calls.renameat = renamesignals; }
void secondfilesyncfault() { calls.fsync = secondfilesyncfails; }
void systemflushfault() { calls.fsync = folderflushrefused; calls.syncfs = systemflushed; }
void systemflushfailsfault() { calls.fsync = folderflushrefused; calls.syncfs = systemflushfails; }
void foldersignalfault() { calls.fsync = foldersyncsignals; }
void foldersignalfailsfault() { calls.fsync = foldersyncsignalsfails; }
void flushcutfault() { calls.fflush = flushcuts; }
void fchmodfault() { calls.fchmod = fchmodfails; }
void fchmodignoredfault() { calls.fchmod = fchmodignored; }
void lookfault() { calls.fstatat = lookfails; }
void samebytesfault() { calls.getentropy = samebytes; }

const fault faults[] = {
	{"fflush_new", fflushfault, false, way::any, false, true},
	{"fflush_existing", fflushfault, true, way::any, false, true},
	{"fclose_new", fclosefault, false, way::any, false, true},
	{"fclose_existing", fclosefault, true, way::any, false, true},
	{"file_fsync_new", filesyncfault, false, way::any, false, true},
	{"file_fsync_existing", filesyncfault, true, way::any, false, true},
	{"unnamed_link_new", leaflinkfault, false, way::unnamed, false, true},
	{"own_name_link_existing", ownlinkfault, true, way::unnamed, false, true},
	{"rename_new", renamefault, false, way::named, false, true},
	{"rename_existing", renamefault, true, way::any, false, true},
	{"folder_fsync_new", foldersyncfault, false, way::any, true, true},
	{"folder_fsync_existing", foldersyncfault, true, way::any, true, true},
	{"signal_at_the_link_new", linksignalfault, false, way::unnamed, true, false},
	{"signal_at_the_rename_existing", renamesignalfault, true, way::any, true, false},
	{"second_file_fsync_new", secondfilesyncfault, false, way::any, true, true},
	{"second_file_fsync_existing", secondfilesyncfault, true, way::any, true, true},
	// EINVAL, then the file system's flush: both made.
	{"folder_fsync_einval_then_syncfs_new", systemflushfault, false, way::any, true, false,
	 armed::last, 2},
	{"folder_fsync_einval_then_syncfs_existing", systemflushfault, true, way::any, true, false,
	 armed::last, 2},
	{"syncfs_fails_existing", systemflushfailsfault, true, way::any, true, true, armed::last, 2},
	{"signal_at_the_folder_fsync_existing", foldersignalfault, true, way::any, true, false},
	{"signal_at_a_failing_folder_fsync_existing", foldersignalfailsfault, true, way::any, true,
	 true},
	{"fflush_cuts_the_file_new", flushcutfault, false, way::any, false, true},
	{"fflush_cuts_the_file_existing", flushcutfault, true, way::any, false, true},
	{"fchmod_existing", fchmodfault, true, way::any, false, true},
	{"fchmod_changes_nothing_existing", fchmodignoredfault, true, way::any, false, true},
	{"fstatat_existing", lookfault, true, way::any, false, true, armed::first},
	{"own_name_planted_new", samebytesfault, false, way::named, false, true, armed::first, 1,
	 true},
	{"none_new", nullptr, false, way::any, true, false},
	{"none_existing", nullptr, true, way::any, true, false},
};

std::ostream &operator<<(std::ostream &os, const fault &f)
{
	return os << f.name;
}

// What a case writes, and what an existing output held before: unlike
// each other, and more than one buffer's worth, so that the stream has
// written some before its last flush.
bytes pattern(std::size_t size, unsigned step)
{
	bytes b(size);
	for (std::size_t i = 0; i < size; i++)
		b[i] = static_cast<unsigned char>((i * step + i / 251) & 0xff);
	return b;
}
const bytes converted = pattern(70001, 7);
const bytes previous = pattern(30011, 13);

// An existing output's mode: a bit that the umask of the run (022) takes
// from a new file, given back only by the mode set after the last write;
// and none of those that a new file gets and this one lacks.
constexpr mode_t oldmode = 0620;

void save(const fs::path &p, const bytes &b)
{
	std::ofstream f(p, std::ios::binary);
	f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
	if (!f.flush())
		throw std::runtime_error("cannot write " + p.string());
}

bytes load(const fs::path &p)
{
	std::ifstream f(p, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesin(const fs::path &dir)
{
	std::set<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(dir))
		names.insert(e.path().filename().string());
	return names;
}

// Whether the tool writes aside in `dir` as an unnamed file: the file
// system has them and /proc names their descriptors.
bool unnamedfilesin(const fs::path &dir)
{
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
	const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
	if (fd < 0)
		return false;
	char path[32];
	(void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	struct stat a, b;
	const bool linkable = stat(path, &a) == 0 && fstat(fd, &b) == 0 &&
			      a.st_dev == b.st_dev && a.st_ino == b.st_ino;
	(void)close(fd);
	return linkable;
#else
	(void)dir;
	return false;
#endif
}

// A death test's child runs the case again from its start, as a new
// process: it takes the parent's folder from here instead of making one.
constexpr char folderenv[] = "SAVLIFT_OUTPUT_TEST_FOLDER";

// The case's folder, made by the parent and taken over by the death
// test's child; and what the driver does around the pass, in the child.
template <class P>
class incase : public testing::TestWithParam<P> {
protected:
	fs::path dir;
	bool child = false;

	void SetUp() override
	{
#if defined(__EMSCRIPTEN__) || !defined(GTEST_HAS_DEATH_TEST)
		GTEST_SKIP() << "death tests need fork, which Node has not";
#else
		GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
		if (const char *given = std::getenv(folderenv)) {
			dir = given;
			child = true;
			return;
		}
		std::string templ = (fs::temp_directory_path() / "savlift-output-XXXXXX").string();
		ASSERT_NE(mkdtemp(templ.data()), nullptr) << std::strerror(errno);
		dir = templ;
		ASSERT_EQ(setenv(folderenv, dir.c_str(), 1), 0);
	}

	// Whether the parent goes on to set the case up.
	bool setting_up() const
	{
		return !child && !this->IsSkipped() && !this->HasFatalFailure();
	}

	void TearDown() override
	{
		if (child || dir.empty())
			return;
		(void)unsetenv(folderenv);
		std::error_code ec;
		fs::remove_all(dir, ec);
	}

	// The bytes written as the checked stream would, between `early`
	// (put in before the output is made) and `late` (once every byte is
	// written), which make `count` faults in all; then the output kept.
	// `opened`, if given, looks at the output as soon as it is made.
	[[noreturn]] void run(void (*early)(), void (*late)(), int count,
			      void (*opened)(std::FILE *) = nullptr)
	{
		if (chdir(dir.c_str()) != 0)
			std::_Exit(unready);
		(void)umask(022);
		ignorewritesignals();
		infile = std::fopen("in.sav", "rb");
		if (infile == nullptr)
			std::_Exit(unready);
		wanted = count;
		if (std::atexit(checkmade) != 0)
			std::_Exit(unready);
		if (early != nullptr)
			early();
		outfile = createoutput("out.sav", "in.sav", infile);
		if (opened != nullptr)
			opened(outfile);
		const std::size_t n = std::fwrite(converted.data(), 1, converted.size(), outfile);
		(void)std::fclose(infile);
		if (late != nullptr)
			late();
		keepoutput(static_cast<std::uint32_t>(n));
		std::exit(0);
	}
};

// While it is written, the file aside gives nobody more than the old
// output did.
void notwidened(std::FILE *f)
{
	struct stat aside;
	if (fstat(fileno(f), &aside) != 0 || (aside.st_mode & 0777 & ~oldmode) != 0)
		std::_Exit(widened);
}

class output : public incase<fault> {
protected:
	struct stat before = {}; // the existing output

	void SetUp() override
	{
		incase::SetUp();
		if (!setting_up())
			return;
		const fault &f = GetParam();
		const bool unnamed = unnamedfilesin(dir);
		if (f.needs == way::unnamed && !unnamed)
			GTEST_SKIP() << "no unnamed files in " << dir << ": the run takes the named way";
		if (f.needs == way::named && unnamed)
			GTEST_SKIP() << "unnamed files in " << dir << ": the run never takes the named way";

		save(dir / "in.sav", pattern(100, 3));
		if (f.planted) {
			save(dir / "victim.sav", previous);
			ASSERT_EQ(chmod((dir / "victim.sav").c_str(), 0604), 0);
			ASSERT_EQ(symlink("victim.sav", (dir / plantedname).c_str()), 0);
		}
		if (f.existing) {
			save(dir / "out.sav", previous);
			ASSERT_EQ(chmod((dir / "out.sav").c_str(), oldmode), 0);
			ASSERT_EQ(stat((dir / "out.sav").c_str(), &before), 0);
		}
	}

	[[noreturn]] void run()
	{
		const fault &f = GetParam();
		incase::run(f.when == armed::first ? f.arm : nullptr,
			    f.when == armed::last ? f.arm : nullptr, f.arm != nullptr ? f.makes : 0,
			    f.existing ? notwidened : nullptr);
	}
};

TEST_P(output, leaves_a_complete_output_or_what_was_there)
{
	const fault &f = GetParam();
	const std::string report = !f.fails ? ""
		: f.when == armed::first
		? "savlift: Can't open out.sav file for writing.\nFile *not* successfully converted\n"
		: "savlift: Can't close out.sav file after writing.\nFile *not* successfully converted\n";
#if defined(GTEST_HAS_DEATH_TEST)
	EXPECT_EXIT(run(), testing::ExitedWithCode(f.fails ? 1 : 0),
		    testing::Matcher<const std::string &>(testing::Eq(report)))
		<< "(status " << strayed << ": a fake was called with what its case never passes it; "
		<< unfaulted << ": the run ended without its fault made once; " << widened
		<< ": the file aside gives more access than the old output)";
#endif

	// Only the input and the output's name: nothing of the run's own.
	std::set<std::string> want = {"in.sav"};
	if (f.existing || f.placed)
		want.insert("out.sav");
	if (f.planted)
		want.insert({"victim.sav", plantedname});
	EXPECT_EQ(namesin(dir), want);
	if (f.planted) {
		struct stat victim;
		ASSERT_EQ(stat((dir / "victim.sav").c_str(), &victim), 0);
		EXPECT_TRUE(load(dir / "victim.sav") == previous) << "written through the planted link";
		EXPECT_EQ(victim.st_mode & 07777, 0604u);
	}

	const fs::path out = dir / "out.sav";
	struct stat now;
	if (f.placed) {
		EXPECT_TRUE(load(out) == converted) << "not the bytes written";
	} else if (f.existing) {
		EXPECT_TRUE(load(out) == previous) << "the existing output was changed";
		ASSERT_EQ(stat(out.c_str(), &now), 0);
		EXPECT_EQ(now.st_ino, before.st_ino) << "another file under the output's name";
	}
	// An existing output's permissions are the replaced file's, or stay.
	if (f.existing) {
		ASSERT_EQ(stat(out.c_str(), &now), 0);
		EXPECT_EQ(now.st_mode & 07777, before.st_mode & 07777);
	}
}

INSTANTIATE_TEST_SUITE_P(calls, output, testing::ValuesIn(faults),
			 [](const auto &c) { return std::string(c.param.name); });

// --- the looks at the name before the output is made --------------------

// What another run puts under the name meanwhile.
const bytes other = pattern(50021, 11);

// How many of the first looks at the name another run's output lands
// under it, just after the look.
int landings = 0;

// Another run completes into out.sav: its file, which keep.sav also names
// from the first landing on, so that a write into it shows, is renamed
// onto the name.
void anotherrun()
{
	save("other.sav", other);
	if (!fs::exists("keep.sav"))
		fs::create_hard_link("other.sav", "keep.sav");
	fs::rename("other.sav", "out.sav");
}

int namechanges(const char *name, struct stat *st)
{
	if (std::strcmp(name, "out.sav") != 0)
		stray();
	const int r = ::stat(name, st);
	if (made < landings) {
		made++;
		anotherrun();
	}
	return r;
}

// The name's own look refused, as the system refuses to follow another
// user's link in a sticky folder (fs.protected_symlinks).
int namerefused(const char *name, struct stat *)
{
	if (std::strcmp(name, "out.sav") != 0)
		stray();
	return fail(EACCES);
}

void landsonce()
{
	landings = 1;
	calls.stat = namechanges;
}
void landsatevery()
{
	landings = 3;
	calls.stat = namechanges;
}
void namerefusal() { calls.stat = namerefused; }
// The look at the file the walk reached fails (a disk's EIO).
void walkedfailure() { calls.fstatat = lookfails; }

enum class holds { conversion, old_bytes, others_bytes, nothing };

struct lookcase {
	const char *name;
	void (*arm)();   // the fake, put in before the output is made
	int looks;       // how many looks it changes or fails
	bool existing;   // out.sav is there beforehand
	bool link;       // ... as a link to target.sav, which is not there
	bool fifo;       // ... as a FIFO (written where it is)
	bool failing;    // the run's stream then fails its last flush
	const char *says; // the run's report; none for a success
	holds out;       // what out.sav holds afterwards
};

std::ostream &operator<<(std::ostream &os, const lookcase &c)
{
	return os << c.name;
}

constexpr char cantopen[] = "Can't open out.sav file for writing";
constexpr char cantclose[] = "Can't close out.sav file after writing";

const lookcase lookcases[] = {
	// The run looked again: its own file replaces the other's, which
	// keeps its bytes.
	{"another_run_lands_between_the_looks", landsonce, 1, true, false, false, false, nullptr,
	 holds::conversion},
	{"another_run_lands_between_the_looks_of_a_failing_run", landsonce, 1, true, false, false, true,
	 cantclose, holds::others_bytes},
	{"another_run_lands_after_every_look", landsatevery, 3, true, false, false, false, cantopen,
	 holds::others_bytes},
	// Taken for a FIFO, the name is opened where it stands: the regular
	// file found there instead is refused, and nothing is written into it.
	{"a_named_file_turns_up_at_the_direct_open", landsonce, 1, true, false, true, false,
	 cantopen, holds::others_bytes},
	{"the_walked_look_fails_existing", walkedfailure, 1, true, false, false, false, cantopen,
	 holds::old_bytes},
	{"the_walked_look_fails_new", walkedfailure, 1, false, false, false, false, cantopen,
	 holds::nothing},
	{"a_link_the_system_will_not_follow", namerefusal, 1, false, true, false, false, cantopen,
	 holds::nothing},
};

class looks : public incase<lookcase> {
protected:
	void SetUp() override
	{
		incase::SetUp();
		if (!setting_up())
			return;
		const lookcase &c = GetParam();
		save(dir / "in.sav", pattern(100, 3));
		if (c.link)
			fs::create_symlink("target.sav", dir / "out.sav");
		else if (c.fifo)
			ASSERT_EQ(mkfifo((dir / "out.sav").c_str(), 0644), 0) << std::strerror(errno);
		else if (c.existing)
			save(dir / "out.sav", previous);
	}
};

TEST_P(looks, never_write_a_named_file_where_it_stands)
{
	const lookcase &c = GetParam();
	const std::string report = c.says != nullptr
		? std::string("savlift: ") + c.says + ".\nFile *not* successfully converted\n"
		: "";
#if defined(GTEST_HAS_DEATH_TEST)
	EXPECT_EXIT(run(c.arm, c.failing ? fflushfault : nullptr, c.looks + (c.failing ? 1 : 0)),
		    testing::ExitedWithCode(c.says != nullptr ? 1 : 0),
		    testing::Matcher<const std::string &>(testing::Eq(report)))
		<< "(status " << strayed << ": a fake was called with what its case never passes it; "
		<< unfaulted << ": the run ended without its faults made)";
#endif

	std::set<std::string> want = {"in.sav"};
	if (c.existing || c.link || c.out != holds::nothing)
		want.insert("out.sav");
	if (c.arm == landsonce || c.arm == landsatevery)
		want.insert("keep.sav");
	EXPECT_EQ(namesin(dir), want) << "(target.sav: written through a link not to be followed)";

	const fs::path out = dir / "out.sav";
	switch (c.out) {
	case holds::conversion:
		EXPECT_TRUE(load(out) == converted) << "not the bytes written";
		break;
	case holds::old_bytes:
		EXPECT_TRUE(load(out) == previous) << "the existing output was changed";
		break;
	case holds::others_bytes:
		EXPECT_TRUE(load(out) == other) << "the other run's output was changed";
		break;
	case holds::nothing:
		break;
	}
	if (c.link) {
		EXPECT_TRUE(fs::is_symlink(out)) << "the link is gone";
	}
	// The other run's file is never written into, whatever ends under the
	// name.
	if (want.contains("keep.sav")) {
		EXPECT_TRUE(load(dir / "keep.sav") == other) << "the other run's file was written into";
	}
}

INSTANTIATE_TEST_SUITE_P(calls, looks, testing::ValuesIn(lookcases),
			 [](const auto &c) { return std::string(c.param.name); });

} // namespace
