#!/usr/bin/env bash
# Wine, for the tests that load the driver's kernel images as driver
# services under Wine's kernel:
#   wine.sh start DIR STAND_IN   a Wine prefix of its own in DIR/prefix (made
#                                once, kept for later runs) and its server
#   wine.sh load DIR SERVICE IMAGE CANNED OUT PLACEMENT [VERSION]
#                                IMAGE (copied to DIR/SERVICE/ltotape.sys) as
#                                the kernel driver service SERVICE, started
#                                and stopped again; the stand-in class
#                                driver reads CANNED and writes OUT, and
#                                where the image was loaded to PLACEMENT.
#                                VERSION is the system Wine's kernel reports,
#                                by Wine's name for it (nt40, win2k), the
#                                prefix's own when not given
#   wine.sh stop DIR             stops every process of the prefix, by
#                                process id, and its server
# start installs STAND_IN as the prefix's tape.sys, writes how long making
# the prefix took to DIR/prefix-seconds, and writes DIR/skip with the
# reason when Wine cannot run here; it fails only on a fault of its own.
set -uo pipefail
action=${1:?usage: wine.sh start|load|stop DIR ...}
dir=${2:?usage: wine.sh start|load|stop DIR ...}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export WINEPREFIX=$dir/prefix
# No prompts to install the runtime or the browser engine, and no fixme
# lines; errors still reach DIR/session.log.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=fixme-all
export WINEARCH=win64

skip() {
  echo "$*" >"$dir/skip"
  echo "wine: not started: $*" >&2
  exit 0
}

# Debian's wine64 puts its programs outside PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The processes of this prefix: Wine's own carry WINEPREFIX. One grep
# over every process (the one that looks carries no WINEPREFIX itself).
prefix_pids() {
  env -u WINEPREFIX grep -lsz "^WINEPREFIX=$WINEPREFIX\$" /proc/[0-9]*/environ >"$dir/pids"
  local path pid
  while read -r path; do
    pid=${path#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] && echo "$pid"
  done <"$dir/pids"
  rm -f "$dir/pids"
}

stop() {
  local pids pid
  pids=$(prefix_pids)
  [ -f "$dir/pid" ] && pids="$pids $(cat "$dir/pid")"
  [ -z "${pids// /}" ] && { rm -f "$dir/pid"; return 0; }
  # The server ends its prefix's processes at once when asked; it ends
  # itself quickly on a signal once they are gone. Signals are the rest.
  [ -x "$server" ] && timeout 10 "$server" -k >/dev/null 2>&1
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -f "$dir/pid"
  return 0
}

# A Unix path as Wine's kernel names it: \??\Z:\...
nt_path() { printf '\\??\\Z:%s' "${1//\//\\}"; }
# Text as a string of a registry file: backslashes doubled.
reg_text() { printf '%s' "${1//\\/\\\\}"; }

start() {
  local standIn=${1:?usage: wine.sh start DIR STAND_IN}
  stop
  rm -f "$dir/skip"
  [ -x "$wine" ] || skip "wine64 is not installed (scripts/install-deps.sh --image installs it)"
  [ -x "$server" ] || skip "wineserver is not installed (scripts/install-deps.sh --image installs it)"
  # A prefix left half made is made again.
  [ -f "$WINEPREFIX/.made" ] || rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server of this prefix, in the foreground of a child of ours so that
  # its process id is known; it stays up between the tests' commands.
  "$server" --foreground --persistent >>"$dir/session.log" 2>&1 &
  echo $! >"$dir/pid"
  if [ ! -f "$WINEPREFIX/.made" ]; then
    local began ended
    began=$(date +%s.%N)
    timeout 600 "$wine" wineboot --init >>"$dir/session.log" 2>&1 ||
      skip "wineboot could not make a prefix (see $dir/session.log)"
    ended=$(date +%s.%N)
    awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.1f\n", b - a }' >"$dir/prefix-seconds"
    touch "$WINEPREFIX/.made"
    echo "wine: prefix made in $(cat "$dir/prefix-seconds") s" >&2
    # The session that made the prefix does not start a driver service in
    # time: it ends here, and a new one starts as on a prefix made before.
    timeout 60 "$server" -k >>"$dir/session.log" 2>&1
  fi
  # The session's services start once, here.
  timeout 300 "$wine" wineboot >>"$dir/session.log" 2>&1 ||
    skip "wineboot could not start the prefix's session (see $dir/session.log)"
  # A new file, not one rewritten in place: a loaded tape.sys stays mapped.
  local drivers=$WINEPREFIX/drive_c/windows/system32/drivers
  cp "$standIn" "$drivers/tape.sys.new" && mv "$drivers/tape.sys.new" "$drivers/tape.sys"
}

load() {
  local service=${1:?} image=${2:?} canned=${3:?} out=${4:?} placement=${5:?} version=${6:-}
  [ -f "$dir/pid" ] || { echo "wine: not started (wine.sh start $dir)" >&2; exit 1; }
  local log
  log=$(dirname "$out")/wine.log
  : >"$log"
  local key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\$service"
  # Wine's sc can neither change a service's binary nor make a deleted
  # service again in the same session: the service is made once per prefix
  # with its binary in DIR/SERVICE, where the image is copied, as a new
  # file, for each load.
  local binary=$dir/$service/ltotape.sys
  mkdir -p "$dir/$service"
  cp "$image" "$binary.new" && mv "$binary.new" "$binary" || return 1
  if ! timeout 120 "$wine" sc query "$service" >/dev/null 2>&1; then
    timeout 120 "$wine" sc create "$service" type= kernel start= demand \
      binpath= "$(nt_path "$binary")" >>"$log" 2>&1 || return 1
  fi
  # The stand-in's files, in the service's key, and the version every
  # winedevice.exe started from now on reports: one import, one process.
  local values=$dir/$service/values.reg
  {
    printf 'REGEDIT4\n\n[%s]\n' "$key"
    printf '"%s"="%s"\n' CannedAnswers "$(reg_text "$(nt_path "$canned")")" \
      Conversation "$(reg_text "$(nt_path "$out")")" \
      Placement "$(reg_text "$(nt_path "$placement")")"
    printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\winedevice.exe]\n'
    if [ -n "$version" ]; then
      printf '"Version"="%s"\n' "$version"
    else
      printf '"Version"=-\n'
    fi
  } >"$values"
  timeout 120 "$wine" reg import "Z:${values//\//\\}" >>"$log" 2>&1 || return 1
  local status=0
  timeout 300 "$wine" net start "$service" >>"$log" 2>&1 || status=$?
  timeout 120 "$wine" net stop "$service" >>"$log" 2>&1
  return $status
}

case "$action" in
  start) start "${@:3}" ;;
  load) load "${@:3}" ;;
  stop) stop ;;
  *) echo "usage: wine.sh start|load|stop DIR ..." >&2; exit 2 ;;
esac
