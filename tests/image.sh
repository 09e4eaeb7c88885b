# Sourced by the scripts that run end-to-end cases with their folders on a
# file system image (ntfs.sh, ext4.sh): how a case that cannot run here is
# skipped, and the image's folder, removed however the script ends. The
# scripts make the image and mount it on $mnt.
skip=77

# As root, the tools live in the system's folders.
PATH=$PATH:/usr/sbin:/sbin

cannot() {
	printf 'skipped: %s\n' "$*"
	exit $skip
}

# The folder for the image ($img) and its mount point ($mnt).
imagefolder() { # the file system's name
	work=$(mktemp -d "${TMPDIR:-/tmp}/savlift-$1-XXXXXX") || exit 1
	img=$work/$1.img
	mnt=$work/mnt
	mounted=
	trap cleanup EXIT
	trap 'exit 130' INT
	trap 'exit 143' TERM
	trap 'exit 129' HUP
}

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
