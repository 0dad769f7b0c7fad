#!/usr/bin/env bash
# Which ARM core a cross-built daemon runs on: started under qemu-arm told a given core, with no
# system bus to reach, a daemon that runs there ends with its own status 1 ("Fatal error before
# serving"); one built for a newer core is stopped by SIGILL on its first newer instruction.
# Usage: core_boundary_test.sh DAEMON CPU runs|sigill EMULATOR [EMULATOR ARGUMENTS...]
set -uo pipefail
daemon=$1 cpu=$2 want=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# A bus address that no one serves: a daemon that runs fails to connect and says so.
env -u QEMU_CPU -u QEMU_LD_PREFIX DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/qn-no-bus \
  timeout 120 "$@" -cpu "$cpu" "$daemon" >"$out" 2>&1 </dev/null
status=$?
echo "$daemon under $* -cpu $cpu: status $status"
cat "$out"
case "$want" in
  sigill)
    if [ $status -ne $((128 + 4)) ]; then
      echo "FAIL: expected SIGILL (status 132)"
      exit 1
    fi
    grep -q "Illegal instruction" "$out" || { echo "FAIL: the emulator did not report an illegal instruction"; exit 1; }
    ;;
  runs)
    if [ $status -ne 1 ] || ! grep -q "Fatal error before serving" "$out"; then
      echo "FAIL: expected the daemon's own start failure (status 1, \"Fatal error before serving\")"
      exit 1
    fi
    ;;
  *) echo "usage: core_boundary_test.sh DAEMON CPU runs|sigill EMULATOR [ARGS...]"; exit 2 ;;
esac
echo "ok"
