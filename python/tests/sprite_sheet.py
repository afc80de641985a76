"""The picture the front ends' tests open in layout 2 (tests/sprite_sheet.hpp,
the same pixels): RGBA, 600 wide, three tiles that layout 2 codes with a
palette, with zero runs and with copies."""
import numpy


def sprite_sheet(height=230):
    y, x = (a.astype(numpy.uint32) for a in numpy.mgrid[0:height, 0:600])
    sheet = numpy.zeros((height, 600, 4), numpy.uint8)
    # Columns 0..199: sprites of three colours every 24 pixels on a transparent ground.
    sx, sy = x % 24, y % 24
    inside = (x < 200) & (sx >= 4) & (sx < 20) & (sy >= 4) & (sy < 20)
    edge = (sx == 4) | (sx == 19) | (sy == 4) | (sy == 19)
    eye = (sy == 9) & ((sx == 8) | (sx == 15))
    sheet[inside] = (230, 180, 40, 255)
    sheet[inside & ~edge & eye] = (250, 250, 250, 255)
    sheet[inside & edge] = (60, 30, 10, 255)
    # Columns 200..399: a gradient cut by transparent bands.
    band = (x >= 200) & (x < 400) & ((y // 16) % 3 != 0)
    gradient = numpy.stack([x * 3 + y, y * 2, x + 2 * y, numpy.full_like(x, 255)], axis=-1)
    sheet[band] = (gradient[band] & 255).astype(numpy.uint8)
    # Columns 400..599: one 8 x 8 glyph of many colours every 16 pixels on a flat ground.
    gx, gy = x % 16, y % 16
    right = x >= 400
    glyph = (((gx * 37 + gy * 91)[..., None] + numpy.arange(3, dtype=numpy.uint32) * 53)
             * numpy.uint32(2654435761)) >> 24
    sheet[right] = (40, 40, 40, 255)
    cell = right & (gx < 8) & (gy < 8)
    sheet[cell, :3] = glyph[cell].astype(numpy.uint8)
    return sheet
