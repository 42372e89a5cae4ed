#!/usr/bin/env bash
# A Linux guest whose kernel holds the tests' virtual tape as a SCSI device,
# for the tests of the pass-through through a real kernel's sg and st:
#   linux-guest.sh run DIR URL NODE LIST
#       boots Debian's kernel under QEMU (software emulation) with the drive
#       at the iSCSI URL handed to the guest as a SCSI device, and runs each
#       line of the file LIST as ltoctl's arguments on NODE (sg or nst: the
#       guest's /dev/sg0 or /dev/nst0); then the kernel's and the SCSI
#       utilities' view of the same drive. What each run printed and its
#       exit code land in DIR/NODE/.
#   linux-guest.sh stop DIR
#       stops a guest that run left running, by its process id.
# run writes DIR/skip with the reason, and exits 0, when no guest can run
# here (no QEMU, no kernel); it fails on a fault of its own or when the
# guest did not finish within its time.
set -uo pipefail
action=${1:?usage: linux-guest.sh run DIR URL NODE LIST | stop DIR}
dir=${2:?usage: linux-guest.sh run DIR URL NODE LIST | stop DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's kernel, unpacked by scripts/install-deps.sh.
kernel_dir=${LTO_GUEST_KERNEL_DIR:-$root/build/linux-guest-kernel}
# Boot, both command lists and shutting down take well under this under
# software emulation on 2 cores.
limit=${LTO_GUEST_SECONDS:-300}

skip() {
  echo "$*" >"$dir/skip"
  echo "linux-guest: not started: $*" >&2
  exit 0
}

fail() {
  echo "linux-guest: $*" >&2
  exit 1
}

guest_pid() {
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && grep -qs "qemu-system" "/proc/$pid/cmdline" && echo "$pid"
}

stop() {
  local pid
  if pid=$(guest_pid); then
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$dir/pid"
}

# The modules Names need, dependencies first, from each module's own list.
modules_in_order() {
  local name file deps dep
  for name in "$@"; do
    case " $seen " in *" $name "*) continue ;; esac
    seen="$seen $name"
    file=$(find "$modules" -name "$name.ko" -print -quit)
    [ -n "$file" ] || fail "the kernel has no module $name"
    deps=$(objcopy -O binary --only-section=.modinfo "$file" /dev/stdout |
      tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')
    for dep in $deps; do modules_in_order "${dep//-/_}"; done
    echo "$file"
  done
}

# A program of Debian's with the shared libraries it loads.
add_program() {
  local program=$1 lib
  cp "$program" "$initrd/bin/"
  for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
    mkdir -p "$initrd$(dirname "$lib")"
    cp -L "$lib" "$initrd$lib"
  done
}

write_init() {
  cat >"$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin /proc /sys /dev /out
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules); do insmod "$m"; done
node=$(cat /node)
# The kernel finds the drive on its own time.
for _ in $(seq 100); do
  [ -e /dev/nst0 ] && [ -e /dev/sg0 ] && break
  sleep 0.1
done
out=/out/$node
mkdir -p "$out"
dmesg | grep -i -E 'scsi|st0|sg0| st ' >"$out/kernel.log"
device=/dev/sg0
[ "$node" = nst ] && device=/dev/nst0
# The first use after the guest booted, with what opening did.
ltoctl -f "$device" --trace info >"$out/first.out" 2>"$out/first.err"
echo $? >"$out/first.rc"
i=0
while read -r line; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  ltoctl -f "$device" --trace $line </dev/null >"$out/$i.out" 2>"$out/$i.err"
  echo $? >"$out/$i.rc"
done </list
if [ "$node" = sg ]; then
  # What ltoctl wrote through sg, read back by the kernel's tape driver.
  {
    ltoctl -f /dev/sg0 rewind write /payload 2>&1
    echo "ltoctl write: $?"
    mt-st -f /dev/nst0 rewind 2>&1
    echo "mt rewind: $?"
    dd if=/dev/nst0 of=/out/sg/readback bs=262144 2>&1
    echo "dd: $?"
    mt-st -f /dev/nst0 status 2>&1
    echo "mt status: $?"
  } >"$out/st.log"
  sg_inq /dev/sg0 >"$out/sg_inq.out" 2>&1
  echo $? >"$out/sg_inq.rc"
  sg_logs /dev/sg0 >"$out/sg_logs.out" 2>&1
  echo $? >"$out/sg_logs.rc"
fi
echo done >"$out/finished"
# The results leave on the second disk, as one archive.
tar -cf /dev/vda -C /out .
sync
reboot -f
EOF
  chmod +x "$initrd/init"
}

