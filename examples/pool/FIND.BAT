#!/bin/sh
# FIND for a pool of servers: lists the documents under C:\DOCS whose text
# holds every search word (capitals and small letters alike) as a Gopher
# menu in RESULTS.PDX, with DOS line ends. It runs in its server's own
# search folder (drive S), reads the tree through the drive C folder that
# the server hands it in QB_DRIVE_C, and writes nothing there. The words
# are data only: each one reaches grep as a fixed string after "--".
LC_ALL=C
export LC_ALL
tree=${QB_DRIVE_C:?drive C is not mapped}
out=RESULTS.PDX
# The results point at the server the start menu's first line points at
# (HAProxy's port, for a pool), so a retargeted tree keeps working.
host=$(head -n 1 "$tree/INDEX.GOP" | cut -f 3)
port=$(head -n 1 "$tree/INDEX.GOP" | cut -f 4 | tr -d '\r')
case "$host:$port" in
  :*|*:|*[!A-Za-z0-9.:-]*) host=127.0.0.1 port=7070 ;;
esac
tmp=RESULTS.NEW
: > "$tmp" || exit 1
found=0
for doc in "$tree"/DOCS/*.TXT "$tree"/DOCS/*/*.TXT; do
  [ -f "$doc" ] || continue
  rel=${doc#"$tree"/}
  case "$rel" in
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
  path=$(printf '%s' "$rel" | tr '/' '\\')
  printf '0%s\t0C:\\%s\t%s\t%s\r\n' "${title:-$path}" "$path" "$host" "$port" >> "$tmp"
  found=1
done
if [ "$found" = 0 ]; then
  printf '3No document holds every search word\t\terror.host\t1\r\n' >> "$tmp"
fi
mv -f "$tmp" "$out"
