# check_icon_file ICON PAGE...: icotool's listing of ICON and every page as
# icotool, ImageMagick, Pillow and gdk-pixbuf read it agree with the pages as
# bmpf extracts them (WORK/pN.png); each PAGE is SOURCE:KIND as
# lib/check_icon.py takes it. Needs common.bash, require_imagemagick and
# icotool.
check_icon_file() {
  local file="$1" listing k=1
  shift
  rm -rf "$work/pages" "$work"/p[0-9]*.png && mkdir "$work/pages"
  bmpf_ok extract "$file" --out-dir "$work/pages" >/dev/null
  for png in $(ls "$work/pages" | sort -t- -k2 -n); do
    cp "$work/pages/$png" "$work/p$k.png"
    k=$((k + 1))
  done
  listing="$(icotool -l "$file" 2>&1)" || { fail "$file: icotool -l fails: $listing"; return; }
  "$PEER_PYTHON" "$root/tests/scripts/lib/check_icon.py" "$file" "$work" "$magick" <<<"$listing" "$@" ||
    fail "$(basename "$file"): the peers read other pages"
}
