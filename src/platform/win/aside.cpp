// The Windows side of the output's file aside: finding the output and
// holding its folder, creating the file beside it, putting it in place and
// discarding it. Names and handles are files.cpp's.
#include "platform/platform.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cwchar>
#include <iterator>
#include <memory>

#include "platform/calls.hpp"
#include "win.hpp"

namespace savlift {

namespace {

// The drive of a full name (C: of C:\x or \\?\C:\x); empty for a share.
std::wstring driveof(const std::wstring &full)
{
	const std::size_t at = full.starts_with(L"\\\\?\\") ? 4 : 0;
	if (full.size() < at + 2 || full[at + 1] != L':' ||
	    !((full[at] >= L'A' && full[at] <= L'Z') || (full[at] >= L'a' && full[at] <= L'z')))
		return {};
	return full.substr(at, 2);
}

// The full name of the file open as h, as the system names it: through
// every link, each part in its own letter case, long names for short
// ones. Empty if the system cannot tell it.
//
// The system names a volume by its drive only where the mount manager
// knows the volume, which some RAM disks and virtual drives never tell
// it (nor do they get a volume name of the GUID kind). There the device
// that `drive` (the typed name's, C:) stands for is taken back to it, if
// the file is on that device.
std::wstring finalpath(HANDLE h, const std::wstring &drive)
{
	if (std::wstring path = systemname(h, VOLUME_NAME_DOS); !path.empty() || drive.empty())
		return path;
	const std::wstring nt = systemname(h, VOLUME_NAME_NT);
	if (nt.empty())
		return {};
	// The drive's targets, the one it stands for now first.
	std::wstring targets(MAX_PATH, L'\0');
	while (calls.querydosdevice(drive.c_str(), targets.data(), static_cast<DWORD>(targets.size())) ==
	       0) {
		if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || targets.size() >= 32768)
			return {};
		targets.resize(targets.size() * 2);
	}
	const std::size_t n = std::wcslen(targets.c_str());
	if (n == 0 || nt.size() < n || (nt.size() > n && nt[n] != L'\\') ||
	    CompareStringOrdinal(nt.c_str(), static_cast<int>(n), targets.c_str(), static_cast<int>(n),
				 TRUE) != CSTR_EQUAL)
		return {};
	const std::wstring rest = nt.substr(n);
	return L"\\\\?\\" + drive + (rest.empty() ? L"\\" : rest);
}

// Whether a new name could be created at all, so that one that could not
// is refused at the start rather than when the conversion is done.
bool creatable(const std::wstring &leaf)
{
	return std::none_of(leaf.begin(), leaf.end(), [](wchar_t c) {
		return c < 32 || std::wcschr(L"<>\"|?*", c) != nullptr;
	});
}

// What an output keeps of the file it replaces: the attributes that a
// program may set, besides ARCHIVE, which it gets in any case. HIDDEN
// among them only when the old one was: the file aside is created
// hidden, and attributes belong to the file, not to a name.
constexpr DWORD keptattributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
				 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The file aside and where it goes. Set by holdoutput and createaside;
// `file` is taken by discardaside, from the console's handler too. Never
// destroyed: the handler may still run while the process exits.
struct aside {
	HANDLE folder = nullptr; // the output's folder, held from the start
	std::wstring folderpath; // ... and its full name
	std::wstring leaf;       // the output's name in it, an existing one's own
	bool exists = false;     // an output is there to be replaced
	// What the output's file gets. A new one gets ARCHIVE, as any new
	// file: never 0, which would leave it hidden, nor NORMAL, which means
	// no other attribute and so clears the mark that backups look for.
	DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
	LARGE_INTEGER created{}; // the old output's creation time; 0 leaves it
	bool marked = false;     // removed by the system when its last handle closes
	std::atomic<HANDLE> file{nullptr}; // the file being written
};
static_assert(std::atomic<HANDLE>::is_always_lock_free, "used from the console's handler");
aside &out = *new aside;

// The existing output, the file `old` that the name led to: it must be
// ours to replace, and what it keeps is recorded.
bool takeold(const fileid &old)
{
	// Opened as replacing it will need: with the right to write it (its
	// permissions), and to remove it, which its folder and every program
	// that holds it without sharing that may refuse. Then closed, since a
	// file that any handle holds cannot be replaced.
	const HANDLE h = openexisting(join(out.folderpath, out.leaf),
				      DELETE | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, 0);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	FILE_BASIC_INFO basic{};
	const bool same = infoofhandle(h).id == old &&
			  calls.getfileinformation(h, FileBasicInfo, &basic, sizeof basic) != 0;
	CloseHandle(h);
	if (!same || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
		return false;
	// Changed, it is due for a backup, as any file written is.
	out.attributes = FILE_ATTRIBUTE_ARCHIVE | (basic.FileAttributes & keptattributes);
	out.created = basic.CreationTime;
	return true;
}

} // namespace

bool pickname(std::wstring &name, const wchar_t *ending)
{
	unsigned char random[4];
	if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
		return false;
	constexpr wchar_t hex[] = L"0123456789abcdef";
	name = L".savlift-";
	for (unsigned char b : random) {
		name += hex[b >> 4];
		name += hex[b & 15];
	}
	name += ending;
	return true;
}

systemcalls calls = {std::fflush, std::fclose, FlushFileBuffers, NtSetInformationFile,
		     GetVolumeInformationByHandleW,
		     GetFinalPathNameByHandleW, QueryDosDeviceW, GetFileInformationByHandleEx,
		     SetFileInformationByHandle};

outputway holdoutput(const char *name)
{
	const std::wstring w = wide(name);
	// A device or a pipe is written where it is: named in the device
	// namespace, or a device by its own bare name (NUL), which becomes
	// \\.\NUL. Any other name that leads to a device was refused already.
	if (devicename(w))
		return outputway::direct;
	const std::wstring full = fullpath(w);
	if (full.empty())
		return outputway::refused;
	if (full.starts_with(L"\\\\.\\"))
		return outputway::direct;
	const std::wstring drive = driveof(full);

	// Opened with no access, only to tell what the name leads to: the file
	// behind a link is the one replaced, the link stays.
	std::wstring path;
	fileid old;
	const HANDLE h = openexisting(w, 0, FILE_FLAG_BACKUP_SEMANTICS);
	if (h != INVALID_HANDLE_VALUE) {
		const bool disk = GetFileType(h) == FILE_TYPE_DISK;
		const fileinfo fi = infoofhandle(h);
		if (disk && fi.kind == filekind::regular)
			path = finalpath(h, drive);
		old = fi.id;
		CloseHandle(h);
		if (!disk)
			return outputway::direct; // a FIFO, a device
		if (path.empty())
			return outputway::refused; // a folder, or a file the system cannot name
		out.exists = true;
	} else {
		if (GetLastError() != ERROR_FILE_NOT_FOUND)
			return outputway::refused; // no folder there, or none we may reach
		// A link that leads nowhere is there all the same: not ours to
		// replace.
		const HANDLE link =
			openexisting(w, 0, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
		if (link != INVALID_HANDLE_VALUE) {
			CloseHandle(link);
			return outputway::refused;
		}
		path = full;
	}

	std::wstring folder;
	if (!split(path, folder, out.leaf) || (!out.exists && !creatable(out.leaf)))
		return outputway::refused;
	out.folder = openexisting(folder, 0, FILE_FLAG_BACKUP_SEMANTICS);
	if (out.folder == INVALID_HANDLE_VALUE) {
		out.folder = nullptr;
		return outputway::refused;
	}
	if (infoofhandle(out.folder).kind != filekind::directory)
		return outputway::refused;
	out.folderpath = finalpath(out.folder, drive);
	if (out.folderpath.empty() || (out.exists && !takeold(old)))
		return outputway::refused;
	return outputway::aside;
}

std::FILE *createaside()
{
	// Where the volume has hard links, the file is marked for removal as
	// it is created: any end of the process, a forced one too, removes it,
	// and putting it in place gives it a second name. Without (FAT, exFAT)
	// it is renamed into place, and only a failure or a stop removes it.
	// wine tells "NTFS" without the hard-link flag.
	DWORD flags = 0;
	wchar_t system[MAX_PATH + 1] = {};
	out.marked = calls.volumeinformation(out.folder, nullptr, 0, nullptr, nullptr, &flags, system,
					     MAX_PATH + 1) != 0 &&
		     ((flags & FILE_SUPPORTS_HARD_LINKS) != 0 || std::wcscmp(system, L"NTFS") == 0);
	const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | (out.marked ? FILE_FLAG_DELETE_ON_CLOSE : 0);

	HANDLE h = INVALID_HANDLE_VALUE;
	std::wstring own;
	for (int i = 0; i < picks && h == INVALID_HANDLE_VALUE; i++) {
		if (!pickname(own))
			return nullptr;
		h = CreateFileW(join(out.folderpath, own).c_str(), GENERIC_WRITE | DELETE,
				FILE_SHARE_READ, nullptr, CREATE_NEW, attributes, nullptr);
		if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
			return nullptr;
	}
	if (h == INVALID_HANDLE_VALUE)
		return nullptr;
	out.file = h;
	// The stream has a handle of its own, closed with it; this one stays
	// for the steps after.
	HANDLE ownstream;
	if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &ownstream, 0, FALSE,
			    DUPLICATE_SAME_ACCESS) == 0)
		return nullptr;
	return streamof(ownstream);
}

