#!/usr/bin/env python3
"""Prints the built-in palette data resources (16-colour tables 31-39, 131,
132 and run-coded 256-colour tables 41-48, 141, 142) in the form of
resources/data.txt. The colours are our own choice; every 256-colour table
runs from white at 0 to black at 255."""

def cube(levels):
    out = []
    for r in levels:
        for g in levels:
            for b in levels:
                out.append((r, g, b))
    return out

def fill(colours):
    colours = colours[:254]
    ramp = [(v, v, v) for v in range(238, 0, -17)]
    colours = [c for c in colours if c not in ((255, 255, 255), (0, 0, 0))]
    body = (colours + ramp * 20)[:254]
    return [(255, 255, 255)] + body + [(0, 0, 0)]

def palettes256():
    six = [255, 204, 153, 102, 51, 0]
    p = {}
    p[1] = fill(cube(six) + [(v, 0, 0) for v in range(238, 0, -17)] + [(0, v, 0) for v in range(238, 0, -17)])
    p[2] = fill([((i * 7) % 256, (i * 13 + 85) % 256, (i * 29 + 170) % 256) for i in range(254)])
    p[3] = None  # grey ramp: two records
    p[4] = fill([(255 - (i % 6) * 20, 230 - (i % 5) * 22, 240 - (i % 7) * 15) for i in range(254)])
    p[5] = fill(cube([255, 170, 85, 0]) * 4)
    p[6] = fill(cube([235, 180, 125, 70, 16]))
    p[7] = fill([(min(255, 60 + i), min(255, 50 + i), min(255, 40 + i)) for i in range(254)])
    p[8] = fill(cube(six))
    p[101] = fill(cube(six) + [(v, v, v) for v in range(238, 0, -17)])
    p[102] = fill([(128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
                   (192, 192, 192)] + cube(six))
    return p

def runcoded(table):
    if table is None:
        recs = [(255, 0, 255, 255), (0, 255, 0, 0)]
    else:
        # Entry i takes the colour of the record with index i.
        recs = [(r, i, b, g) for i, (r, g, b) in enumerate(table)]
    return bytes(v for rec in recs for v in rec)

def palettes16():
    base = [(255, 255, 255), (252, 243, 5), (255, 100, 2), (221, 8, 6), (242, 8, 132), (70, 0, 165),
            (0, 0, 212), (2, 171, 234), (31, 183, 20), (0, 100, 17), (86, 44, 5), (144, 113, 58),
            (192, 192, 192), (128, 128, 128), (64, 64, 64), (0, 0, 0)]
    out = {}
    for n, k in enumerate([1, 2, 3, 4, 5, 6, 7, 8, 9, 101, 102]):
        if k == 3:
            out[k] = [(255 - 17 * i,) * 3 for i in range(16)]
        else:
            out[k] = [((r + 23 * n) % 256 if 0 < i < 12 else r, g, b) for i, (r, g, b) in enumerate(base)]
    return out

def hexs(b):
    return ' '.join('%02X' % v for v in b)

print('# 31-39, 131, 132: built-in palettes -1 .. -9, -101, -102 at 16 colours, {green, red, blue, 0}.')
for k, t in palettes16().items():
    print('%d\t%s' % (30 + k, hexs(bytes(v for (r, g, b) in t for v in (g, r, b, 0)))))
print('# 41-48, 141, 142: built-in palettes -1 .. -8, -101, -102 at 256 colours, run-coded')
print('# {red, index, blue, green}.')
for k, t in palettes256().items():
    print('%d\t%s' % (40 + k, hexs(runcoded(t))))
