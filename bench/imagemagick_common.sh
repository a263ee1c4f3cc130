# What the comparison scripts share, sourced by them: the photo-like pictures, the settings both sides render with,
# and ImageMagick's command for one strip. Needs $im (ImageMagick's convert) set by the caller.

# COUNT different 1920x1080 photo-like pictures in FOLDER, photo00.jpg on: gradients of varying colours turned by
# i x STEP degrees, noise, a soft blur, quality 90.
make_photos() {  # count folder step
  local colors=(orange navy teal maroon gold purple olive crimson) i a b
  for i in $(seq 0 $(($1 - 1))); do
    a=${colors[$((i % 8))]}
    b=${colors[$(((i * 3 + 1) % 8))]}
    "$im" -size 1920x1080 "gradient:$a-$b" -rotate $((i * $3)) -gravity center -extent 1920x1080 \
      -attenuate 0.$((3 + i % 5)) +noise Gaussian -blur 0x0.6 -quality 90 "$2/photo$(printf %02d "$i").jpg"
  done
}

# The settings file brenvale-render uses: a colour shift on every icon, the frames shown.
write_settings() {  # file
  cat >"$1" <<'INI'
[graphics]
icon1_hue=0
icon1_sat=30
icon1_lum=10
icon2_sat=-20
icon2_lum=-10
icon3_sat=50
icon3_lum=30
icon4_hue=50
icon2_lock=0
icon3_lock=0
icon4_lock=0
[frames]
visible=1
INI
}

font="$(fc-match -f '%{file}' 'Liberation Sans')"
# The strip of the 44x44 range at (X, Y) of INPUT: the base icon cropped, the grey variants, the colour shifts,
# the frames, and when PRIMARY and SECONDARY are given those two captions on every icon; the four icons appended
# and written as a PNG. im_strip_args puts the command in the array im_args, for a caller that starts it itself.
im_strip_args() {  # input x y output [primary secondary]
  local label=()
  [ $# -lt 6 ] || label=(-stroke none -font "$font" -pointsize 10 -fill black -annotate +10+37 "$5" -annotate +4+15 "$6")
  im_args=("$im" "$1" -crop "44x44+$2+$3" +repage -write mpr:base +delete
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,130,110
       -fill none -stroke black -draw 'rectangle 0,0 43,43' "${label[@]}" \)
    \( mpr:base -modulate 100,80,90 -fill none -stroke black -draw 'rectangle 0,0 43,43' "${label[@]}" \)
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,150,130
       -fill none -stroke orange -draw 'rectangle 0,0 43,43' "${label[@]}" \)
    \( mpr:base -modulate 100,100,150 -fill none -stroke orange -draw 'rectangle 0,0 43,43' "${label[@]}" \)
    +append -type TrueColor "PNG24:$4")
}
im_strip() {  # input x y output [primary secondary]
  im_strip_args "$@"
  "${im_args[@]}"
}

# The strip at scale K of the 44x44 range at (X, Y) of INPUT, as im_strip makes it at 1x, with the transparency
# kept: the base icon cropped and enlarged K times by pixel replication, the frames K pixels wide, the captions at
# K times their size and place, the four icons appended and written as an 8-bit RGBA PNG.
im_strip_scaled() {  # input x y output k [primary secondary]
  local k="$5" side=$((44 * $5)) label=()
  [ $# -lt 7 ] || label=(-stroke none -font "$font" -pointsize $((10 * k)) -fill black
                         -annotate "+$((10 * k))+$((37 * k))" "$6" -annotate "+$((4 * k))+$((15 * k))" "$7")
  local box="rectangle $((k / 2)),$((k / 2)) $((side - 1 - k / 2)),$((side - 1 - k / 2))"
  "$im" "$1" -crop "44x44+$2+$3" +repage -scale "$((100 * k))%" -write mpr:base +delete \
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,130,110 \
       -fill none -stroke black -strokewidth "$k" -draw "$box" "${label[@]}" \) \
    \( mpr:base -modulate 100,80,90 -fill none -stroke black -strokewidth "$k" -draw "$box" "${label[@]}" \) \
    \( mpr:base -colorspace Gray -colorspace sRGB -modulate 100,150,130 \
       -fill none -stroke orange -strokewidth "$k" -draw "$box" "${label[@]}" \) \
    \( mpr:base -modulate 100,100,150 -fill none -stroke orange -strokewidth "$k" -draw "$box" "${label[@]}" \) \
    +append -alpha on "PNG32:$4"
}
