#!/usr/bin/env python3
"""Writes the PDFs of bench/memory.sh: COUNT different files of A4 pages at
300 dpi holding Flate bitmaps, by default 6 pages alternating RGB and gray
(about 100 MB of bitmaps a file), the files a viewer browses one after the
other. Every file and page holds its own picture, so no cache can serve one
from another. --noise makes that share of each row random, which deflate
cannot shrink: the file grows to about that share of its bitmaps.

    make_browsing_files.py DIR COUNT [--pages N] [--kind mixed|gray|rgb]
                           [--noise SHARE] [--name PREFIX]
"""
import argparse
import os
import zlib

WIDTH, HEIGHT = 2480, 3508


def picture(seed, page, components, noise):
    row_bytes = WIDTH * components
    # A band of distinct rows repeated down the page: cheap to make, yet
    # every file's samples differ. A band is longer than deflate's window,
    # so random bytes in it stay incompressible.
    random_bytes = int(row_bytes * noise)
    band = [bytes(((x // 24) * (seed + 3) + y * 7 + page * 41) & 0xFF for x in range(row_bytes - random_bytes))
            + os.urandom(random_bytes) for y in range(16)]
    return zlib.compress(b"".join(band[y % 16] for y in range(HEIGHT)), 1)


def write_pdf(path, seed, pages, kind, noise):
    objects = []  # bodies of objects 1..n

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(b"")
    tree = add(b"")
    kids = []
    for page in range(pages):
        rgb = kind == "rgb" or (kind == "mixed" and page % 2 == 0)
        data = picture(seed, page, 3 if rgb else 1, noise)
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n"
                    % (WIDTH, HEIGHT, b"DeviceRGB" if rgb else b"DeviceGray", len(data)) + data +
                    b"\nendstream")
        content = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
        contents = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] "
                        b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                        % (tree, image, contents)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = (b"<< /Type /Pages /Count %d /Kids [%s] >>"
                         % (len(kids), b" ".join(b"%d 0 R" % k for k in kids)))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("folder")
    parser.add_argument("count", type=int)
    parser.add_argument("--pages", type=int, default=6)
    parser.add_argument("--kind", choices=("mixed", "gray", "rgb"), default="mixed")
    parser.add_argument("--noise", type=float, default=0.0)
    parser.add_argument("--name", default="browse")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    for seed in range(args.count):
        path = os.path.join(args.folder, "%s_%03d.pdf" % (args.name, seed))
        if not os.path.exists(path):
            write_pdf(path + ".part", seed, args.pages, args.kind, args.noise)
            os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
