#!/usr/bin/env bash
# Builds a release tree and measures savlift on the shipped sample:
# whole-process instructions (callgrind) and peak resident memory (GNU time)
# against cp, median wall time (hyperfine) against the floor (floor.cpp: the
# same file work with the flushes, and no conversion), since cp flushes
# nothing. The files are written in the build tree, which must be on a disk:
# on tmpfs a flush costs nothing.
#
# usage: bench/compare.sh [BUILD_DIR]      (default: build-release)
# needs: valgrind, hyperfine, time (Debian packages of those names)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-release}

for tool in valgrind hyperfine /usr/bin/time; do
	command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install ${tool##*/})" >&2; exit 2; }
done

mkdir -p "$tree"
work=$(mktemp -d "$tree/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fs=$(stat -f -c %T "$work")
if [[ $fs == tmpfs || $fs == ramfs ]]; then
	echo "compare.sh: $tree is on $fs, where a flush costs nothing; use a build tree on a disk" >&2
	exit 2
fi

cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$tree" --target savlift savlift_floor >/dev/null

sample=sample/sample.sav
savlift=("$tree/savlift" "$sample" "$work/out.sav")
cp=(cp "$sample" "$work/copy.sav")
floor=("$tree/bench/savlift_floor" "$sample" "$work/floor.sav")

instructions() {
	valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
		sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

median_ms() {
	hyperfine -N --warmup 20 --runs 300 --export-csv "$work/h.csv" "$*" >/dev/null 2>&1
	# columns: command,mean,stddev,median,...; seconds
	awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$work/h.csv"
}

peak_kib() {
	local runs=() i
	for i in 1 2 3 4 5; do
		runs+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)")
	done
	printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

si=$(instructions "${savlift[@]}"); ci=$(instructions "${cp[@]}")
st=$(median_ms "${savlift[@]}"); ft=$(median_ms "${floor[@]}")
sm=$(peak_kib "${savlift[@]}"); cm=$(peak_kib "${cp[@]}")

missed=0
row() { # measure savlift baseline-name baseline target-ratio
	local ratio verdict
	ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.2f", a / b }')
	if awk -v r="$ratio" -v t="$5" 'BEGIN { exit !(r <= t) }'; then verdict=met; else verdict=MISSED; missed=1; fi
	printf '| %s | %s | %s | %s | %s | <= %s | %s |\n' "$1" "$2" "$3" "$4" "$ratio" "$5" "$verdict"
}

echo "| measure | savlift | compared with | its value | ratio | target | |"
echo "|---|---|---|---|---|---|---|"
row "instructions, whole process" "$si" cp "$ci" 0.6
row "median wall time, ms" "$st" floor "$ft" 1.1
row "peak resident memory, KiB" "$sm" cp "$cm" 1.0
exit "$missed"
