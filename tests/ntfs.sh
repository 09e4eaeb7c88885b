#!/bin/sh
# End-to-end cases where the file system has no file without a name, so
# that the output is written under a name of the run's own: their folders
# on an NTFS image mounted through FUSE, as a Windows partition or a stick
# is reached. Where the machine cannot mount one, the reason is printed
# and the entry is skipped.
# usage: tests/ntfs.sh [-o OPTIONS] COMMAND [ARGUMENTS]
#        (COMMAND runs with TMPDIR on the mount; OPTIONS are ntfs-3g's,
#        permissions unless given)
skip=77

# By default with the modes, owners and the umask kept, as a Linux system
# may mount such a partition: the cases of modes and owners run there too.
# With acl, ACLs are kept as well, and the owners.
options=permissions
if [ "$1" = -o ]; then
	options=$2
	shift 2
fi

# As root, the tools live in the system's folders.
PATH=$PATH:/usr/sbin:/sbin

cannot() {
	printf 'skipped: %s\n' "$*"
	exit $skip
}

[ "$(id -u)" = 0 ] || cannot "only root can mount a FUSE file system for the cases"
[ -c /dev/fuse ] || cannot "no /dev/fuse: this machine has no FUSE"
command -v mkfs.ntfs >/dev/null || cannot "mkfs.ntfs not found (Debian's ntfs-3g)"
command -v ntfs-3g >/dev/null || cannot "ntfs-3g not found"

work=$(mktemp -d "${TMPDIR:-/tmp}/savlift-ntfs-XXXXXX") || exit 1
img=$work/ntfs.img
mnt=$work/mnt
mounted=

# Whatever ends the script; a kill that allows no trap (a timeout's)
# leaves the mount to whoever owns the temporary folder.
cleanup() {
	status=$?
	trap - EXIT INT TERM HUP
	if [ -n "$mounted" ]; then
		# Lazily where something still holds a file there: it goes once
		# nothing does.
		if umount "$mnt" 2>/dev/null || umount -l "$mnt"; then
			mounted=
		else
			echo "could not unmount $mnt: left in place" >&2
			[ "$status" -ne 0 ] || status=1
		fi
	fi
	[ -n "$mounted" ] || rm -rf "$work"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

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
