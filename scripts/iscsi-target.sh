#!/usr/bin/env bash
# A virtual tape drive behind an iSCSI target, for the integration tests:
#   iscsi-target.sh start DIR   starts a target daemon of its own on 127.0.0.1
#   iscsi-target.sh stop DIR    stops the daemon that start left in DIR
#   iscsi-target.sh reset DIR   a fresh, empty tape in the drive
#   iscsi-target.sh drop DIR    breaks every session the target has
# DIR keeps the daemon's process id, its ports, the tape image and its log.
# The tape holds 64 MB, or LTO_TARGET_TAPE_MB (for the streaming benchmark).
# start writes DIR/url when the target is up, or DIR/skip with the reason
# when the daemon cannot run here; it fails only on a fault of its own.
set -uo pipefail
action=${1:?usage: iscsi-target.sh start|stop|reset|drop DIR}
dir=${2:?usage: iscsi-target.sh start|stop|reset|drop DIR}
iqn=iqn.2026-12.test.ltotape:tape
tid=1
lun=1

skip() {
  echo "$*" >"$dir/skip"
  echo "iscsi-target: not started: $*" >&2
  exit 0
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A daemon that does not answer (stopped by a test) must not hang us.
adm() { timeout 10 tgtadm -C "$(cat "$dir/control-port")" --lld iscsi "$@"; }

# The daemon this directory started, if it still runs.
daemon_pid() {
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && grep -qs "tgtd" "/proc/$pid/cmdline" && echo "$pid"
}

new_tape() {
  rm -f "$dir/tape.img"
  tgtimg --op new --device-type tape --barcode=LTO00001 --size="${LTO_TARGET_TAPE_MB:-64}" --type=data \
    --file="$dir/tape.img" >>"$dir/tgtd.log" 2>&1
}

add_drive() {
  adm --mode logicalunit --op new --tid $tid --lun $lun --backing-store "$dir/tape.img" \
    --bstype ssc --device-type tape
}

stop() {
  local pid
  if pid=$(daemon_pid); then
    # The daemon ends when told so on its control socket; a signal is the
    # fallback.
    local control
    control=$(cat "$dir/control-port")
    {
      timeout 5 tgtadm -C "$control" --mode sys --op update --name State -v offline &&
        adm --mode target --op delete --tid $tid --force &&
        timeout 5 tgtadm -C "$control" --mode system --op delete
    } >>"$dir/tgtd.log" 2>&1 || kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      sleep 0.5
      kill -9 "$pid" 2>/dev/null
    fi
  fi
  rm -f "$dir/pid" "$dir/url"
}

start() {
  mkdir -p "$dir"
  stop
  rm -f "$dir/skip" "$dir/tgtd.log"
  for tool in tgtd tgtadm tgtimg; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs tgt)"
  done
  # The daemon keeps its control socket under /var/run/tgtd.
  mkdir -p /var/run/tgtd 2>/dev/null && [ -w /var/run/tgtd ] ||
    skip "cannot write /var/run/tgtd, where the target daemon keeps its control socket (needs root)"
  new_tape || skip "tgtimg cannot create a tape image in $dir"

  # Ports of its own: the first free iSCSI port from 13260 on, and a control
  # port whose socket no daemon holds.
  local port="" control="" p
  for p in $(seq 13260 13360); do
    if port_free "$p"; then port=$p; break; fi
  done
  [ -n "$port" ] || skip "no free TCP port on 127.0.0.1 from 13260 to 13360"
  for p in $(seq $((port + 10000)) $((port + 10100))); do
    if ! flock -n "/var/run/tgtd/socket.$p.lock" true 2>/dev/null; then continue; fi
    control=$p
    break
  done
  [ -n "$control" ] || skip "no free control port for the target daemon"
  echo "$control" >"$dir/control-port"
  echo "$port" >"$dir/port"

  setsid tgtd -f -C "$control" --iscsi "portal=127.0.0.1:$port" \
    </dev/null >>"$dir/tgtd.log" 2>&1 &
  echo $! >"$dir/pid"
  local up=""
  for _ in $(seq 50); do
    daemon_pid >/dev/null || break
    if ! port_free "$port" && adm --mode target --op show >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [ -z "$up" ]; then
    stop
    skip "the target daemon did not start: $(tail -n 3 "$dir/tgtd.log" | tr '\n' ' ')"
  fi
  adm --mode target --op new --tid $tid --targetname $iqn &&
    add_drive &&
    adm --mode target --op bind --tid $tid --initiator-address 127.0.0.1 || {
    stop
    echo "iscsi-target: the daemon started but refused the target; see $dir/tgtd.log" >&2
    exit 1
  }
  echo "iscsi://127.0.0.1:$port/$iqn/$lun" >"$dir/url"
  echo "iscsi-target: $(cat "$dir/url") (daemon $(cat "$dir/pid"))"
}

reset() {
  daemon_pid >/dev/null || { echo "iscsi-target: no daemon in $dir" >&2; exit 1; }
  adm --mode logicalunit --op delete --tid $tid --lun $lun >>"$dir/tgtd.log" 2>&1 &&
    new_tape && add_drive
}

drop() {
  daemon_pid >/dev/null || { echo "iscsi-target: no daemon in $dir" >&2; exit 1; }
  local sid="" line
  while read -r line; do
    case "$line" in
      "I_T nexus: "*) sid=${line#I_T nexus: } ;;
      "Connection: "*) adm --mode conn --op delete --tid $tid --sid "$sid" --cid "${line#Connection: }" ;;
    esac
  done < <(adm --mode target --op show)
}

case "$action" in
  start) start ;;
  stop) stop ;;
  reset) reset ;;
  drop) drop ;;
  *) echo "usage: iscsi-target.sh start|stop|reset|drop DIR" >&2; exit 2 ;;
esac
