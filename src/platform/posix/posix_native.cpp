// What posix.hpp leaves to a POSIX system itself.
#include "posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calls.hpp"

namespace savlift {

// Folders are held by descriptors that only name them, where the system
// has those: no permission on the folder is needed to hold it.
#if defined(O_PATH)
extern const int folderflags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
extern const int folderflags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
extern const int folderflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where the system has them; a file system without them is found out at
// the attempt.
extern const bool unnamedfiles = true;

extern const int accessflags = AT_EACCESS;

extern const bool flushagain = true;

namespace {

bool sameowner(const struct stat &a, const struct stat &b)
{
	return a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

} // namespace

bool takeowner(int fd, const struct stat &old)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return false;
	if (sameowner(st, old))
		return true;
	// One call for both: where the caller may set the group but not the
	// owner it fails whole, and the check after it tells.
	return fchown(fd, old.st_uid, old.st_gid) == 0 && fstat(fd, &st) == 0 && sameowner(st, old);
}

#if defined(__linux__)

namespace {

// The access ACL is kept as an attribute of this name.
constexpr std::string_view aclname = "system.posix_acl_access";

// Those the file aside must have as the old file had them, and no others
// of their kind: whoever may read or write the save, and what a user
// noted on it.
bool mustkeep(std::string_view name)
{
	return name == aclname || name.starts_with("user.");
}

// Those given where the system lets the caller: its policy labels a new
// file where not.
bool maykeep(std::string_view name)
{
	return name.starts_with("security.") || name.starts_with("trusted.");
}

struct attribute {
	std::string name, value;
};

// The old output's attributes, read at the start.
std::vector<attribute> &oldattrs = *new std::vector<attribute>;

// Calls `get` (as listxattr or getxattr do: with no room for the size,
// then with room) until what it gives fits; false with errno set.
template <class F>
bool fill(std::string &buf, F get)
{
	for (;;) {
		const ssize_t size = get(nullptr, 0);
		if (size < 0)
			return false;
		buf.resize(static_cast<std::size_t>(size));
		if (size == 0)
			return true;
		const ssize_t n = get(buf.data(), buf.size());
		if (n >= 0) {
			buf.resize(static_cast<std::size_t>(n));
			return true;
		}
		if (errno != ERANGE) // grown meanwhile: measured again
			return false;
	}
}

// The names in a list as listxattr gives it, the ACL's always: some file
// systems give an ACL but do not list it (ntfs-3g).
std::vector<std::string> namesof(const std::string &list)
{
	std::vector<std::string> names;
	for (std::size_t at = 0; at < list.size();) {
		const std::size_t end = list.find('\0', at);
		names.push_back(list.substr(at, end - at));
		at = end == std::string::npos ? list.size() : end + 1;
	}
	if (std::find(names.begin(), names.end(), aclname) == names.end())
		names.emplace_back(aclname);
	return names;
}

bool noattributes(int error)
{
	// ENOTSUP and EOPNOTSUPP are one value on Linux.
	return error == ENOTSUP;
}

// A file that has no attribute of the name, where asked by name.
bool noattribute(int error)
{
	return error == ENODATA || noattributes(error);
}

// Linux 6.13 reads the attributes of a file by its folder and name, with
// no /proc and no open of the file (which may not be readable). Its
// numbers are the same on every architecture that has them.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__) || defined(__s390x__))
#define SYS_getxattrat 464
#define SYS_listxattrat 465
#endif

struct xattrargs {
	std::uint64_t value;
	std::uint32_t size;
	std::uint32_t flags;
};

// Where the old output's attributes are read: by its folder and name
// where the kernel can, else by the /proc name of a descriptor that only
// names it.
struct oldfile {
	int folder;
	const char *leaf;
	char proc[32];
	bool byname;
};

ssize_t listold(const oldfile &f, char *list, std::size_t size)
{
#if defined(SYS_listxattrat)
	if (f.byname)
		return syscall(SYS_listxattrat, f.folder, f.leaf, AT_SYMLINK_NOFOLLOW, list, size);
#endif
	return listxattr(f.proc, list, size);
}

ssize_t getold(const oldfile &f, const char *name, char *value, std::size_t size)
{
#if defined(SYS_getxattrat)
	if (f.byname) {
		xattrargs args = {reinterpret_cast<std::uintptr_t>(value),
				  static_cast<std::uint32_t>(size), 0};
		return syscall(SYS_getxattrat, f.folder, f.leaf, AT_SYMLINK_NOFOLLOW, name, &args,
			       sizeof args);
	}
#endif
	return getxattr(f.proc, name, value, size);
}

// The attributes of the file open as fd, those of the kinds kept.
bool attributesof(int fd, std::vector<attribute> &attrs)
{
	attrs.clear();
	std::string list;
	if (!fill(list, [fd](char *p, std::size_t n) { return flistxattr(fd, p, n); }))
		return noattributes(errno);
	for (std::string &name : namesof(list)) {
		if (!mustkeep(name))
			continue;
		std::string value;
		if (fill(value, [fd, &name](char *p, std::size_t n) {
			    return fgetxattr(fd, name.c_str(), p, n);
		    }))
			attrs.push_back({std::move(name), std::move(value)});
		else if (!noattribute(errno)) // gone meanwhile, or never there
			return false;
	}
	return true;
}

} // namespace

bool readattributes(int folder, const char *leaf, const struct stat &old)
{
	oldattrs.clear();
	oldfile f = {folder, leaf, {}, true};
	std::string list;
	bool listed = fill(list, [&f](char *p, std::size_t n) { return listold(f, p, n); });
	int pinned = -1;
	if (!listed && (errno == ENOSYS || errno == EPERM)) {
		// An older kernel (or a filter of system calls that refuses what
		// it does not know): through a descriptor that only names the
		// file, which /proc must name.
		f.byname = false;
		pinned = openat(folder, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
		struct stat st, byproc;
		(void)std::snprintf(f.proc, sizeof f.proc, "/proc/self/fd/%d", pinned);
		listed = pinned >= 0 && fstat(pinned, &st) == 0 && samefile(st, old) &&
			 stat(f.proc, &byproc) == 0 && samefile(byproc, old) &&
			 fill(list, [&f](char *p, std::size_t n) { return listold(f, p, n); });
	}
	bool read = listed || noattributes(errno);
	for (std::string &name : listed ? namesof(list) : std::vector<std::string>{}) {
		if (!read || (!mustkeep(name) && !maykeep(name)))
			continue;
		std::string value;
		if (fill(value, [&f, &name](char *p, std::size_t n) {
			    return getold(f, name.c_str(), p, n);
		    }))
			oldattrs.push_back({std::move(name), std::move(value)});
		else if (mustkeep(name) && !noattribute(errno))
			read = false; // a user.* attribute of a file the caller may not read
	}
	if (pinned >= 0)
		(void)close(pinned);
	// Read by name: the name must still lead to the old file.
	struct stat now;
	return read && (!f.byname || (fstatat(folder, leaf, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
				      samefile(now, old)));
}

bool carryover(int fd, const struct stat &old)
{
	// What the new file got and the old one lacked (a folder's default ACL
	// gives one) goes; then the old file's are given, and last its mode,
	// with the set-id and sticky bits that writing cleared or an ACL's
	// setting may clear.
	std::vector<attribute> now;
	if (!attributesof(fd, now))
		return false;
	for (const attribute &a : now) {
		const bool had = std::any_of(oldattrs.begin(), oldattrs.end(),
					     [&a](const attribute &o) { return o.name == a.name; });
		if (!had && fremovexattr(fd, a.name.c_str()) != 0)
			return false;
	}
	for (const attribute &a : oldattrs)
		if (fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0 &&
		    mustkeep(a.name))
			return false;
	if (calls.fchmod(fd, old.st_mode & 07777) != 0)
		return false;

	// Checked both ways: the owner, the group, the mode, and exactly the
	// old file's ACL and user.* attributes.
	struct stat st;
	if (fstat(fd, &st) != 0 || !sameowner(st, old) || (st.st_mode & 07777) != (old.st_mode & 07777) ||
	    !attributesof(fd, now))
		return false;
	std::vector<attribute> want;
	std::copy_if(oldattrs.begin(), oldattrs.end(), std::back_inserter(want),
		     [](const attribute &a) { return mustkeep(a.name); });
	const auto byname = [](const attribute &a, const attribute &b) { return a.name < b.name; };
	std::sort(now.begin(), now.end(), byname);
	std::sort(want.begin(), want.end(), byname);
	return std::equal(now.begin(), now.end(), want.begin(), want.end(),
			  [](const attribute &a, const attribute &b) {
				  return a.name == b.name && a.value == b.value;
			  });
}

bool flushsystem(int fd)
{
	return calls.syncfs(fd) == 0;
}

#else

// A system without extended attributes or a flush of a whole file system:
// the owner, the group and the mode only.
bool readattributes(int, const char *, const struct stat &)
{
	return true;
}

bool carryover(int fd, const struct stat &old)
{
	struct stat st;
	return calls.fchmod(fd, old.st_mode & 07777) == 0 && fstat(fd, &st) == 0 &&
	       sameowner(st, old) && (st.st_mode & 07777) == (old.st_mode & 07777);
}

bool flushsystem(int)
{
	return true;
}

#endif

uid_t effectiveuser()
{
	return geteuid();
}

lockbits lockedattributes(int dir, const char *name)
{
	lockbits bits;
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
	// statx opens nothing: no lease is broken by the look.
	struct statx sx;
	const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
	if (statx(dir, name, flags, STATX_TYPE, &sx) == 0) {
		const auto known = sx.stx_attributes_mask & sx.stx_attributes;
		bits.append = (known & STATX_ATTR_APPEND) != 0;
		bits.immutable = (known & STATX_ATTR_IMMUTABLE) != 0;
	}
#else
	(void)dir;
	(void)name;
#endif
	return bits;
}

namespace {

// A crash may be a stack overflow: the handler runs on a stack of its own.
alignas(16) unsigned char altstack[64 * 1024];

} // namespace

bool signalstack()
{
	stack_t ss = {};
	ss.ss_sp = altstack;
	ss.ss_size = sizeof altstack;
	return sigaltstack(&ss, nullptr) == 0;
}

} // namespace savlift
