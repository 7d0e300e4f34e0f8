#!/usr/bin/env bash
# tools/serve_example on a port other than 7070: the copy it serves points
# at that port, the log stays out of the source tree, and a second start on
# the same port is refused before it touches the copy the first serves.
#   serve_example_test.sh SERVE_EXAMPLE BIN
set -uo pipefail
serve=$1
bin=$2
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

listening() { awk -v p=":$(printf '%04X' "$1")" '$2 ~ p"$" && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp; }
port=0
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  listening "$candidate" || { port=$candidate; break; }
done
[ "$port" -ne 0 ] || fail "no free port found"

mkdir -p "$work/build"
ln -s "$bin" "$work/build/bin"
RUN_HOST=127.0.0.1 "$serve" "$work/build" "$port" </dev/null >"$work/first.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  listening "$port" && break
  sleep 0.1
done
listening "$port" || fail "the server did not listen: $(cat "$work/first.out")"

site=$work/build/site-$port
grep -q "127.0.0.1	$port" "$site/INDEX.GOP" || fail "the copy does not point at $port"
[ -f "$work/build/log/QBANKLOG.LOG" ] || fail "no log in build/log"
[ ! -e "$site/QBANKLOG.LOG" ] || fail "a log inside the served tree"

touch "$site/MARK"
RUN_HOST=127.0.0.1 "$serve" "$work/build" "$port" </dev/null >"$work/second.out" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "a second server on a taken port went on"
grep -q "port $port is taken" "$work/second.out" || fail "no word of the taken port: $(cat "$work/second.out")"
[ -f "$site/MARK" ] || fail "the copy served by the first was replaced"

"$serve" "$work/build" 7O70 </dev/null >"$work/third.out" 2>&1 && fail "a port that is no number was taken"
grep -q "is not a port number" "$work/third.out" || fail "no word of the mistyped port"
echo "serve_example: a copy per port, the log outside the tree, a taken port refused"
