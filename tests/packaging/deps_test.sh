#!/usr/bin/env bash
# scripts/deps against what the tests use: every program the tests, the test scripts and the
# build start, and every unit the installed units need, comes from a package that scripts/deps
# installs (the cross scripts: scripts/deps armhf|armel), one that comes with those, or one of
# every Debian system (Essential or priority required). A program named by path must be
# installed; a bare name that is not installed here is taken for a word, not a program.
# Usage: deps_test.sh SOURCE_DIR
set -uo pipefail
src=$1
. "$src/tests/packaging/checks.sh"
export PATH="$PATH:/usr/sbin:/sbin"

# The package list of scripts/deps: the words of its packages=( ... ) array.
listed=$(sed -n '/^packages=(/,/^)/p' "$src/scripts/deps" | sed -e '1d;$d' -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d')
if [ -z "$listed" ]; then
  fail "no package list found in scripts/deps"
  finish
fi

# With the cross scripts' own lists (scripts/deps armhf|armel) for the cross scripts.
for script in deps-armhf deps-armel; do
  listed+=$'\n'$(sed -n 's/^host_packages=(\(.*\))/\1/p' "$src/scripts/$script" | tr -d '"' |
    sed 's/\$arch/armhf/' | tr ' ' '\n')
done
# And what those packages bring with them, as installed here.
mapfile -t wanted < <(sort -u <<<"$listed")
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
            --no-breaks --no-replaces --no-enhances "${wanted[@]}" 2>/dev/null |
          grep -v '^ ' | sed 's/:.*//' | sort -u)

