#!/usr/bin/env bash
# Regenerates the station's sounds and pictures under img/ and icons/.
# The outputs are committed, so building the station needs none of the tools
# used here; run this only when an asset has to change, then commit the result.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
img="$here/img"
icons="$here/icons"

# UTF-8 for the Vietnamese prompt texts, and a '.' decimal point for awk/printf.
export LC_ALL=C.UTF-8

missing=0
need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "make-assets.sh: '$1' not found - install the Debian package '$2' (apt-get install $2)" >&2
        missing=1
    fi
}
need espeak-ng espeak-ng
need lame lame
need sox sox
need soxi sox
need awk mawk
need convert imagemagick
# Some machines carry a stand-in named convert; the drawing needs the real one.
if [ "$missing" -eq 0 ] && ! convert -version 2>/dev/null | grep -q ImageMagick; then
    echo "make-assets.sh: 'convert' is not ImageMagick - install the Debian package 'imagemagick'" >&2
    missing=1
fi
[ "$missing" -eq 0 ] || exit 1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$img" "$icons"

# ---------------------------------------------------------------- sounds ----

# speak OUT.wav VOICE SPEED RATE SECONDS TEXT
# Speaks TEXT, cuts espeak's own leading/trailing silence and lays the speech
# into a fixed length (50 ms lead-in, the rest trailing silence), so every
# prompt keeps its length whatever the espeak-ng version does.  The WAV is
# made 40 ms shorter than SECONDS because lame's encoder delay and last-frame
# padding add 40-90 ms that players count in the MP3's duration.
speak() {
    local out=$1 voice=$2 speed=$3 rate=$4 secs=$5 text=$6
    local raw="$work/raw.wav" cut="$work/cut.wav" len tempo tail
    espeak-ng -b 1 -v "$voice" -s "$speed" -w "$raw" "$text"
    sox -R "$raw" -b 16 "$cut" gain -3 rate -v "$rate" \
        silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse gain -n -1
    secs="$(awk -v s="$secs" 'BEGIN { printf "%.3f", s - 0.04 }')"
    len="$(soxi -D "$cut")"
    # Leave at least 100 ms of room; squeeze (pitch kept) only if espeak ran long.
    tempo="$(awk -v l="$len" -v s="$secs" 'BEGIN { f = s - 0.15; printf "%.4f", (l > f) ? l / f : 1 }')"
    if [ "$tempo" != "1.0000" ]; then
        sox -R "$cut" "$raw" tempo -s "$tempo"
        mv "$raw" "$cut"
        len="$(soxi -D "$cut")"
    fi
    tail="$(awk -v l="$len" -v s="$secs" 'BEGIN { printf "%.4f", s - 0.05 - l + 0.01 }')"
    sox -R "$cut" "$out" pad 0.05 "$tail" trim 0 "$secs"
}

# Short prompts are played often over a small speaker: MPEG-2 (16/24 kHz) mono
# keeps them tiny.  lame's --id3v2-only writes an ID3v2.3 tag and no ID3v1.
mp3_vbr16() { # IN.wav OUT.mp3 TITLE
    lame --quiet --noreplaygain -q 2 -m m -V 5 --resample 16 --id3v2-only --tt "$3" --ta "camera-check" "$1" "$2"
    drop_lame_tag "$2"
}

# lame's first frame of a VBR file is a "Xing" frame (frame count and seek table,
# which give players the length) followed by its LAME tag, which tells decoders to
# trim the encoder delay and the decoder delay, 576 + 529 samples, from the start.
# An MPEG-2 frame holds only 576 samples, so the first audio frame is trimmed away
# whole, and GStreamer's mpg123 decoder then asks for an empty output buffer:
# "gst_audio_decoder_allocate_output_buffer: assertion 'size > 0' failed" on every
# play.  The 16 kHz prompts therefore keep the Xing frame but not the LAME tag (its
# 36 bytes are zeroed): nothing is trimmed, and the prompt starts 69 ms later.
drop_lame_tag() { # FILE.mp3 (ID3v2 tag, then an MPEG-2 mono Xing frame)
    local f=$1 b6 b7 b8 b9 frame
    read -r b6 b7 b8 b9 < <(od -An -tu1 -j6 -N4 "$f")
    frame=$(( 10 + (b6 << 21 | b7 << 14 | b8 << 7 | b9) ))  # the tag's size is syncsafe
    # 4 header bytes and 9 of side information; then "Xing", its flags, the frame and byte
    # counts, the 100-byte seek table and the quality: 120 bytes, then the LAME tag.
    if [ "$(dd if="$f" bs=1 skip=$((frame + 13)) count=4 2>/dev/null)" != Xing ] ||
       [ "$(dd if="$f" bs=1 skip=$((frame + 133)) count=4 2>/dev/null)" != LAME ]; then
        echo "make-assets.sh: $f does not start with lame's Xing frame and LAME tag" >&2
        exit 1
    fi
    dd if=/dev/zero of="$f" bs=1 seek=$((frame + 133)) count=36 conv=notrunc 2>/dev/null
}
mp3_cbr24() { # IN.wav OUT.mp3   (untagged)
    lame --quiet --noreplaygain -q 2 -m m -b 32 --cbr --resample 24 "$1" "$2"
}

