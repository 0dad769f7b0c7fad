# Checks shared by the packaging tests: what an installed root must hold. Sourced by bash.
# Each check prints "FAIL: ..." and sets failures; the test exits non-zero at the end.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
}

bus_name=vorn.zorvik.Quorrin.Hid

# expect_file ROOT PATH: PATH exists under ROOT.
expect_file() {
  if [ -e "$1$2" ] || [ -L "$1$2" ]; then pass "$2"; else fail "$2 is missing"; fi
}

# expect_line FILE LINE: FILE has LINE exactly.
expect_line() {
  if grep -qxF -- "$2" "$1"; then pass "$(basename "$1"): $2"; else fail "$(basename "$1") lacks '$2'"; fi
}

# check_unit ROOT UNITDIR PROGRAM SBINDIR OTHER: the unit of PROGRAM as installed.
check_unit() {
  local root=$1 unitdir=$2 program=$3 sbindir=$4 other=$5
  local unit="$root$unitdir/$program.service"
  expect_file "$root" "$unitdir/$program.service" || return
  [ -f "$unit" ] || return
  expect_line "$unit" "ExecStart=$sbindir/$program"
  expect_line "$unit" "Type=dbus"
  expect_line "$unit" "BusName=$bus_name"
  expect_line "$unit" "Restart=on-failure"
  expect_line "$unit" "Conflicts=$other.service"
  expect_line "$unit" "WantedBy=multi-user.target"
  if grep -q '@[A-Z_]*@' "$unit"; then fail "$program.service has an unreplaced @VARIABLE@"; fi
}

# check_activation ROOT PROGRAM: the bus activation file starts PROGRAM's unit.
check_activation() {
  local file="$1/usr/share/dbus-1/system-services/$bus_name.service"
  expect_file "$1" "/usr/share/dbus-1/system-services/$bus_name.service" || return
  [ -f "$file" ] || return
  expect_line "$file" "Name=$bus_name"
  expect_line "$file" "SystemdService=$2.service"
  activatable_on_a_system_bus "$1"
}

# activatable_on_a_system_bus ROOT: a system-type bus daemon reading ROOT's activation
# directory lists the service as activatable (it parsed the file and took its name).
activatable_on_a_system_bus() {
  command -v dbus-daemon >/dev/null && command -v busctl >/dev/null || {
    echo "skip: no dbus-daemon or busctl"
    return
  }
  local dir pid names
  dir=$(mktemp -d /tmp/qn-activation.XXXXXX)
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$1/usr/share/dbus-1/system-services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="org.freedesktop.DBus"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$dir/address" 2>"$dir/log" &
  pid=$!
  for _ in $(seq 50); do [ -s "$dir/address" ] && break; sleep 0.1; done
  names=$(busctl --address="unix:path=$dir/bus" call org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus ListActivatableNames 2>&1)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
  if grep -qF "\"$bus_name\"" <<<"$names"; then
    pass "a system bus lists $bus_name as activatable"
  else
    fail "a system bus does not list $bus_name as activatable: $names"
  fi
}

# check_bus_files ROOT SOURCE: the policy and both interface files, identical to the sources.
check_bus_files() {
  local root=$1 src=$2 f
  for f in "system.d/$bus_name.conf:$src/dbus/$bus_name.conf" \
           "interfaces/$bus_name.xml:$src/dbus/$bus_name.xml" \
           "interfaces/$bus_name.expander.xml:$src/dbus/$bus_name.expander.xml"; do
    local installed="$root/usr/share/dbus-1/${f%%:*}"
    if cmp -s "$installed" "${f#*:}"; then
      pass "/usr/share/dbus-1/${f%%:*} matches the source"
    else
      fail "/usr/share/dbus-1/${f%%:*} is missing or differs from ${f#*:}"
    fi
  done
  # The policy must parse as the bus daemon reads it.
  if command -v xmllint >/dev/null; then
    xmllint --noout "$root/usr/share/dbus-1/system.d/$bus_name.conf" || fail "policy is not well-formed XML"
  fi
}

# with_host_units ROOT: the host's units beside the installed ones, so that verify finds
# dbus.socket, sysinit.target and the rest of the chain inside ROOT.
with_host_units() {
  local dir
  for dir in /lib/systemd/system /usr/lib/systemd/system; do
    [ -d "$dir" ] || continue
    mkdir -p "$1$dir"
    cp -rn "$dir/." "$1$dir/" 2>/dev/null || true
  done
}

