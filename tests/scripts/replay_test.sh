#!/usr/bin/env bash
# A replay driver fails on an empty corpus folder and on a missing one, and passes on a real corpus.
#   replay_test.sh REPLAY_BINARY CORPUS_DIR
set -uo pipefail
bin=$1 corpus=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # name, wanted (pass|fail), arguments...
  local name=$1 want=$2 rc=0; shift 2
  "$bin" "$@" > "$tmp/out" 2>&1 || rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; cat "$tmp/out"; fail=1
  else
    echo "ok   $name"
  fi
}
mkdir "$tmp/empty"
check "empty corpus folder" fail "$tmp/empty"
check "missing corpus folder" fail "$tmp/missing"
check "no argument" fail
check "a corpus and a missing folder" fail "$corpus" "$tmp/missing"
check "the committed corpus" pass "$corpus"
check "--help" pass --help
exit $fail
