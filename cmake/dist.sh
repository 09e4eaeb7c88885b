#!/usr/bin/env bash
# Every release file, built from this checkout into dist/:
#   savlift-VERSION.html        the page for browsers
#   savlift-VERSION-win64.zip   the Windows zip for players, with that page
#   savlift_VERSION_ARCH.deb    the Debian package
#   SHA256SUMS                  their checksums
# Dated by the last commit (SOURCE_DATE_EPOCH), so that two builds of one
# commit give the same bytes.
#
#   cmake/dist.sh [CMAKE OPTION ...]    the options go to every configure
#
# The trees are build-dist/deb, build-dist/web and build-dist/windows.
# Sourced (as .ci/run does), it only defines how each tree is built.

# The Debian package, with Debian's hardening flags, as its builders would:
# in the folder given, from the sources in the current one. Debian wants
# binaries linked against the shared C library.
dist_deb_tree() { # folder, extra cmake options
	(
		eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
		# CMake reads no CPPFLAGS: Debian's fortify level goes in this way.
		export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
		cmake -S . -B "$1" -DSAVLIFT_LINK=runtime -DBUILD_TESTING=OFF "${@:2}"
		cmake --build "$1"
		cd "$1" && cpack -G DEB
	)
}

# The page and savlift.js, with Debian's emscripten.
dist_web_tree() { # folder, extra cmake options
	emcmake cmake -S . -B "$1" "${@:2}"
	cmake --build "$1"
}

# savlift.exe, and the zip, which holds the page that a web tree built.
dist_windows_tree() { # folder, the page, extra cmake options
	cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DSAVLIFT_PAGE="$2" "${@:3}"
	cmake --build "$1"
	(cd "$1" && cpack -G ZIP)
}

dist_main() {
	set -euo pipefail
	cd "$(dirname "${BASH_SOURCE[0]}")/.."
	local top=$PWD tool missing=()
	# On Debian: git cmake dpkg-dev emscripten npm g++-mingw-w64-x86-64.
	for tool in git cmake dpkg-buildflags emcmake npm x86_64-w64-mingw32-g++; do
		command -v "$tool" >/dev/null || missing+=("$tool")
	done
	if [ "${#missing[@]}" -gt 0 ]; then
		echo "dist: not found: ${missing[*]}; see Releases in README.md" >&2
		exit 1
	fi
	SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
	export SOURCE_DATE_EPOCH
	if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
		echo "dist: the checkout has uncommitted changes: the files hold them, yet carry the last commit's date" >&2
	fi
	export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

	dist_deb_tree build-dist/deb "$@"
	dist_web_tree build-dist/web -DBUILD_TESTING=OFF "$@"
	dist_windows_tree build-dist/windows "$top/build-dist/web/savlift.html" -DBUILD_TESTING=OFF "$@"

	local version deb
	version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-dist/deb/CMakeCache.txt)
	deb=$(cd build-dist/deb && echo "savlift_${version}_"*.deb)
	local files=("savlift-$version.html" "savlift-$version-win64.zip" "$deb")
	rm -rf dist
	mkdir dist
	cp "build-dist/web/${files[0]}" "build-dist/windows/${files[1]}" "build-dist/deb/${files[2]}" dist/
	(cd dist && sha256sum -- "${files[@]}" >SHA256SUMS)
	echo "dist: ${files[*]} SHA256SUMS"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	dist_main "$@"
fi