# The exposure scores the units reach with systemd 252; a relaxed setting raises them.
max_exposure() {
  case "$1" in
    qn-hid-server) echo 1.2 ;;
    *) echo 0.6 ;;
  esac
}

# check_privileges ROOT UNITDIR: what each installed unit may do beyond an ordinary process.
# The GPIO build runs as root with the two capabilities its hardware needs and no realtime
# scheduling (no worker takes it); the expander build runs as its own user in the groups of
# its devices.
check_privileges() {
  local root=$1 unitdir=$2 unit
  unit="$root$unitdir/qn-hid-server.service"
  if [ -f "$unit" ]; then
    expect_line "$unit" "User=root"
    expect_line "$unit" "CapabilityBoundingSet=CAP_SYS_RAWIO CAP_MKNOD"
    expect_line "$unit" "RestrictRealtime=yes"
    if grep -q 'sched_set\|CAP_SYS_NICE' "$unit"; then
      fail "qn-hid-server.service still grants realtime scheduling"
    fi
  fi
  unit="$root$unitdir/qn-hid-server-expander.service"
  if [ -f "$unit" ]; then
    expect_line "$unit" "User=qn-hid-expander"
    expect_line "$unit" "SupplementaryGroups=i2c gpio"
    expect_line "$unit" "CapabilityBoundingSet="
  fi
}

# check_expander_identity ROOT: the expander's user and its device groups exist in ROOT, the
# bus policy names that user, and the udev rule hands the devices to those groups.
check_expander_identity() {
  local root=$1 group rules="$1/lib/udev/rules.d/60-qn-hid-server-expander.rules"
  if grep -q '^qn-hid-expander:' "$root/etc/passwd" 2>/dev/null; then
    pass "the user qn-hid-expander exists"
  else
    fail "no user qn-hid-expander in the installed root's /etc/passwd"
  fi
  for group in i2c gpio; do
    if grep -q "^$group:" "$root/etc/group" 2>/dev/null; then
      pass "the group $group exists"
    else
      fail "no group $group in the installed root's /etc/group"
    fi
  done
  expect_line "$root/usr/share/dbus-1/system.d/$bus_name.conf" '  <policy user="qn-hid-expander">'
  expect_file "$root" /lib/udev/rules.d/60-qn-hid-server-expander.rules
  [ -f "$rules" ] || return
  expect_line "$rules" 'SUBSYSTEM=="i2c-dev", KERNEL=="i2c-1", GROUP="i2c", MODE="0660"'
  expect_line "$rules" 'SUBSYSTEM=="gpio", KERNEL=="gpiochip0", GROUP="gpio", MODE="0660"'
}

# analyze_unit ROOT UNITDIR PROGRAM: systemd-analyze verify and security on the installed
# unit; fails above the unit's exposure limit.
analyze_unit() {
  local root=$1 unitdir=$2 program=$3 out score max
  max=$(max_exposure "$program")
  if ! command -v systemd-analyze >/dev/null; then
    echo "skip: no systemd-analyze"
    return
  fi
  if out=$(MANPATH="$root/usr/share/man" SYSTEMD_LOG_LEVEL=notice \
           systemd-analyze verify --root="$root" "$unitdir/$program.service" 2>&1); then
    pass "systemd-analyze verify $program.service"
  else
    fail "systemd-analyze verify $program.service: $out"
  fi
  out=$(systemd-analyze security --offline=yes --root="$root" --no-pager \
        "$unitdir/$program.service" 2>&1) || true
  score=$(sed -n "s/.*Overall exposure level for $program.service: \([0-9.]*\).*/\1/p" <<<"$out")
  if [ -z "$score" ]; then
    fail "systemd-analyze security gave no score for $program.service: $out"
  elif awk -v s="$score" -v m="$max" 'BEGIN { exit !(s <= m) }'; then
    pass "$program.service exposure $score (at most $max)"
  else
    fail "$program.service exposure $score is above $max"
    grep '✗' <<<"$out"
  fi
  # Hardening that must hold whatever else changes.
  local must
  for must in "PrivateNetwork=" "ProtectSystem=" "ProtectHome=" "RestrictAddressFamilies=~AF_(INET|INET6)" \
              "CapabilityBoundingSet=~CAP_SYS_ADMIN" "RestrictNamespaces=~user" "SystemCallFilter=~@mount"; do
    if grep -F -- "$must" <<<"$out" | grep -q '✓'; then
      pass "$program.service: $must"
    else
      fail "$program.service: $must is not in force"
    fi
  done
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
