#!/usr/bin/env bash
# Runs savlift under valgrind's memcheck on a successful conversion and on
# two failing ones (a cut input, a wrong version); memcheck must report
# nothing, and the tool must still end as it should.
#
# usage: tests/memcheck.sh SAVLIFT SAMPLE
# SAVLIFT should use the shared C library (-DSAVLIFT_LINK=shared): memcheck
# cannot follow the allocator of a fully static binary.
set -euo pipefail
tool=$(realpath "$1")
sample=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 50000 "$sample" >cut.sav
{ printf '\313\241\105\266\363\175\023\100'; tail -c +9 "$sample"; } >v4873.sav

failed=0
memcheck() { # name status input
	local log="$1.log" status=0
	valgrind --error-exitcode=1 --leak-check=full --log-file="$log" \
		"$tool" "$3" out.sav >"$1.out" 2>"$1.err" || status=$?
	if ! grep -q 'ERROR SUMMARY: 0 errors' "$log" || [ "$status" -ne "$2" ]; then
		echo "memcheck $1: exit $status (expected $2)"
		cat "$log" "$1.err"
		failed=1
	else
		echo "memcheck $1: clean"
	fi
}

memcheck success 0 "$sample"
cp out.sav converted.sav
memcheck cut-input 1 cut.sav
memcheck wrong-version 1 v4873.sav
# A failed run leaves the output it found as it was.
cmp -s out.sav converted.sav || { echo "memcheck: a failed run changed out.sav"; failed=1; }
exit "$failed"