bool finishaside()
{
	FILE_BASIC_INFO basic{};
	basic.CreationTime = out.created;
	basic.FileAttributes = out.attributes;
	const HANDLE h = out.file;
	return calls.setfileinformation(h, FileBasicInfo, &basic, sizeof basic) != 0 &&
	       calls.flushfilebuffers(h) != 0;
}

bool placeaside()
{
	const std::unique_ptr<placeinfo> info(new placeinfo{});
	if (out.leaf.size() > std::size(info->FileName))
		return false;
	info->ReplaceIfExists = TRUE;
	// Named in the folder held since the start (wine refuses a bare name
	// without it), so that the file goes there even if a part of the
	// folder's path has changed since.
	info->RootDirectory = out.folder;
	info->FileNameLength = static_cast<ULONG>(out.leaf.size() * sizeof(WCHAR));
	std::copy(out.leaf.begin(), out.leaf.end(), info->FileName);
	const ULONG size = static_cast<ULONG>(offsetof(placeinfo, FileName) + info->FileNameLength);
	// The marked file gets the output's name as a second name; its own
	// goes as its handle closes. The other is renamed.
	const FILE_INFORMATION_CLASS klass = out.marked ? FileLinkInformation : FileRenameInformation;

	if (!unheld([&]() -> DWORD {
		    IO_STATUS_BLOCK io{};
		    const NTSTATUS s = calls.setinformationfile(out.file, &io, info.get(), size, klass);
		    return s >= 0 ? 0 : RtlNtStatusToDosError(s);
	    }))
		return false;
	CloseHandle(out.file.exchange(nullptr));
	return true;
}

bool flushfolder()
{
	// Windows flushes a folder only through a handle with write access to
	// the volume, which a player's rights do not give: its entries reach
	// the disk with the file system's own journal.
	return true;
}

void discardaside() noexcept
{
	HANDLE h = out.file;
	if (h == nullptr)
		return;
	// The marked file goes as its last handle closes; the other is marked
	// for removal first. The handle is closed here, once, by whoever comes
	// first: with the stream closed already the file goes now, else as
	// the process ends.
	if (!out.marked) {
		FILE_DISPOSITION_INFO d{TRUE};
		(void)SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
	}
	if (out.file.compare_exchange_strong(h, nullptr))
		CloseHandle(h);
}

} // namespace savlift
