"""Pictures read pixel by pixel: :class:`Image` (RGB rows), binary PPM parsing (what
ImageMagick's ``import`` and ``convert`` write), a PNG written for looking at failures, and
the colour comparisons the tests make.
"""

import struct
import zlib

from .waiting import HarnessError

class Image:
    """An RGB image: ``width``, ``height``, ``data`` (bytes, 3 per pixel, rows top-down)."""

    __slots__ = ("width", "height", "data")

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise ValueError("Image: %d bytes for %dx%d RGB" % (len(data), width, height))
        self.width, self.height, self.data = width, height, bytes(data)

    def __repr__(self):
        return "<Image %dx%d>" % (self.width, self.height)

    def pixel(self, x, y):
        """(r, g, b) at (x, y); IndexError outside the image."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d image" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def crop(self, x0, y0, x1, y1):
        """The half-open rectangle [x0, x1) x [y0, y1) as a new Image."""
        _check_rect(self, x0, y0, x1, y1)
        rows = [self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
                for y in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def save_png(self, path):
        """Write the image as an 8-bit RGB PNG (for looking at failures)."""
        stride = self.width * 3
        raw = b"".join(b"\x00" + self.data[y * stride:(y + 1) * stride]
                       for y in range(self.height))

        def chunk(kind, body):
            crc = zlib.crc32(kind + body) & 0xFFFFFFFF
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 6))
               + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)
        return path


def parse_ppm(blob):
    """Parse a binary PPM (P6, maxval 255) into an Image."""
    if not blob.startswith(b"P6"):
        raise HarnessError("screenshot: expected a P6 PPM, got %r" % blob[:16])
    fields, pos = [], 2
    while len(fields) < 3:
        while pos < len(blob) and blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":  # comment to end of line
            pos = blob.index(b"\n", pos) + 1
            continue
        start = pos
        while pos < len(blob) and not blob[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(blob[start:pos]))
    pos += 1  # the single whitespace byte before the raster
    width, height, maxval = fields
    if maxval != 255:
        raise HarnessError("screenshot: expected maxval 255, got %d" % maxval)
    data = blob[pos:pos + width * height * 3]
    if len(data) != width * height * 3:
        raise HarnessError("screenshot: PPM raster truncated (%d of %d bytes)"
                           % (len(data), width * height * 3))
    return Image(width, height, data)


def _check_rect(img, x0, y0, x1, y1):
    if not (0 <= x0 < x1 <= img.width and 0 <= y0 < y1 <= img.height):
        raise IndexError("rectangle [%d,%d)x[%d,%d) empty or outside %dx%d image"
                         % (x0, x1, y0, y1, img.width, img.height))


def region_mean(img, x0, y0, x1, y1):
    """Mean (r, g, b) as floats over the half-open rectangle [x0, x1) x [y0, y1)."""
    _check_rect(img, x0, y0, x1, y1)
    r = g = b = 0
    stride = img.width * 3
    for y in range(y0, y1):
        row = img.data[y * stride + x0 * 3:y * stride + x1 * 3]
        r += sum(row[0::3])
        g += sum(row[1::3])
        b += sum(row[2::3])
    n = (x1 - x0) * (y1 - y0)
    return r / n, g / n, b / n


def colour_close(a, b, tolerance=8):
    """True if every channel of colours ``a`` and ``b`` differs by <= tolerance."""
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))