speak "$work/greet1.wav" vi 195 16000 2.6 "Xin chào, hệ thống kiểm tra camera đã sẵn sàng"
mp3_vbr16 "$work/greet1.wav" "$img/chaomungcmr1.mp3" "Chao mung"

# The earlier, shorter take of the greeting, kept as a fallback prompt.
speak "$work/greet0.wav" vi 165 16000 2.3 "Xin chào, hệ thống đã sẵn sàng"
mp3_vbr16 "$work/greet0.wav" "$img/chaomungcmr.mp3" "Chao mung (cu)"

speak "$work/ok.wav" en 150 24000 0.8 "OK"
mp3_cbr24 "$work/ok.wav" "$img/ok.mp3"

speak "$work/ng.wav" vi 120 16000 1.0 "Lỗi"
mp3_vbr16 "$work/ng.wav" "$img/ng.mp3" "Loi"

speak "$work/ng2.wav" vi 120 24000 1.0 "Không đạt"
mp3_cbr24 "$work/ng2.wav" "$img/ng2.mp3"

# Alarm: a "wail" siren, 14 cycles of 1.6 s (0.8 s up, 0.8 s
# down between 600 and 1400 Hz) = 22.4 s.  The sweep is integrated sample by
# sample so the phase stays continuous and the turn-arounds do not click; a
# few harmonics make it cut through workshop noise better than a pure sine.
awk 'BEGIN {
    sr = 44100; n = int(22.4 * sr); cyc = 1.6; lo = 600; hi = 1400
    pi2 = 6.283185307179586; ph = 0
    print "; Sample Rate " sr; print "; Channels 1"
    for (i = 0; i < n; i++) {
        t = i / sr; u = (t % cyc) / cyc
        tri = (u < 0.5) ? 2 * u : 2 - 2 * u
        f = lo + (hi - lo) * tri
        ph += pi2 * f / sr
        if (ph > pi2) ph -= pi2
        v = 0.62 * sin(ph) + 0.22 * sin(2 * ph) + 0.10 * sin(3 * ph)
        printf "%.6f %.5f\n", t, v
    }
}' >"$work/siren.dat"
sox -R "$work/siren.dat" -b 16 "$work/wail.wav"
sox -R "$work/wail.wav" "$work/siren.wav" remix 1 1 fade t 0.02 -0 0.25 gain -n -1.5
lame --quiet --noreplaygain -q 2 -m j -b 128 --cbr --id3v2-only --tt "Canh bao" --ta "camera-check" \
    "$work/siren.wav" "$img/canh_bao.mp3"

# -------------------------------------------------------------- pictures ----
# Everything is drawn as ImageMagick MVG generated by awk, so the pictures
# are plain data in this file rather than hand-edited binaries.

