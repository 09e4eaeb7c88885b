#!/bin/sh
# savlift.exe carries its version resource and its manifest.
# usage: tests/resources.sh OBJDUMP STRINGS EXE VERSION
objdump=$1 strings=$2 exe=$3 version=$4
failed=0
fail() { echo "resources: $*"; failed=1; }

types=$("$objdump" -p "$exe" | sed -n '/Resource Directory section/,/Resources start/p')
echo "$types" | grep -q 'Entry: ID: 0x000010,' || fail "no version resource"
echo "$types" | grep -q 'Entry: ID: 0x000018,' || fail "no manifest"

# The version strings are UTF-16: each key is followed by its value.
utf16=$("$strings" -el "$exe")
value() { echo "$utf16" | grep -A1 -x "$1" | sed -n 2p; }
[ "$(value ProductName)" = savlift ] || fail "ProductName is '$(value ProductName)'"
[ "$(value FileVersion)" = "$version" ] || fail "FileVersion is '$(value FileVersion)'"
[ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value ProductVersion)'"
[ -n "$(value FileDescription)" ] || fail "no FileDescription"
[ "$(value LegalCopyright)" = "Copyright (c) 2026 The savlift authors" ] ||
	fail "LegalCopyright is '$(value LegalCopyright)'"

manifest=$("$strings" "$exe")
echo "$manifest" | grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' ||
	fail "the manifest does not name Windows 10 and 11"
echo "$manifest" | grep -q '<longPathAware[^>]*>true</longPathAware>' ||
	fail "the manifest is not long-path aware"
exit "$failed"
