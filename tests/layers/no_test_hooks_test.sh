#!/usr/bin/env bash
# no_test_hooks_test.sh TEST-PROGRAM PROGRAM...: every hook of
# platform/testing.h is in the test program and in none of the others.
set -euo pipefail
if ! command -v nm > /dev/null; then
  echo "nm not found: skipped"
  exit 77
fi
hooks=(captureConsole capturedConsole capturedErrors clearCapturedConsole injectKey
       injectStopSignal TestClock setClock setHaltHandler setRunningAsRoot setDosVersion
       setProgramPath vectorsHandedBack lastExecHadSystemVectors folderReads
       useFolderWatches)
pattern="pc::($(IFS='|'; echo "${hooks[*]}"))(\(|::|\[)"
test_program=$1
shift
status=0
found=$(nm -C "$test_program" | grep -oE "$pattern" | sed -E 's/^pc::([A-Za-z]+).*/\1/' | sort -u)
for hook in "${hooks[@]}"; do
  if ! grep -qx "$hook" <<< "$found"; then
    echo "$test_program: the hook $hook is not found by this check (renamed?)"
    status=1
  fi
done
for program in "$@"; do
  if leaked=$(nm -C "$program" | grep -E "$pattern"); then
    echo "$program holds test hooks:"
    echo "$leaked"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no test hook in: $*"
exit $status