cat >"$work/lib.awk" <<'AWK'
# Drawing helpers shared by the pictures; they print MVG primitives.
function hexv(h,   i, v, c) {
    v = 0; h = tolower(h)
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)) - 1; v = v * 16 + c }
    return v
}
function mix(a, b, t,   r, g, bl) {
    r  = hexv(substr(a, 2, 2)) * (1 - t) + hexv(substr(b, 2, 2)) * t
    g  = hexv(substr(a, 4, 2)) * (1 - t) + hexv(substr(b, 4, 2)) * t
    bl = hexv(substr(a, 6, 2)) * (1 - t) + hexv(substr(b, 6, 2)) * t
    return sprintf("#%02x%02x%02x", int(r + 0.5), int(g + 0.5), int(bl + 0.5))
}
# Three-stop ramp "dark mid light" -> colour at t in [0,1].
function ramp(pal, t,   p) {
    split(pal, p, " ")
    if (t < 0) t = 0; if (t > 1) t = 1
    return (t < 0.5) ? mix(p[1], p[2], t * 2) : mix(p[2], p[3], t * 2 - 1)
}
function pt(x, y) { return sprintf(" %.2f,%.2f", x, y) }
# Outline of the convex hull of two circles: a tapered, round-ended link.
function hull(x1, y1, r1, x2, y2, r2,   d, th, a, i, n, s, ang) {
    d = sqrt((x2 - x1) ^ 2 + (y2 - y1) ^ 2)
    if (d < 0.5 || d <= (r1 > r2 ? r1 - r2 : r2 - r1)) {
        if (r2 > r1) { x1 = x2; y1 = y2; r1 = r2 }
        return sprintf("circle %.2f,%.2f %.2f,%.2f", x1, y1, x1 + r1, y1)
    }
    th = atan2(y2 - y1, x2 - x1); a = atan2(sqrt(d * d - (r1 - r2) ^ 2), r1 - r2)
    n = 28; s = "polygon"
    for (i = 0; i <= n; i++) { ang = th - a + 2 * a * i / n; s = s pt(x2 + r2 * cos(ang), y2 + r2 * sin(ang)) }
    for (i = 0; i <= n; i++) { ang = th + a + (2 * 3.14159265 - 2 * a) * i / n; s = s pt(x1 + r1 * cos(ang), y1 + r1 * sin(ang)) }
    return s
}
# A shaded solid: an outline, then shrinking copies slid toward the light
# (upper left), dark to light, which reads as a rounded casting.
function solid(x1, y1, r1, x2, y2, r2, pal, edge,   k, K, t, s, o, rm, p) {
    K = 16; rm = (r1 > r2) ? r1 : r2
    split(pal, p, " ")
    print "stroke none"
    printf "fill '%s'\n%s\n", edge, hull(x1, y1, r1 + 2.5, x2, y2, r2 + 2.5)
    for (k = 0; k <= K; k++) {
        t = k / K; s = 1 - 0.78 * t; o = (1 - s) * rm * 0.42
        printf "fill '%s'\n%s\n", ramp(pal, 0.1 + 0.9 * t ^ 0.7), hull(x1 - 0.55 * o, y1 - 0.83 * o, r1 * s, x2 - 0.55 * o, y2 - 0.83 * o, r2 * s)
    }
}
function disc(x, y, r, fill) { printf "fill '%s'\ncircle %.2f,%.2f %.2f,%.2f\n", fill, x, y, x + r, y }
function ring(x, y, r, col, w) { printf "fill none\nstroke '%s'\nstroke-width %.2f\ncircle %.2f,%.2f %.2f,%.2f\nstroke none\n", col, w, x, y, x + r, y }
AWK

