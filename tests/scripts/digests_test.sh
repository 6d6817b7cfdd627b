#!/usr/bin/env bash
# scripts/compare-digests passes on equal digest folders and fails on a differing output, a test that
# only one run recorded, and on folders with no digests at all.
#   digests_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
make() {
  rm -rf "$tmp/a" "$tmp/b"; mkdir -p "$tmp/a" "$tmp/b"
  printf 'rows 12 00112233aabbccdd\nrows 12 0011223344556677\n' | tee "$tmp/a/Suite.Test.txt" > "$tmp/b/Suite.Test.txt"
}
expect() {  # name, wanted (pass|fail)
  local rc=0
  "$src/scripts/compare-digests" "$tmp/a" "$tmp/b" > "$tmp/out" 2>&1 || rc=$?
  if { [ "$2" = pass ] && [ $rc -ne 0 ]; } || { [ "$2" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $1: exit $rc"; cat "$tmp/out"; fail=1
  else
    echo "ok   $1"
  fi
}
make; expect "equal digests" pass
make; sed -i '2s/77$/78/' "$tmp/b/Suite.Test.txt"; expect "one output differs" fail
make; echo 'stream 5 0000000000000001' > "$tmp/b/Other.Test.txt"; expect "a test only one run recorded" fail
rm -rf "$tmp/a" "$tmp/b"; mkdir -p "$tmp/a" "$tmp/b"; expect "nothing recorded" fail
exit $fail
