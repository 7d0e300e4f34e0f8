#!/bin/sh
# The search script the example site shipped before qbfind, kept as the
# baseline of bench/search: it greps every document on every query. It
# lists the documents under C:\DOCS whose text holds every search word as a
# Gopher menu in RESULTS.PDX. Runs in C:\SEARCH.
LC_ALL=C
export LC_ALL
out=RESULTS.PDX
# The results point at the server the start menu's first line points at,
# so a copy moved to another host or port (qbsite retarget) keeps working.
host=$(head -n 1 ../INDEX.GOP | cut -f 3)
port=$(head -n 1 ../INDEX.GOP | cut -f 4 | tr -d '\r')
case "$host:$port" in
  :*|*:|*[!A-Za-z0-9.:-]*) host=127.0.0.1 port=7070 ;;
esac
tmp=RESULTS.NEW
: > "$tmp" || exit 1
found=0
for doc in ../DOCS/*.TXT ../DOCS/*/*.TXT; do
  [ -f "$doc" ] || continue
  case "${doc#../}" in
    *[!A-Z0-9_/.-]*) continue ;;  # only names DOS can see
  esac
  match=1
  for word in "$@"; do
    if ! grep -qiF -- "$word" "$doc"; then
      match=0
      break
    fi
  done
  [ "$match" = 1 ] || continue
  title=$(head -n 1 "$doc" | tr -d '\r\t\032')
  path=$(printf '%s' "${doc#../}" | tr '/' '\\')
  printf '0%s\t0C:\\%s\t%s\t%s\r\n' "${title:-$path}" "$path" "$host" "$port" >> "$tmp"
  found=1
done
if [ "$found" = 0 ]; then
  printf '3No document holds every search word\t\terror.host\t1\r\n' >> "$tmp"
fi
mv -f "$tmp" "$out"