cat >"$work/robot.awk" <<'AWK'
# Help-page picture: a six-axis arm placing a camera module on the line.
function joint(x, y, r) {           # a motor/axis housing seen end-on
    solid(x, y, r, x, y, r, GREY, EDGE)
    ring(x, y, r * 0.72, "#59616a", 2.2)
    solid(x, y, r * 0.42, x, y, r * 0.42, "#2b3036 #5d666f #aab3bb", "#1e2226")
    disc(x - r * 0.1, y - r * 0.12, r * 0.1, "#d9dee3")
}
# Upright cylinder, shaded in vertical strips for a turned look.
function cyl(cx, yt, yb, rx, ry, pal, top,   i, N, x0, x1, p0, p1, pm, e0, e1, I) {
    N = 60
    printf "fill '%s'\nellipse %.2f,%.2f %.2f,%.2f 0,360\n", EDGE, cx, yb, rx + 2, ry + 2
    printf "fill '%s'\nrectangle %.2f,%.2f %.2f,%.2f\n", EDGE, cx - rx - 2, yt, cx + rx + 2, yb
    for (i = 0; i < N; i++) {
        x0 = cx - rx + 2 * rx * i / N; x1 = cx - rx + 2 * rx * (i + 1) / N
        p0 = (x0 - cx) / rx; p1 = (x1 - cx) / rx; pm = (p0 + p1) / 2
        e0 = ry * sqrt(1 - p0 * p0); e1 = ry * sqrt(1 - p1 * p1)
        I = 0.25 + 0.75 * (-0.55 * pm + 0.85 * sqrt(1 - pm * pm)); if (I < 0) I = 0
        printf "fill '%s'\nstroke '%s'\nstroke-width 0.8\npolygon%s%s%s%s\nstroke none\n", ramp(pal, I), ramp(pal, I), \
            pt(x0, yt), pt(x1, yt), pt(x1, yb + e1), pt(x0, yb + e0)
    }
    printf "fill '%s'\nstroke '%s'\nstroke-width 2\nellipse %.2f,%.2f %.2f,%.2f 0,360\nstroke none\n", top, EDGE, cx, yt, rx, ry
}
function box(x0, y0, x1, y1, pal,   i, N, t) {  # flat-faced block, lit from the top
    printf "fill '%s'\nrectangle %.2f,%.2f %.2f,%.2f\n", EDGE, x0 - 2, y0 - 2, x1 + 2, y1 + 2
    N = 12
    for (i = 0; i < N; i++) {
        t = 1 - i / N
        printf "fill '%s'\nrectangle %.2f,%.2f %.2f,%.2f\n", ramp(pal, 0.25 + 0.7 * t), x0, y0 + (y1 - y0) * i / N, x1, y0 + (y1 - y0) * (i + 1) / N
    }
}
function module(x, y) {              # a camera module: board, housing, lens
    box(x - 15, y - 14, x + 15, y + 14, "#1d2a36 #34495e #6d8aa6")
    disc(x, y, 9.5, "#101418"); ring(x, y, 9.5, "#8a98a6", 1.6)
    disc(x, y, 5.5, "#25313b"); disc(x - 2.2, y - 2.4, 1.9, "#cfe3f5")
}
BEGIN {
    ORANGE = "#8a3d06 #ea7b1c #ffc98a"; GREY = "#3b4248 #8a939b #e2e7eb"; EDGE = "#2a1c10"
    W = 731; H = 694
    print "viewbox 0 0 " W " " H
    print "stroke-linejoin round"
    print "push graphic-context"
    # The scene is laid out on a floor line at y=600; enlarge it about that
    # line so the arm fills the frame.
    print "affine 1.12,0,0,1.12,-43.8,-72"
    # Floor: a slightly darker band with a soft horizon and a few tile seams.
    printf "fill '#b8c3ce'\nrectangle 0,590 %d,%d\n", W, H
    printf "fill '#a9b5c1'\nrectangle 0,588 %d,592\n", W
    print "stroke '#aab6c2'\nstroke-width 1.5"
    for (i = -6; i <= 14; i++) printf "line %.1f,592 %.1f,%d\n", 60 * i, 60 * i + (60 * i - 365) * 0.9, H
    printf "line 0,625 %d,625\nline 0,668 %d,668\nstroke none\n", W, W
    # Soft floor shadows under the robot and the conveyor.
    for (k = 0; k < 6; k++) printf "fill 'rgba(27,37,48,0.07)'\nellipse 288,600 %d,%d 0,360\n", 190 - 9 * k, 30 - 3 * k
    for (k = 0; k < 4; k++) printf "fill 'rgba(27,37,48,0.07)'\npolygon %d,588 %d,588 %d,%d %d,%d\n", 500 - 4 * k, W, W, 597 + 3 * k, 480 - 8 * k, 597 + 3 * k
    # Yellow safety marking in front of the cell.
    printf "fill '#e2b93b'\npolygon 0,640 %d,640 %d,647 0,647\n", W, W

    # Conveyor on the right: legs, frame, belt, modules waiting to be picked.
    for (lx = 520; lx < W; lx += 150) { box(lx, 490, lx + 16, 592, "#2c3238 #5d666f #9aa4ad") }
    box(486, 462, W + 4, 490, "#2c3238 #6b747d #b9c1c8")
    printf "fill '#23272b'\nrectangle 486,452 %d,462\n", W + 4
    for (rx = 500; rx < W; rx += 36) disc(rx, 476, 5, "#3a4148")
    module(672, 436)

    # Cable hose: it runs from the base up the back of the arm, mostly behind it.
    print "fill none\nstroke '#1f2327'\nstroke-width 9\nstroke-linecap round"
    print "path 'M 198,520 C 150,430 205,300 305,175'"
    print "stroke '#474f57'\nstroke-width 3\npath 'M 196,516 C 149,429 204,300 303,176'\nstroke none"

    # Base plate (grey) with bolts, turret (orange) on top of it.
    cyl(285, 552, 586, 140, 22, "#23282d #59616a #b3bcc4", "#9aa3ab")
    for (b = -3; b <= 3; b++) { bx = 285 + 118 * b / 3.4; by = 586 + 22 * sqrt(1 - (b / 3.4) ^ 2) - 12; disc(bx, by, 4.2, "#2a2f34"); disc(bx - 1, by - 1, 1.8, "#c4ccd3") }
    cyl(285, 492, 556, 98, 17, "#5e2a04 #dc6f15 #ffbf7a", "#f59a45")
    # Shoulder yoke rising from the turret.
    solid(286, 498, 72, 290, 440, 64, ORANGE, EDGE)

    # Forearm first (it passes behind the elbow housing), with the axis-3
    # motor sticking out at the back as a counterweight.
    solid(268, 174, 30, 232, 168, 28, GREY, EDGE)
    disc(226, 167, 12, "#2a2f34")
    solid(300, 180, 38, 584, 222, 26, ORANGE, EDGE)
    # Axis-4 roll joint: a grey collar around the forearm.
    solid(458, 202, 31, 478, 205, 30, GREY, EDGE)
    print "stroke '#2d3338'\nstroke-width 1.6\nline 459,172 456,232\nline 479,176 476,235\nstroke none"

    # Upper arm between shoulder and elbow, tapering upwards.
    solid(290, 440, 58, 378, 192, 44, ORANGE, EDGE)
    # A recessed panel on the upper arm for a bit of mechanical detail.
    print "fill 'rgba(94,42,4,0.16)'"
    print hull(318, 380, 16, 360, 262, 12)

    joint(290, 440, 56)   # axis 2, shoulder
    joint(378, 192, 46)   # axis 3, elbow

    # Wrist: axis 5 pitch housing, then the short link down to the flange.
    solid(598, 226, 22, 604, 300, 19, ORANGE, EDGE)
    joint(590, 224, 31)   # axis 5
    # Axis 6 tool flange, seen edge-on.
    box(578, 302, 630, 318, "#30363c #7c858d #d3d9de")
    # Gripper body with its two pneumatic fittings.
    box(566, 318, 642, 350, "#1f2429 #4a525a #9aa3ab")
    disc(574, 328, 3, "#c9b037"); disc(634, 328, 3, "#c9b037")
    print "stroke '#15181b'\nstroke-width 1.5\nline 566,339 642,339\nstroke none"
    # Two fingers closed on a camera module.
    module(604, 408)
    for (f = 0; f < 2; f++) {
        s = (f == 0) ? 1 : -1
        xi = (f == 0) ? 588 : 620; xo = (f == 0) ? 574 : 634
        printf "fill '%s'\npolygon%s%s%s%s%s%s\n", EDGE, pt(xo - 2 * s, 348), pt(xi + 2 * s, 348), pt(xi + 2 * s, 434), pt(xi - 1 * s, 440), pt(xo - 2 * s, 440), pt(xo - 2 * s, 348)
        printf "fill '%s'\npolygon%s%s%s%s%s\n", "#6d767f", pt(xo, 350), pt(xi, 350), pt(xi, 432), pt(xi - 2 * s, 437), pt(xo, 437)
        printf "fill '%s'\nrectangle %.1f,350 %.1f,437\n", "#b8c0c7", (f == 0) ? xo : xi - 5, (f == 0) ? xo + 5 : xi
        printf "fill '%s'\nrectangle %.1f,394 %.1f,424\n", "#22272c", (f == 0) ? xi - 3 : xi, (f == 0) ? xi : xi + 3
    }
    # Status lamp on the turret.
    disc(352, 530, 6, "#1c3b1f"); disc(352, 530, 4.2, "#3fd15a"); disc(350.6, 528.6, 1.5, "#d8ffe0")
    print "pop graphic-context"
}
AWK

