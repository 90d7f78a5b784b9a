#!/usr/bin/env bash
# Every compat(Test.Name) tag in the sources names a test that exists, so that the test
# pinning a deliberate compatibility behaviour can be found, and a renamed test is noticed.
#   compat_tags.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source="$1" build="$2"
tests="$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p')"
missing=0 tags=0
while IFS= read -r name; do
  tags=$((tags + 1))
  grep -qxF -- "$name" <<<"$tests" || { echo "compat($name): no such test"; missing=$((missing + 1)); }
done < <(grep -rhoE --include='*.cpp' --include='*.h' --include='*.c' 'compat\([^)]+\)' \
           "$source"/{package,platform,scsi,device,drives,vcd,cdjob,udf,dvdjob,proxy,host,cli,recorder,qmvr} 2>/dev/null |
         sed 's/^compat(\(.*\))$/\1/' | sort -u)
[ "$tags" -gt 0 ] || { echo "no compat tags found"; exit 1; }
exit $((missing > 0))
