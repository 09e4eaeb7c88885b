#include "machine.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "harness.hpp"

namespace harness {

namespace {

// For each capability that is missing, why.
std::map<cap, std::string> missing;

void lacks(cap c, std::string why)
{
	missing[c] = std::move(why);
}

// A device made with the null device's numbers in a folder beside the
// cases', and opened for writing, as the device cases do.
std::optional<std::string> nodevices(const std::string &folder)
{
	const std::string node = folder + "/null";
	if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
		return std::string("no device node can be made here: ") + std::strerror(errno);
	const int probe = open(node.c_str(), O_WRONLY);
	const int e = errno;
	(void)unlink(node.c_str());
	if (probe < 0)
		return std::string("the temporary folder refuses devices: ") + std::strerror(e);
	close(probe);
	return std::nullopt;
}

// A read lease on a file of the temporary folder, taken and given up at
// once: nobody opens the file meanwhile, so no SIGIO comes.
std::optional<std::string> noleases(const std::string &folder)
{
	const std::string file = folder + "/leased";
	const int w = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (w >= 0)
		close(w);
	const int fd = open(file.c_str(), O_RDONLY);
	int e = errno;
	bool leased = false;
	if (fd >= 0) {
		leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
		e = errno;
		if (leased)
			(void)fcntl(fd, F_SETLEASE, F_UNLCK);
		close(fd);
	}
	(void)unlink(file.c_str());
	if (leased)
		return std::nullopt;
	return std::string("the temporary folder takes no lease: ") + std::strerror(e);
}

// Whether user 65534 can read the file: asked in a child of its own, which
// takes on that user.
bool nobodyreads(const std::string &file)
{
	const pid_t pid = fork();
	if (pid == 0)
		_exit(setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
			      setresuid(65534, 65534, 65534) == 0 && access(file.c_str(), R_OK) == 0
			      ? 0 : 1);
	int status = 0;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
	       WEXITSTATUS(status) == 0;
}

// A file with no name in the temporary folder, as the tool makes one there.
std::optional<std::string> nounnamed(const std::string &folder)
{
	const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
	if (fd < 0)
		return std::string("the temporary folder takes no file without a name: ") +
		       std::strerror(errno) + ": the output is written under a name of the run's own";
	close(fd);
	return std::nullopt;
}

// A file of the temporary folder given another mode and owner, as the
// cases of modes and owners do. A file system that keeps neither (NTFS
// through FUSE, a FAT stick) may take both calls and change nothing.
std::optional<std::string> nopermissions(const std::string &folder)
{
	const std::string file = folder + "/moded";
	const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		return std::string("no file can be made in the temporary folder: ") + std::strerror(errno);
	close(fd);
	std::optional<std::string> why;
	struct stat st;
	if (chmod(file.c_str(), 0640) != 0)
		why = std::string("the temporary folder refuses chmod: ") + std::strerror(errno);
	else if (chown(file.c_str(), 1234, 5678) != 0)
		why = std::string("the temporary folder refuses chown: ") + std::strerror(errno);
	else if (stat(file.c_str(), &st) != 0)
		why = std::string("a file of the temporary folder cannot be looked at: ") +
		      std::strerror(errno);
	else {
		const bool moded = (st.st_mode & 07777) == 0640;
		const bool owned = st.st_uid == 1234 && st.st_gid == 5678;
		if (!moded && !owned)
			why = "chmod and chown succeed in the temporary folder and change nothing: "
			      "it keeps no permissions";
		else if (!moded)
			why = "chmod succeeds in the temporary folder and changes nothing: it keeps "
			      "no permissions";
		else if (!owned)
			why = "chown succeeds in the temporary folder and changes nothing: it keeps "
			      "no owners";
	}
	(void)unlink(file.c_str());
	return why;
}

// A folder of the temporary folder made append-only and given back at
// once, as the cases of such files and folders do.
std::optional<std::string> noattributes(const std::string &folder)
{
	const fs::path probe = folder + "/locked";
	if (mkdir(probe.c_str(), 0755) != 0)
		return std::string("no folder can be made in the temporary folder: ") + std::strerror(errno);
	std::optional<std::string> why;
	if (!setattribute(probe, FS_APPEND_FL, true))
		why = std::string("the temporary folder takes no append-only folder (chattr +a): ") +
		      std::strerror(errno);
	else if (!setattribute(probe, FS_APPEND_FL, false))
		why = "an append-only folder of the temporary folder cannot be given back";
	(void)rmdir(probe.c_str());
	return why;
}

// A child in a mount namespace of its own mounts a tmpfs on a folder of
// the temporary folder, which goes with it.
std::optional<std::string> nonamespaces(const std::string &folder)
{
	const pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0)
			_exit(1);
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			_exit(2);
		_exit(mount("savlift", folder.c_str(), "tmpfs", 0, "size=1m") == 0 ? 0 : 3);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return std::string("no child could be started");
	switch (WEXITSTATUS(status)) {
	case 0:
		return std::nullopt;
	case 1:
		return std::string("no mount namespace of its own for a process here");
	case 2:
		return std::string("the mounts of a new namespace cannot be made private here");
	default:
		return std::string("no tmpfs can be mounted in a namespace of its own here");
	}
}

} // namespace

