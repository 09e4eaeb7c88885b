#!/bin/sh
# The manual page formats without a single warning from man or groff.
# usage: tests/manpage.sh PAGE
warnings=$(man --warnings -l "$1" 2>&1 >/dev/null)
[ -z "$warnings" ] && exit 0
printf '%s\n' "$warnings"
exit 1
