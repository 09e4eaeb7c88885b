#!/bin/sh
# End-to-end cases where the file system has no file without a name, so
# that the output is written under a name of the run's own: their folders
# on an NTFS image mounted through FUSE, as a Windows partition or a stick
# is reached. Where the machine cannot mount one, the reason is printed
# and the entry is skipped.
# usage: tests/ntfs.sh [-o OPTIONS] COMMAND [ARGUMENTS]
#        (COMMAND runs with TMPDIR on the mount; OPTIONS are ntfs-3g's,
#        permissions unless given)
. "$(dirname "$0")/image.sh"

# By default with the modes, owners and the umask kept, as a Linux system
# may mount such a partition: the cases of modes and owners run there too.
# With acl, ACLs are kept as well, and the owners.
options=permissions
if [ "$1" = -o ]; then
	options=$2
	shift 2
fi

# A filter that takes no case would pass with nothing run: the cases are
# chosen by a mark in their names, and a case renamed without it, or a
# mark misspelt, must fail the entry.
for arg in "$@"; do
	case $arg in
	--gtest_filter=*)
		listed=$("$@" --gtest_list_tests) || exit 1
		if ! printf '%s\n' "$listed" | grep -q '^  '; then
			echo "no test case matches ${arg#--gtest_filter=}: the cases for the NTFS mount carry the mark in their test names" >&2
			exit 1
		fi
		;;
	esac
done

[ "$(id -u)" = 0 ] || cannot "only root can mount a FUSE file system for the cases"
[ -c /dev/fuse ] || cannot "no /dev/fuse: this machine has no FUSE"
command -v mkfs.ntfs >/dev/null || cannot "mkfs.ntfs not found (Debian's ntfs-3g)"
command -v ntfs-3g >/dev/null || cannot "ntfs-3g not found"

imagefolder ntfs

# Sparse, and formatted without zeroing: it costs what the cases write.
truncate -s 128M "$img" || exit 1
if ! mkfs.ntfs -F -f -q "$img" >"$work/mkfs.log" 2>&1; then
	cat "$work/mkfs.log"
	echo "mkfs.ntfs could not make the image" >&2
	exit 1
fi
mkdir "$mnt" || exit 1
if ! ntfs-3g -o "$options" "$img" "$mnt" >"$work/mount.log" 2>&1; then
	cannot "ntfs-3g cannot mount an image here: $(cat "$work/mount.log")"
fi
mounted=1
mkdir "$mnt/tmp" || exit 1

TMPDIR=$mnt/tmp "$@"
