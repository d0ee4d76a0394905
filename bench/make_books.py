#!/usr/bin/python3
"""Writes the scanned-book workloads of the every-picture benchmarks.

    bench/make_books.py [OUT_DIR] [PAGES]     (default: build/workloads, 300)

Files made (existing ones are kept), pages of text-like noise drawn from a
fixed seed, put into PDFs by img2pdf as scanners' software does:
    jp2_book.pdf   A4 at 150 dpi, RGB, JPEG 2000 at about 20:1
    g4_book.pdf    A4 at 300 dpi, bilevel, CCITT Group 4

Needs Debian's python3-pil (with OpenJPEG and libtiff) and img2pdf.
"""

import io
import os
import random
import sys

import img2pdf
from PIL import Image, ImageDraw


def page(width, height, seed, mode):
    rng = random.Random(seed)
    im = Image.new(mode, (width, height), "white")
    draw = ImageDraw.Draw(im)
    line = height // 60
    for y in range(line * 3, height - line * 3, line):
        x = width // 12
        while x < width - width // 12:
            word = rng.randint(line, line * 5)
            ink = (rng.randint(0, 80),) * 3 if mode == "RGB" else 0
            draw.rectangle([x, y, x + word, y + line * 2 // 3], fill=ink)
            x += word + line // 2
    if mode == "RGB":
        # A photograph's worth of colour in the middle of every other page.
        if seed % 2 == 0:
            box = (width // 4, height // 3, width * 3 // 4, height * 2 // 3)
            gradient = Image.linear_gradient("L").resize((box[2] - box[0], box[3] - box[1]))
            photo = Image.merge("RGB", (gradient, gradient.rotate(90), gradient.rotate(180)))
            im.paste(photo, box[:2])
    return im


def encoded(im, **save):
    buffer = io.BytesIO()
    im.save(buffer, **save)
    return buffer.getvalue()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/workloads"
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    os.makedirs(out, exist_ok=True)
    books = {
        "jp2_book.pdf": lambda n: encoded(page(1240, 1754, n, "RGB"), format="JPEG2000",
                                          quality_mode="rates", quality_layers=[20]),
        "g4_book.pdf": lambda n: encoded(page(2480, 3508, n, "1"), format="TIFF", compression="group4"),
    }
    for name, make in books.items():
        path = os.path.join(out, name)
        if os.path.exists(path):
            continue
        with open(path + ".partial", "wb") as f:
            f.write(img2pdf.convert([make(n) for n in range(pages)]))
        os.replace(path + ".partial", path)
        print(path)


if __name__ == "__main__":
    main()