cd "$src" || exit 1
# The cross trees' files: their programs come with scripts/deps armhf|armel, which a machine
# that never builds for ARM does not run.
is_cross() { [[ "$1" == tests/cross/* || "$1" == cmake/toolchain-* || "$1" == cmake/QnCross* ||
                "$1" == scripts/*-arm* || "$1" == scripts/check-armv6 ||
                "$1" == scripts/cross-not-emulable.sh ]]; }
shell_files=() code_files=() cmake_files=() cross_shell=() cross_code=() cross_cmake=()
shopt -s nullglob
for f in tests/*/*.sh tests/*/*/*.sh scripts/test scripts/test-armhf scripts/test-armel \
         scripts/package scripts/check-armv6 scripts/cross-not-emulable.sh .ci/run \
         tools/frontpanel/run-panel; do
  [ -e "$f" ] || continue
  if is_cross "$f"; then cross_shell+=("$f"); else shell_files+=("$f"); fi
done
for f in $(find tests tools -name '*.cpp' -o -name '*.h' | sort); do
  if is_cross "$f"; then cross_code+=("$f"); else code_files+=("$f"); fi
done
for f in $(find tests cmake -name CMakeLists.txt -o -name '*.cmake' | sort; echo CMakeLists.txt); do
  if is_cross "$f"; then cross_cmake+=("$f"); else cmake_files+=("$f"); fi
done

# The programs that shell files ($1, a count, then the files), code files and CMake files use.
programs_of() {
  local n=$1 shells code cmakes
  shift
  shells=("${@:1:$n}")
  shift "$n"
  n=$1
  shift
  code=("${@:1:$n}")
  shift "$n"
  cmakes=("$@")
  [ ${#shells[@]} -gt 0 ] || shells=(/dev/null)
  [ ${#code[@]} -gt 0 ] || code=(/dev/null)
  [ ${#cmakes[@]} -gt 0 ] || cmakes=(/dev/null)
  # Programs named by absolute path, in code and scripts (not the simulated device nodes).
  grep -hoE '"?/(usr/)?s?bin/[A-Za-z0-9_.+-]+' "${code[@]}" "${shells[@]}" | tr -d '"'
  # Programs that C++ tests start through the simulator's RunProgram by name (PATH lookup).
  perl -0777 -ne 'while (/RunProgram\(\s*(?:[^{;()]*,\s*)?\{\s*"([a-z][\w.+-]*)"/g) { print "$1\n" }' "${code[@]}"
  # Programs that scripts look for, and that CMake finds for the build and the tests.
  grep -hoE 'command -v [A-Za-z0-9_.+-]+' "${shells[@]}" | awk '{print $3}'
  grep -hoE 'find_program\([A-Z_0-9]+ [A-Za-z0-9_.+-]+' "${cmakes[@]}" | awk '{print $2}'
  # The first word of each simple command of the scripts, where it names a program.
  sed -e 's/#.*//' "${shells[@]}" | tr '|;&()`' '\n' |
    sed -E 's/^[[:space:]]*(!|then|do|else|exec|if|while|until|time)?[[:space:]]+//' |
    grep -oE '^[[:space:]]*[a-z][a-z0-9_.+-]*([[:space:]]|$)' | tr -d ' \t'
}
programs=$(programs_of ${#shell_files[@]} "${shell_files[@]}" ${#code_files[@]} "${code_files[@]}" \
             "${cmake_files[@]}")
cross_programs=$(programs_of ${#cross_shell[@]} "${cross_shell[@]}" ${#cross_code[@]} \
                   "${cross_code[@]}" "${cross_cmake[@]}")

# The package that holds a program's file, through dpkg's database (usrmerge: also the other
# half of /bin and /usr/bin).
owner() {
  local path=$1 p
  for p in "$path" "$(realpath "$path" 2>/dev/null)" "${path#/usr}" "/usr$path"; do
    [ -n "$p" ] || continue
    dpkg-query -S "$p" 2>/dev/null | grep -v '^diversion' | head -1 | cut -d: -f1 && return
  done
}

# Essential or of priority required: on every Debian system, a minimal one too.
base_system() {
  local fields
  fields=$(dpkg-query -W -f='${Essential} ${Priority}' "$1" 2>/dev/null)
  [ "$fields" = "yes required" ] || [ "${fields%% *}" = yes ] || [ "${fields#* }" = required ]
}

# A package the check accepts: installed by scripts/deps or with one it installs, or one of
# the base system.
check_package() {
  local what=$1 pkg=$2
  if grep -qxF "$pkg" <<<"$listed"; then
    pass "$what: $pkg (scripts/deps)"
  elif grep -qxF "$pkg" <<<"$closure"; then
    pass "$what: $pkg (a dependency of scripts/deps' packages)"
  elif base_system "$pkg"; then
    pass "$what: $pkg (base system)"
  else
    fail "$what comes from $pkg, which scripts/deps does not install"
  fi
}

seen=" "
native=" $(sort -u <<<"$programs" | tr '\n' ' ') "
for name in $( (echo "$programs"; echo "$cross_programs") | sort -u); do
  case "$name" in
    */*) path=$name ;;
    *)
      # Builtins, keywords and the scripts' own functions are not programs.
      [ "$(type -t "$name" 2>/dev/null)" = file ] || continue
      path=$(type -P "$name")
      ;;
  esac
  base=${path##*/}
  [[ "$seen" == *" $base "* ]] && continue
  # The project's own programs, which the packaging tests look for in their scratch roots.
  [[ "$base" == qn-* ]] && continue
  seen+="$base "
  if [ ! -e "$path" ]; then
    if [[ "$native" != *" $name "* ]]; then
      echo "skip: $path, used only by the cross trees, is not installed (scripts/deps armhf|armel brings it)"
    else
      fail "the tests use $path, which is not installed (scripts/deps should bring it)"
    fi
    continue
  fi
  pkg=$(owner "$path")
  if [ -z "$pkg" ]; then
    echo "skip: $path belongs to no package (a local program)"
    continue
  fi
  check_package "program $base" "$pkg"
done

# Units the installed units need: their explicit dependencies, and dbus.socket, which every
# Type=dbus service requires (systemd.service(5)); systemd-analyze verify needs them present.
units=$(grep -hoE '^(Requires|Wants|After|BindsTo|Requisite)=.*' systemd/*.service.in | cut -d= -f2 | tr ' ' '\n')
grep -qx 'Type=dbus' systemd/*.service.in && units+=$'\ndbus.socket'
for unit in $(sort -u <<<"$units"); do
  [ -n "$unit" ] || continue
  file=""
  for dir in /lib/systemd/system /usr/lib/systemd/system; do
    [ -e "$dir/$unit" ] && file="$dir/$unit" && break
  done
  if [ -z "$file" ]; then
    fail "unit $unit, which the installed units need, is not installed"
    continue
  fi
  pkg=$(owner "$file")
  if [ -z "$pkg" ]; then
    fail "unit $unit belongs to no package"
    continue
  fi
  check_package "unit $unit" "$pkg"
done
finish
