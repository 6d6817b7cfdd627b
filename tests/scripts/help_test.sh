#!/usr/bin/env bash
# The commands answer --help with their usage without installing or building anything: every program
# that set-up or a build would run is a stand-in here that fails the test when called. An unknown
# benchmark name fails and lists the names. Each test tool named after SOURCE_DIR answers --help.
#   help_test.sh SOURCE_DIR [TOOL...]
set -uo pipefail
src=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

mkdir "$tmp/bin"
for prog in apt-get dpkg dpkg-query sudo cmake ninja ctest locale-gen; do
  printf '#!/bin/sh\necho "called %s" >> "%s/called"\nexit 1\n' "$prog" "$tmp" > "$tmp/bin/$prog"
  chmod +x "$tmp/bin/$prog"
done

run() {  # name, wanted (pass|fail), text that must appear, command...
  local name=$1 want=$2 text=$3 rc=0; shift 3
  rm -f "$tmp/called"
  PATH="$tmp/bin:$PATH" "$@" > "$tmp/out" 2>&1 < /dev/null || rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; cat "$tmp/out"; fail=1; return
  fi
  if ! grep -q -- "$text" "$tmp/out"; then
    echo "FAIL $name: no '$text' in"; cat "$tmp/out"; fail=1; return
  fi
  if [ -f "$tmp/called" ]; then
    echo "FAIL $name: ran $(tr '\n' ' ' < "$tmp/called")"; fail=1; return
  fi
  echo "ok   $name"
}

run "test --help" pass "usage: scripts/test" "$src/scripts/test" --help
run "test -h" pass "usage: scripts/test" "$src/scripts/test" -h
run "test with an unknown option" fail "usage: scripts/test" "$src/scripts/test" --frobnicate
run "bench --help" pass "usage: scripts/bench" "$src/scripts/bench" --help
run "bench lists the names in its usage" pass "names: .*zip" "$src/scripts/bench" --help
run "bench with an unknown name" fail "no benchmark named 'nosuch'.*zip" "$src/scripts/bench" nosuch
run "bench with an unknown width" fail "width must be 64 or 32" "$src/scripts/bench" --width 16
run "fuzz --help" pass "usage: scripts/fuzz" "$src/scripts/fuzz" --help
run "check-includes --help" pass "usage: scripts/check-includes" "$src/scripts/check-includes" --help
run "print-sample --help" pass "usage: scripts/print-sample" "$src/scripts/print-sample" --help
run "print-sample with an unknown option" fail "usage: scripts/print-sample" "$src/scripts/print-sample" --frobnicate
run "compare-digests --help" pass "usage: scripts/compare-digests" "$src/scripts/compare-digests" --help
for tool in "$@"; do
  run "$(basename "$tool") --help" pass "usage:" "$tool" --help
done
exit $fail
