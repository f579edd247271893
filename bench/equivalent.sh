#!/bin/bash
# The check that bannerpeek makes, written as the shell script a user would
# otherwise type: the same telnet, lookup pipeline, kill, filter, waits and
# reset, all in one shell. Like bannerpeek's command lines, it leaves $HOST,
# $PORT and $THEPID unquoted, so that they split at blanks, and pipes cat
# into grep.
# shellcheck disable=SC2086,SC2002
if (($# < 1 || $# > 2)); then
  echo "Need to enter a host and optionally a port."
  exit 1
fi
set -f
capture=$(mktemp /var/tmp/equivalent.XXXXXX)
pids=$(mktemp /var/tmp/equivalent.XXXXXX)
printf 'Checking via telnet: '
export HOST=$1
(($# == 2)) && export PORT=$2
exec 3<&0
if (($# == 2)); then
  telnet -- $HOST $PORT <&3 &>"$capture" &
else
  telnet -- $HOST <&3 &>"$capture" &
fi
sleep 3
# shellcheck disable=SC2009  # The lookup by ps is what is measured.
ps | grep -v PID | grep telnet | grep -Eo '^ *[0-9]+' | tr -d ' ' >"$pids"
read -r -n 14 THEPID <"$pids" && export THEPID && kill -9 $THEPID &>/dev/null
unset THEPID HOST PORT
wait 2>/dev/null
cat "$capture" | LC_ALL=C grep -avi trying | LC_ALL=C grep -avi connect |
  LC_ALL=C grep -avi login | LC_ALL=C grep -avi escape
echo
rm -f "$pids" "$capture"
sleep 5
reset
