#!/bin/sh
# End-to-end cases of append-only and immutable files and folders (chattr
# +a, +i), with their folders on an ext4 image mounted through a loop
# device, whatever file system the temporary folder itself is on. Where the
# machine cannot mount one, the reason is printed and the entry is skipped.
# usage: tests/ext4.sh COMMAND [ARGUMENTS]     (run with TMPDIR on the mount)
. "$(dirname "$0")/image.sh"

[ "$(id -u)" = 0 ] || cannot "only root can mount an image for the cases"
[ -c /dev/loop-control ] || cannot "no /dev/loop-control: this machine has no loop devices"
command -v mkfs.ext4 >/dev/null || cannot "mkfs.ext4 not found (Debian's e2fsprogs)"

imagefolder ext4

# Sparse: it costs what the cases write.
truncate -s 64M "$img" || exit 1
if ! mkfs.ext4 -F -q "$img" >"$work/mkfs.log" 2>&1; then
	cat "$work/mkfs.log"
	echo "mkfs.ext4 could not make the image" >&2
	exit 1
fi
mkdir "$mnt" || exit 1
if ! mount -o loop "$img" "$mnt" >"$work/mount.log" 2>&1; then
	cannot "an image cannot be mounted through a loop device here: $(cat "$work/mount.log")"
fi
mounted=1
mkdir "$mnt/tmp" || exit 1
# The cases' folders are the tests' own, as in any temporary folder.
chmod 1777 "$mnt/tmp" || exit 1

TMPDIR=$mnt/tmp "$@"
