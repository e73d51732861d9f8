#!/usr/bin/env bash
# A first run as a new user meets it: a Wine prefix made from nothing, a session in it started
# without an X display and still alive, then the plugin's view drawn on a virtual X server, twice
# (the second time the first X server has ended and the session lives on).
#   first_run_test.sh WINE_RUN HOST_EXE PLUGIN MODEL WORK_DIR
set -euo pipefail
run=$1
hostexe=$2
plugin=$3
model=$4
work=$5
prefix=$work/wineprefix

cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
unset DISPLAY

# Making the prefix starts a session without a display; a program run in it keeps it alive.
bash "$run" "$prefix" --init
bash "$run" "$prefix" "$hostexe" --help >/dev/null 2>&1 || true

# Fails unless the image has pixels of more than one colour beyond a few stray ones.
check_png() {
  python3 - "$1" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, idat, width, height = 8, b'', 0, 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and colour == 2, 'expected 8-bit RGB'
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 3] if i >= 3 else 0
        b, c = prev[i], prev[i - 3] if i >= 3 else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    prev = line
background = rows[0][:3]
drawn = sum(1 for row in rows for x in range(0, stride, 3) if row[x:x + 3] != background)
print(f'{sys.argv[1]}: {width} x {height}, {drawn} pixels other than the background')
sys.exit(0 if drawn > width * height // 100 else 1)
EOF
}

for attempt in 1 2; do
  png=$work/view-$attempt.png
  bash "$run" "$prefix" --display "$hostexe" --png "$png" "$plugin" "$model"
  check_png "$png"
done
