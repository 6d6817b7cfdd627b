#!/usr/bin/env bash
# scripts/fuzz over a made-up source tree and fuzz build: it passes only when every target named by a
# fuzz_<name>.cpp has its binary and a non-empty seed corpus.
#   fuzz_run_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# A tree with targets a and b, a build whose stand-in binaries record that they ran.
make_tree() {
  rm -rf "$tmp/tree" "$tmp/build"
  mkdir -p "$tmp/tree/fuzz/corpus/fuzz_a" "$tmp/tree/fuzz/corpus/fuzz_b" "$tmp/build/fuzz"
  for t in a b; do
    : > "$tmp/tree/fuzz/fuzz_$t.cpp"
    echo seed > "$tmp/tree/fuzz/corpus/fuzz_$t/seed"
    printf '#!/bin/sh\necho ran >> "%s/ran_%s"\n' "$tmp" "$t" > "$tmp/build/fuzz/fuzz_$t"
    chmod +x "$tmp/build/fuzz/fuzz_$t"
  done
  rm -f "$tmp"/ran_*
}

expect() {  # name, wanted exit (0 or "fail"), message that must appear (or "")
  local name=$1 want=$2 text=$3 rc=0
  "$src/scripts/fuzz" --seconds 1 --source "$tmp/tree" "$tmp/build" > "$tmp/out" 2>&1 || rc=$?
  if { [ "$want" = 0 ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; cat "$tmp/out"; fail=1; return
  fi
  if [ -n "$text" ] && ! grep -q -- "$text" "$tmp/out"; then
    echo "FAIL $name: no '$text' in"; cat "$tmp/out"; fail=1; return
  fi
  echo "ok   $name"
}

make_tree
expect "every target present" 0 ""
[ -f "$tmp/ran_a" ] && [ -f "$tmp/ran_b" ] || { echo "FAIL: not every target ran"; fail=1; }

make_tree; rm "$tmp/build/fuzz/fuzz_b"
expect "binary missing" fail "fuzz_b: binary"
[ -f "$tmp/ran_a" ] || { echo "FAIL: the other targets still run"; fail=1; }

make_tree; rm "$tmp/tree/fuzz/corpus/fuzz_a/seed"
expect "corpus empty" fail "fuzz_a: seed corpus"

make_tree; rm -r "$tmp/tree/fuzz/corpus/fuzz_b"
expect "corpus missing" fail "fuzz_b: seed corpus"

make_tree; printf '#!/bin/sh\nexit 77\n' > "$tmp/build/fuzz/fuzz_a"
expect "target fails" fail "fuzz_a failed"

make_tree; rm "$tmp"/tree/fuzz/*.cpp
expect "no targets at all" fail "no fuzz targets"

exit $fail
