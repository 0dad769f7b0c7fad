#!/usr/bin/env bash
# The armel packages (scripts/package --arch armel) for the Pi Zero and Pi 1: built for armel,
# their programs ARMv5TE soft-float code with nothing newer, their dependencies taken from the
# armel libraries they link, and a .changes that lists every package with its .buildinfo.
# Usage: armel_debs_test.sh DEB_DIR
set -uo pipefail
debs=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

changes=$(ls "$debs"/*_armel.changes 2>/dev/null)
if [ -z "$changes" ]; then
  echo "FAIL: no armel .changes in $debs (the armel packaging build makes it)"
  exit 1
fi
if ls "$debs"/*_armel.buildinfo >/dev/null 2>&1; then pass "a .buildinfo beside the packages"; else fail "no .buildinfo"; fi
for deb in "$debs"/*.deb; do
  name=${deb##*/}
  if grep -qF " $name" "$changes"; then pass "the .changes lists $name"; else fail "the .changes does not list $name"; fi
done

scratch=$(mktemp -d /tmp/qn-armel-debs.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# package:program:libraries its Depends must name
for entry in qn-hid-server:/usr/sbin/qn-hid-server:"libc6 libgpiod2 libdbus-c++-1-0v5 libstdc++6" \
             qn-hid-server-expander:/usr/sbin/qn-hid-server-expander:"libc6 libdbus-c++-1-0v5" \
             qn-hidctl:/usr/bin/qn-hidctl:"libc6 libsystemd0"; do
  pkg=${entry%%:*}
  rest=${entry#*:}
  program=${rest%%:*}
  libs=${rest#*:}
  deb=$(ls "$debs/${pkg}"_*_armel.deb 2>/dev/null)
  if [ -z "$deb" ]; then
    fail "no $pkg armel package"
    continue
  fi
  [ "$(dpkg-deb -f "$deb" Architecture)" = armel ] && pass "$pkg is Architecture: armel" ||
    fail "$pkg is Architecture: $(dpkg-deb -f "$deb" Architecture)"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in $libs; do
    if tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$lib"; then pass "$pkg depends on $lib"; else fail "$pkg Depends lacks $lib: $depends"; fi
  done
  dpkg-deb -x "$deb" "$scratch/$pkg"
  attrs=$(readelf -h -A "$scratch/$pkg$program" 2>&1)
  # Soft-float EABI5 (no hard-float flag), ARMv5TE code: no ARMv6 or ARMv7 instruction set,
  # no VFP or NEON registers.
  grep -q 'Version5 EABI, soft-float ABI' <<<"$attrs" && pass "$program: soft-float EABI5" ||
    fail "$program is not soft-float EABI5: $(grep Flags <<<"$attrs")"
  grep -q 'Tag_CPU_arch: v5TE' <<<"$attrs" && pass "$program: ARMv5TE code" ||
    fail "$program: $(grep Tag_CPU_arch <<<"$attrs")"
  if grep -qE 'Tag_(FP_arch|Advanced_SIMD_arch|ABI_VFP_args)' <<<"$attrs"; then
    fail "$program uses VFP or NEON: $(grep -E 'Tag_(FP|Advanced|ABI_VFP)' <<<"$attrs")"
  else
    pass "$program: no VFP or NEON"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
