#!/usr/bin/env bash
# Plants one fault at a time in a small tree and expects check_layers to name
# it; the clean tree, and code that only looks like a fault, must pass.
set -euo pipefail
check=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

plant_clean() {
  rm -rf "$root/tree" && mkdir -p "$root/tree"/{platform,support,tcp,server,tools/qbtool}
  cd "$root/tree"
  printf '#include <sys/stat.h>\nint hostStat(const char* p) { struct stat st; return ::stat(p, &st); }\n' > platform/host.cc
  printf '#pragma once\nint hostStat(const char* p);\n' > platform/host.h
  printf '#pragma once\n#include "platform/host.h"\nstruct Secret {};\n' > platform/host_internal.h
  printf '#include "platform/host_internal.h"\n' >> platform/host.cc
  printf '#include "platform/host.h"\n#include "platform/host_internal.h"\n' > platform/use.cc
  printf '#pragma once\n#include <cstdio>\nstruct S { void truncate(int n); bool open(); };\n' > support/s.h
  cat > support/s.cc <<'CC'
#include "support/s.h"
#include "platform/host.h"
void S::truncate(int n) { static_cast<void>(n); }  // not ::truncate(path)
bool S::open() { return true; }
int use(S& s) {
  s.truncate(1);
  const char* text = "cannot open( this";
  return s.open() ? hostStat(text) : 0;
}
CC
  printf '#pragma once\n#include "support/s.h"\n' > tcp/t.h
  printf '#include "tcp/t.h"\n#include "tcp/t_internal.h"\n' > tcp/t.cc
  printf '#pragma once\n' > tcp/t_internal.h
  printf '#pragma once\n#include "tcp/t.h"\n' > server/a.h
  printf '#include "server/a.h"\n#include "server/b.h"\n' > server/a.cc
  printf '#pragma once\n#include "platform/host.h"\n' > server/b.h
  printf '#include "server/b.h"\n' > server/b.cc
  printf '#include <unistd.h>\n#include <cstdlib>\nint main() { return std::system("true") + ::write(1, "", 0); }\n' > tools/qbtool/main.cc
  cd - > /dev/null
}

# expect NAME WANTED-TEXT-OR-EMPTY: empty means the tree must pass.
expect() {
  local name=$1 wanted=$2 out rc=0
  out=$("$check" "$root/tree" 2>&1) || rc=$?
  if [ -z "$wanted" ]; then
    if [ $rc -ne 0 ]; then echo "FAIL $name: refused a sound tree:"; echo "$out"; failures=$((failures + 1)); fi
  elif [ $rc -eq 0 ] || [[ $out != *"$wanted"* ]]; then
    echo "FAIL $name: wanted a failure naming '$wanted', got rc $rc:"; echo "$out"
    failures=$((failures + 1))
  fi
}

plant_clean
expect "clean tree" ""

plant_clean
printf '#include "server/a.h"\n' >> "$root/tree/server/b.cc"
expect "cycle between two server units" "units include each other in a cycle"
expect "cycle names its units" "  server/b"

plant_clean
mkdir -p "$root/tree/tools/qbtool"
printf '#pragma once\n#include "tools/qbtool/y.h"\n' > "$root/tree/tools/qbtool/x.h"
printf '#pragma once\n#include "tools/qbtool/z.h"\n' > "$root/tree/tools/qbtool/y.h"
printf '#pragma once\n#include "tools/qbtool/x.h"\n' > "$root/tree/tools/qbtool/z.h"
expect "cycle of three in another folder" "  tools/qbtool/z"

plant_clean
printf '#include "server/a.h"\n' >> "$root/tree/support/s.cc"
expect "include up the stack" "support/s.cc:10: includes server/, which lies above support/"

plant_clean
printf '#include <sys/stat.h>\n' >> "$root/tree/server/b.cc"
expect "host header" "host header <sys/stat.h> above platform/"

plant_clean
printf '#include "platform/host_internal.h"\n' >> "$root/tree/server/b.cc"
expect "private header of platform/" "includes platform/host_internal.h, private to platform/"
plant_clean
printf '#include "tcp/t_internal.h"\n' >> "$root/tree/server/b.cc"
expect "private header of tcp/" "private to tcp/"

for call in '::stat(p, &st)' 'std::getenv("HOME")' 'std::system("ls")' 'std::fopen("x", "r")' \
            'fopen("x", "r")' 'mkdir("d", 0700)' 'unlink("x")' 'std::rename("a", "b")' \
            'setenv("A", "b", 1)' 'popen("ls", "r")' 'fork()' 'execvp("sh", argv)' \
            'socket(2, 1, 0)' 'connect(fd, a, n)' 'bind(fd, a, n)' 'openat(3, "x", 0)' \
            '::read(fd, buf, 1)' '::write (fd, buf, 1)' '::close(fd)'; do
  for layer in server tcp support; do
    plant_clean
    printf 'int planted() { return %s; }\n' "$call" >> "$root/tree/$layer/$(ls "$root/tree/$layer" | grep '\.cc$' | head -1)"
    expect "host call $call in $layer/" "host call ${call%%[ (]*}() above platform/"
  done
done
plant_clean
printf 'int planted(const char* p) {\n  if (p) return open(p, 0);\n  return 0;\n}\n' >> "$root/tree/server/b.cc"
expect "host call after return" "server/b.cc:3: host call open() above platform/"

if [ $failures -ne 0 ]; then
  echo "$failures planted case(s) went wrong"
  exit 1
fi
echo "check_layers: every planted fault refused, the sound tree passed"
