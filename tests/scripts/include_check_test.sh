#!/usr/bin/env bash
# scripts/check-includes over small made-up trees: a tree that follows its rules passes; an upward
# include (also through a relative path), an operating-system header outside the os folders and a folder
# without a rule each fail with a report naming the file and line.
#   include_check_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# low/ is below high/; sys/ may include the operating system's headers.
make_tree() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/low/core" "$tmp/t/high" "$tmp/t/sys" "$tmp/t/scripts" "$tmp/t/build/x64"
  cat > "$tmp/t/scripts/include_rules" <<'RULES'
sys: os
low: sys
high: low sys
portable: zlib.h gtest/*
RULES
  printf '#include <vector>\n#include <cstdio>\n#include <string.h>\n#include <zlib.h>\n#include "sys/os.h"\n#include "core/util.h"\n' > "$tmp/t/low/a.cpp"
  printf '#pragma once\n#include "../a.h"\n' > "$tmp/t/low/core/util.h"
  printf '#pragma once\n' > "$tmp/t/low/a.h"
  printf '#include "low/a.h"\n#include "low/core/util.h"\n#include "generated_resources.h"\n' > "$tmp/t/high/b.cpp"
  printf '#pragma once\n#include <unistd.h>\n#include <sys/stat.h>\n' > "$tmp/t/sys/os.h"
  printf '#include "high/b.h"\n#include <unistd.h>\n' > "$tmp/t/build/x64/ignored.cpp"  # build folders are not sources
}

expect() {  # name, wanted (pass|fail), text that must appear ("" for none)
  local name=$1 want=$2 text=$3 rc=0
  "$src/scripts/check-includes" --root "$tmp/t" > "$tmp/out" 2>&1 || rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -ne 1 ]; }; then
    echo "FAIL $name: exit $rc"; cat "$tmp/out"; fail=1; return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" "$tmp/out"; then
    echo "FAIL $name: no '$text' in"; cat "$tmp/out"; fail=1; return
  fi
  echo "ok   $name"
}

make_tree
expect "a tree that follows its rules" pass "files follow the include rules"

make_tree; printf '#include "high/b.h"\n' >> "$tmp/t/low/a.cpp"
expect "upward include" fail 'low/a.cpp:7: low/ may not include "high/b.h"'

make_tree; touch "$tmp/t/high/c.h"; printf '#include "../../high/c.h"\n' >> "$tmp/t/low/core/util.h"
expect "upward include through a relative path" fail 'low/core/util.h:3: low/ may not include "high/c.h"'

make_tree; printf '#include <unistd.h>\n' >> "$tmp/t/high/b.cpp"
expect "operating-system header outside the os folders" fail 'high/b.cpp:4: operating-system header <unistd.h>'

make_tree; printf '#include <pthread.h>\n' >> "$tmp/t/low/a.h"
expect "operating-system header in a header" fail 'low/a.h:2: operating-system header <pthread.h>'

make_tree; mkdir "$tmp/t/newcomer"; printf '#include "low/a.h"\n' > "$tmp/t/newcomer/n.cpp"
expect "folder without a rule" fail "newcomer/: no include rule"

make_tree; printf '#include "../../../etc/passwd.h"\n' >> "$tmp/t/high/b.cpp"
expect "include outside the tree" fail "lies outside the source tree"

exit $fail
