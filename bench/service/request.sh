#!/bin/sh
# One POST /convert of each workbook named, at most $TABULO_CLIENTS (default 1) at a time, to
# the service at $TABULO_URL; fails unless every answer is 200 with a ZIP, so that a timing of
# it is a timing of work done.
# Usage: TABULO_URL=http://127.0.0.1:3000 bench/service/request.sh WORKBOOK...
set -eu
clients=${TABULO_CLIENTS:-1}
answers=$(mktemp -d)
trap 'rm -rf "$answers"' EXIT
i=0
for workbook in "$@"; do
    i=$((i + 1))
    printf '%s\0%s\0' "$workbook" "$answers/$i.zip"
done | xargs -0 -n 2 -P "$clients" sh -c \
    'code=$(curl -s -o "$2" -w "%{http_code}" -F "file=@$1" "$TABULO_URL/convert"); [ "$code" = 200 ] || { echo "$1: $code" >&2; exit 255; }' sh
for zip in "$answers"/*.zip; do
    head -c 4 "$zip" | grep -q PK || { echo "$zip is no ZIP" >&2; exit 1; }
done