void check_machine()
{
	if (node) {
		lacks(cap::signals, "a signal to Node ends Node: the tool's handlers are the "
				    "runtime's stand-ins, which no signal from outside reaches");
		lacks(cap::ignored_signals, "Node sets every signal but SIGPIPE and SIGXFSZ back to "
					    "its default at start: an ignored signal does not stay "
					    "ignored");
		lacks(cap::renamed_folder, "the WebAssembly runtime reaches a folder by the path it was "
					   "opened under: once renamed, the file aside in it is out "
					   "of its reach");
		lacks(cap::unnamed_files, "the WebAssembly runtime cannot link a file: the output is "
					  "written under a name of the run's own");
		lacks(cap::file_attributes, "the WebAssembly runtime tells no file attributes");
		lacks(cap::unread_folders, "the WebAssembly runtime opens each folder on the way "
					   "for reading");
		lacks(cap::attributes, "the WebAssembly runtime has no ACLs and no extended "
				       "attributes: a replaced save keeps neither");
	}
	if (emulated) {
		lacks(cap::ignored_signals,
		      "under qemu an ignored signal can still cut a read short (EINTR)");
		lacks(cap::lowest_rt_signal, "qemu keeps the lowest real-time signals of the host for "
					     "itself and hands them to the tool under other numbers");
	}
	if (windows) {
		lacks(cap::posix_signals,
		      "Windows has no such signal: only Ctrl-C (SIGINT) reaches the tool");
		lacks(cap::close_waits, "under wine the output's last buffer goes out before the "
					"report does: the failure path never waits in the close");
		lacks(cap::renamed_folder, "wine removes a file marked delete-on-close by the path it "
					   "had at open: in a renamed folder the run's own file stays");
		lacks(cap::dangling_links, "a link that leads nowhere is no output name for Windows, "
					   "and wine hides such a link from a Windows program");
		lacks(cap::deep_folders, "wine reaches a file by its whole path on the host, which "
					 "cannot name a folder this deep");
		lacks(cap::unnamed_files, "Windows has no file without a name: the output is written "
					  "under a name of the run's own, marked for removal");
		lacks(cap::attributes, "a Windows program keeps its save's attributes, not the ACL "
				       "and extended attributes of a Linux file");
		lacks(cap::permissions, "the wine prefix belongs to root: no other user can start "
					"a Windows program in it");
		lacks(cap::leases, "leases are a Linux matter");
		lacks(cap::stream_identity, "wine tells no identity of the streams it hands down");
		lacks(cap::proc_names, "a /proc name is no name of a Windows program");
		lacks(cap::file_attributes, "a Windows program does not see the append-only and "
					    "immutable attributes of Linux");
		// The suite's wine prefix is set up with COM1 on the null device
		// (tests/CMakeLists.txt): a fault must not write a save into
		// the machine's first serial port.
		const char *prefix = std::getenv("WINEPREFIX");
		const char *home = std::getenv("HOME");
		const fs::path com1 = (prefix != nullptr ? fs::path(prefix)
					: fs::path(home != nullptr ? home : "") / ".wine") / "dosdevices/com1";
		std::error_code ec;
		if (fs::read_symlink(com1, ec) != "/dev/null")
			lacks(cap::quiet_com1, "COM1 of this wine prefix leads to a real serial port");
	} else {
		lacks(cap::device_namespace, "only Windows names have a device namespace");
		lacks(cap::stream_names, "only Windows names have stream parts");
		lacks(cap::device_names, "only Windows names lead to devices by their names");
		lacks(cap::quiet_com1, "only Windows names lead to devices by their names");
		lacks(cap::case_folding, "names here keep their letter case");
	}
	if (windows || emulated || node)
		lacks(cap::fd_limits, "the tool runs inside a launcher, which needs open files of its "
				      "own: a limit meant for the tool stops the launcher");
	else if (std::getenv("SAVLIFT_E2E_SANITIZED") != nullptr)
		lacks(cap::fd_limits, "a sanitized tool's leak check needs open files of its own at "
				      "exit, and says so on the error stream");
	if (std::getenv("SAVLIFT_E2E_SANITIZED") != nullptr)
		lacks(cap::without_proc, "a sanitized tool reads /proc for its own checks, and says "
					 "so on the error stream where there is none");
	if (geteuid() != 0) {
		lacks(cap::permissions, "only root can run a case as another user");
		lacks(cap::file_attributes, "only root can make a file append-only or immutable");
		lacks(cap::mount_namespaces, "only root can mount a file system for a case");
	}

	// The output of a Windows program, and the helper program that sees
	// it as Windows does.
	if (!windows) {
		lacks(cap::windows_output, "the tool is no Windows program");
		lacks(cap::windows_probe, "the tool is no Windows program");
		lacks(cap::launchers, "the tool is no Windows program");
	} else {
		if (std::getenv("SAVLIFT_E2E_WINPROBE") == nullptr)
			lacks(cap::windows_probe, "no Windows helper program given here");
		if (std::getenv("SAVLIFT_E2E_EXPLORER") == nullptr ||
		    std::getenv("SAVLIFT_E2E_LAUNCHER") == nullptr)
			lacks(cap::launchers, "no Windows launchers given here");
	}

	// Devices, leases, unnamed files and permissions depend on the
	// temporary folder: tried in a folder of their own there.
	std::string templ = (fs::temp_directory_path() / "savlift-e2e-XXXXXX").string();
	if (mkdtemp(templ.data()) == nullptr) {
		const std::string why = std::string("no temporary folder: ") + std::strerror(errno);
		lacks(cap::devices, why);
		lacks(cap::leases, why);
		lacks(cap::permissions, why);
		lacks(cap::file_attributes, why);
		lacks(cap::mount_namespaces, why);
		return;
	}
	if (const auto why = nodevices(templ))
		lacks(cap::devices, *why);
	if (!windows)
		if (const auto why = noleases(templ))
			lacks(cap::leases, *why);
	if (!windows && !node)
		if (const auto why = nounnamed(templ))
			lacks(cap::unnamed_files, *why);
	if (lacking(cap::file_attributes) == nullptr)
		if (const auto why = noattributes(templ))
			lacks(cap::file_attributes, *why);
	if (lacking(cap::mount_namespaces) == nullptr)
		if (const auto why = nonamespaces(templ))
			lacks(cap::mount_namespaces, *why);
	if (lacking(cap::permissions) == nullptr)
		if (const auto why = nopermissions(templ))
			lacks(cap::permissions, *why);
	if (lacking(cap::permissions) == nullptr && command.size() > 1 && !nobodyreads(command.back()))
		lacks(cap::permissions, "user 65534 cannot read the tool, which its launcher opens by "
					"name: the build lies in a folder closed to others");
	(void)rmdir(templ.c_str());
}

const char *lacking(cap c)
{
	const auto why = missing.find(c);
	return why == missing.end() ? nullptr : why->second.c_str();
}

} // namespace harness