cat >"$work/logo.awk" <<'AWK'
# The station's mark on a 400 x 400 canvas (it is scaled down afterwards):
# a red gear - the machine - crossed by a green light beam - the camera check.
function gear(cx, cy, R, r, n,   i, a0, s, tw) {
    s = "polygon"; tw = 3.14159265 / n   # half a pitch: tooth and gap alternate
    for (i = 0; i < n; i++) {
        a0 = 2 * 3.14159265 * i / n
        s = s pt(cx + r * cos(a0 - tw * 0.55), cy + r * sin(a0 - tw * 0.55))
        s = s pt(cx + R * cos(a0 - tw * 0.32), cy + R * sin(a0 - tw * 0.32))
        s = s pt(cx + R * cos(a0 + tw * 0.32), cy + R * sin(a0 + tw * 0.32))
        s = s pt(cx + r * cos(a0 + tw * 0.55), cy + r * sin(a0 + tw * 0.55))
    }
    return s
}
BEGIN {
    cx = 200; cy = 200
    print "viewbox 0 0 400 400\nstroke-linejoin round"
    # Gear: dark rim, red body, lighter upper-left face, hub.
    printf "fill '#7a0e0e'\n%s\n", gear(cx, cy, 190, 150, 8)
    printf "fill '#d42a22'\n%s\n", gear(cx, cy, 180, 140, 8)
    disc(cx, cy, 138, "#d42a22")
    for (k = 0; k <= 10; k++) disc(cx - 3 * k, cy - 4 * k, 132 - 7 * k, mix("#c21f18", "#f2584a", k / 10))
    disc(cx, cy, 62, "#7a0e0e"); disc(cx, cy, 54, "#f3f3f3")
    # Beam: a widening green wedge from the hub out past the lower right
    # corner, glow - beam - core, opaque so it stays clean on any background.
    printf "fill '#8fe3a2'\npolygon 200,200 400,315 400,400 315,400\n"
    printf "fill '#22bf4a'\npolygon 200,200 400,345 400,400 345,400\n"
    printf "fill '#d8ffdf'\npolygon 200,200 400,378 400,400 378,400\n"
    disc(cx, cy, 44, "#0d3d18"); disc(cx, cy, 30, "#27d452"); disc(cx - 8, cy - 9, 8, "#e6ffe9")
}
AWK

