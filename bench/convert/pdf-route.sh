#!/bin/sh
# What a user without Tabulo runs to get pictures of workbooks: LibreOffice prints each
# workbook to PDF, then poppler rasterises every page at screen resolution.
#   pdf-route.sh OUTDIR WORKBOOK...
# One office start per workbook, as a user's loop does. The office gets a private profile in
# a temporary folder, removed at the end; set PDF_ROUTE_PROFILE to a folder to keep one
# between calls instead (a profile's first start costs seconds, which Tabulo pays once per
# user). Fails, naming the workbook, as soon as one gives no PDF or fewer PNGs than pages.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 OUTDIR WORKBOOK..." >&2; exit 2; }
outdir=$1
shift
mkdir -p "$outdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile=${PDF_ROUTE_PROFILE:-$work/profile}
mkdir -p "$profile"
profile=$(cd "$profile" && pwd)
for workbook in "$@"; do
  name=$(basename "$workbook")
  stem=${name%.*}
  pdfdir=$work/pdf
  rm -rf "$pdfdir"
  mkdir -p "$pdfdir"
  # The office's own temporary files go to the work folder, not the user's TMPDIR.
  if ! TMPDIR=$work soffice "-env:UserInstallation=file://$profile" --headless --norestore \
      --convert-to pdf --outdir "$pdfdir" "$workbook" >"$work/soffice.log" 2>&1; then
    echo "$workbook: soffice failed: $(cat "$work/soffice.log")" >&2
    exit 1
  fi
  pdf=$pdfdir/$stem.pdf
  if [ ! -s "$pdf" ]; then
    echo "$workbook: soffice wrote no PDF: $(cat "$work/soffice.log")" >&2
    exit 1
  fi
  pages=$(pdfinfo "$pdf" | sed -n 's/^Pages:[[:space:]]*//p')
  # Pages are counted in a folder of their own, so that files of an earlier workbook with
  # the same stem cannot make up for missing ones.
  pngdir=$work/png
  rm -rf "$pngdir"
  mkdir -p "$pngdir"
  pdftoppm -r 96 -png "$pdf" "$pngdir/$stem"
  written=$(find "$pngdir" -type f -name '*.png' -size +0 | wc -l)
  if [ -z "$pages" ] || [ "$pages" -lt 1 ] || [ "$written" -ne "$pages" ]; then
    echo "$workbook: $written PNG for ${pages:-no} pages" >&2
    exit 1
  fi
  mv "$pngdir"/*.png "$outdir"/
done
