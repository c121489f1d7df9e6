#!/usr/bin/env bash
# Draws the key manager's images with ImageMagick: the tray and window logo,
# the key-node icons (online, busy), the certificate icons (plain, SM2) and the
# banner of the main window. The results are committed; run this again only to
# change them. Usage: manager/Res/draw_images.sh (from the source tree's root).
set -euo pipefail
cd "$(dirname "$0")/../.."
im=/usr/bin/convert
res=manager/Res

# Logo: a blue rounded tile with a white key (head ring, shaft, two bits).
logo() {
  local size=$1 out=$2
  $im -size 64x64 xc:none \
    -fill '#1f5fa8' -draw 'roundrectangle 2,2 61,61 12,12' \
    -fill none -stroke white -strokewidth 6 -draw 'circle 22,32 22,20' \
    -stroke none -fill white -draw 'rectangle 33,29 56,35' \
    -draw 'rectangle 46,35 50,44' -draw 'rectangle 52,35 56,41' \
    -resize "${size}x${size}" "$out"
}
logo 64 /tmp/zv-logo-64.png
logo 32 /tmp/zv-logo-32.png
logo 16 /tmp/zv-logo-16.png
$im /tmp/zv-logo-16.png /tmp/zv-logo-32.png /tmp/zv-logo-64.png brand/default/logo.ico
rm -f /tmp/zv-logo-16.png /tmp/zv-logo-32.png /tmp/zv-logo-64.png

# Key node: a USB key body with a status lamp, green at rest, orange when busy.
keynode() {
  local lamp=$1 out=$2
  $im -size 32x32 xc:none \
    -fill '#4a4a4a' -draw 'roundrectangle 3,9 22,23 3,3' \
    -fill '#b8b8b8' -draw 'rectangle 22,12 29,20' \
    -fill '#4a4a4a' -draw 'rectangle 24,14 25,15' -draw 'rectangle 24,17 25,18' \
    -fill "$lamp" -draw 'circle 10,16 10,12' \
    -resize 16x16 "PNG32:$out"
}
keynode '#2fb344' $res/OnLine.png
keynode '#f08c00' $res/OnLineBusy.png

# Certificate: a sheet with lines and a seal; the SM2 one has a red seal and band.
cert() {
  local seal=$1 band=$2 out=$3
  $im -size 32x32 xc:none \
    -fill white -stroke '#5a5a5a' -strokewidth 1.5 -draw 'roundrectangle 4,3 27,28 2,2' \
    -stroke '#8a8a8a' -strokewidth 1.5 -draw 'line 8,9 23,9' -draw 'line 8,13 23,13' \
    -draw 'line 8,17 16,17' \
    -stroke none -fill "$band" -draw 'rectangle 5,24 26,27' \
    -fill "$seal" -draw 'circle 21,20 21,16' \
    -resize 16x16 "PNG32:$out"
}
cert '#1f5fa8' '#d8e4f2' $res/cert.png
cert '#c92a2a' '#f5d0d0' $res/SM2Cert.png

# Banner above the key tree: 354 x 82, a blue gradient with the logo.
$im -size 354x82 gradient:'#1f5fa8-#6fa3dc' \
  \( brand/default/logo.ico[2] -resize 56x56 \) -geometry +16+13 -composite \
  -fill white -font DejaVu-Sans-Bold -pointsize 22 -annotate +86+48 'UKey Manager' \
  -quality 90 install/Resources/dialog.jpg
