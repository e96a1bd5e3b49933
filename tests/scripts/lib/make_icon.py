"""Writes an icon of COUNT 24-bit pages of SIDE x SIDE pixels, each page a
different gradient, with its AND mask all shown: make_icon.py OUT COUNT SIDE."""
import struct
import sys

out, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row = (side * 3 + 3) // 4 * 4
mask_row = (side + 31) // 32 * 4
images = []
for k in range(count):
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 24, 0,
                         row * side + mask_row * side, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(side):
        line = bytearray()
        for x in range(side):
            line += bytes(((x + k) & 255, (y * 3 + k) & 255, (x ^ y ^ k) & 255))
        pixels += line + bytes(row - len(line))
    images.append(header + bytes(pixels) + bytes(mask_row * side))
offset = 6 + 16 * count
directory = struct.pack("<HHH", 0, 1, count)
for image in images:
    directory += struct.pack("<BBBBHHII", side & 255, side & 255, 0, 0, 1, 24, len(image), offset)
    offset += len(image)
with open(out, "wb") as f:
    f.write(directory + b"".join(images))
