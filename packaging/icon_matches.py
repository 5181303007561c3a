"""Whether a window's _NET_WM_ICON (as `xprop -notype -f _NET_WM_ICON 32c` prints it) holds the
same pixels as a PNG icon: the window and the menu must show one picture. Python's own zlib reads
the PNG, so the check needs no imaging library.

usage: icon_matches.py XPROP-OUTPUT ICON.png
"""

import re
import struct
import sys
import zlib


def png_rgba(path):
    """The pixels of a non-interlaced 8-bit RGBA PNG (what rsvg-convert writes), row by row."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"{path} is not 8-bit RGBA without interlacing")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytes(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def main(xprop_output, png_path):
    numbers = [int(n) for n in re.findall(r"\d+", open(xprop_output).read().split("_NET_WM_ICON", 1)[1])]
    if len(numbers) < 2:
        print("the window has no _NET_WM_ICON")
        return 1
    width, height, pixels = png_rgba(png_path)
    if numbers[:2] != [width, height]:
        print(f"the window's icon is {numbers[0]}x{numbers[1]}, the PNG {width}x{height}")
        return 1
    # _NET_WM_ICON holds one ARGB number per pixel.
    expected = [a << 24 | r << 16 | g << 8 | b for r, g, b, a in struct.iter_unpack("4B", pixels)]
    differing = sum(1 for got, want in zip(numbers[2:], expected) if got != want)
    if len(numbers) - 2 < len(expected) or differing:
        print(f"{differing} of {len(expected)} pixels differ from {png_path}")
        return 1
    if len(set(expected)) < 2:
        print("the icon is blank")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