run() {
  local url=${3:?URL} node=${4:?NODE} list=${5:?LIST}
  case "$node" in sg | nst) ;; *) fail "NODE is sg or nst, not $node" ;; esac
  mkdir -p "$dir"
  stop
  rm -rf "$dir/skip" "$dir/$node" "$dir/initrd-$node"
  command -v qemu-system-x86_64 >/dev/null ||
    skip "qemu-system-x86_64 is not installed (scripts/install-deps.sh installs qemu-system-x86)"
  [ -e /usr/lib/x86_64-linux-gnu/qemu/block-iscsi.so ] ||
    skip "QEMU has no iSCSI driver (scripts/install-deps.sh installs qemu-block-extra)"
  local vmlinuz
  vmlinuz=$(find "$kernel_dir/boot" -name 'vmlinuz-*' -print -quit 2>/dev/null)
  [ -n "$vmlinuz" ] ||
    skip "no kernel in $kernel_dir (scripts/install-deps.sh --guest unpacks Debian's)"
  modules=$(find "$kernel_dir/lib/modules" -mindepth 1 -maxdepth 1 -type d -print -quit)
  command -v busybox >/dev/null && busybox --list | grep -x insmod >/dev/null ||
    skip "busybox is not installed (scripts/install-deps.sh installs busybox-static)"
  for tool in cpio objcopy sg_inq sg_logs mt-st; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  local ltoctl=${LTOCTL:-$root/build/release/ltoctl}
  [ -x "$ltoctl" ] && ! ldd "$ltoctl" 2>&1 | grep -q '=>' ||
    skip "the guest needs a static ltoctl ($ltoctl, the release build's)"

  initrd=$dir/initrd-$node
  mkdir -p "$initrd/bin" "$initrd/lib/modules"
  cp "$(command -v busybox)" "$initrd/bin/busybox"
  cp "$ltoctl" "$initrd/bin/ltoctl"
  for program in sg_inq sg_logs mt-st; do add_program "$(command -v $program)"; done
  seen=""
  : >"$initrd/modules"
  local file files
  files=$(modules_in_order virtio_pci virtio_scsi virtio_blk st sg) || exit 1
  for file in $files; do
    cp "$file" "$initrd/lib/modules/"
    echo "/lib/modules/$(basename "$file")" >>"$initrd/modules"
  done
  cp "$list" "$initrd/list"
  echo "$node" >"$initrd/node"
  # A payload of its own pattern, for the kernel's tape driver to read back.
  head -c 300000 /dev/urandom >"$dir/payload-$node"
  cp "$dir/payload-$node" "$initrd/payload"
  write_init
  (cd "$initrd" && find . | cpio -o -H newc --quiet) >"$dir/initrd-$node.cpio" ||
    fail "cannot pack the guest's initramfs"
  rm -f "$dir/results-$node.img"
  truncate -s 64M "$dir/results-$node.img"

  # The target now and then refuses QEMU's first login while it still ends
  # a session of the host's runs; QEMU then stops at once, and is started
  # again.
  local try
  for try in 1 2 3; do
    setsid qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nodefaults -no-reboot -display none \
      -serial "file:$dir/console-$node.log" \
      -kernel "$vmlinuz" -initrd "$dir/initrd-$node.cpio" \
      -append "console=ttyS0 panic=-1 quiet" \
      -iscsi initiator-name=iqn.2026-12.ltotape:guest \
      -device virtio-scsi-pci,id=scsi0 \
      -drive "file=$url,if=none,id=tape,format=raw" \
      -device scsi-generic,drive=tape,bus=scsi0.0 \
      -drive "file=$dir/results-$node.img,if=none,id=results,format=raw" \
      -device virtio-blk-pci,drive=results \
      </dev/null >"$dir/qemu-$node.log" 2>&1 &
    echo $! >"$dir/pid"
    local waited=0
    while guest_pid >/dev/null; do
      if [ "$waited" -ge $((limit * 10)) ]; then
        stop
        fail "the guest did not finish within $limit s; see $dir/console-$node.log"
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
    grep -qs "Failed to connect to LUN" "$dir/qemu-$node.log" || break
    echo "linux-guest: the target refused QEMU's login (try $try); again" >&2
    sleep 1
  done
  rm -f "$dir/pid"
  tar -xf "$dir/results-$node.img" -C "$dir" 2>/dev/null
  [ -e "$dir/$node/finished" ] ||
    fail "the guest ended without its results; see $dir/console-$node.log and $dir/qemu-$node.log"
  rm -rf "$initrd"
  echo "linux-guest: $node done in $((waited / 10)) s"
}

case "$action" in
  run) run "$@" ;;
  stop) stop ;;
  *) echo "usage: linux-guest.sh run DIR URL NODE LIST | stop DIR" >&2; exit 2 ;;
esac