cat >"$work/icon.awk" <<'AWK'
# Application icon backdrop, 256 x 256: a blue-violet disc with a grey tile
# in the middle for the mark; everything outside the disc stays transparent.
BEGIN {
    print "viewbox 0 0 256 256"
    disc(128, 128, 126, "#241a6b")
    for (k = 0; k <= 14; k++) disc(128 - 2 * k, 128 - 3 * k, 122 - 5.5 * k, mix("#3d2cb0", "#8a7bf0", k / 14))
    print "fill '#4a4f55'\nroundrectangle 42,42 214,214 17,17"
    print "fill '#b9bec4'\nroundrectangle 46,46 210,210 14,14"
    print "fill '#d3d7db'\nroundrectangle 50,50 206,206 12,12"
}
AWK

mvg() { awk -f "$work/lib.awk" -f "$work/$1.awk"; }
# No time stamps in the PNGs, so an unchanged picture gives an unchanged file.
png_opts=(-strip -define 'png:exclude-chunks=date,time')

# Help page: the station's robot.  Uncompressed 24-bit BMP (BMP3, no alpha).
convert -size 731x694 gradient:'#edf1f5'-'#cdd6df' -draw "$(mvg robot)" \
    -alpha off -type TrueColor BMP3:"$img/QX4.bmp"

# The mark is drawn large and scaled down, which anti-aliases it well.
logo="$(mvg logo)"
convert -size 400x400 xc:white -draw "$logo" -filter Lanczos -resize 50x50 \
    -alpha off -type TrueColor "${png_opts[@]}" PNG24:"$img/LOGO1.png"

# Window/taskbar icons: the mark on a grey tile inside a blue-violet disc.
convert -size 400x400 xc:none -draw "$logo" -filter Lanczos -resize 150x150 "$work/mark.png"
convert -size 256x256 xc:none -draw "$(mvg icon)" "$work/mark.png" -gravity center -composite "$work/icon.png"
for s in 16 32; do
    convert "$work/icon.png" -filter Lanczos -resize "${s}x${s}" "${png_opts[@]}" PNG32:"$icons/camera-check-$s.png"
done

echo "make-assets.sh: assets written to $img and $icons"
