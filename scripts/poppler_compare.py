#!/usr/bin/python3
"""Compares `tobri --all` with poppler's pdfimages on real and generated PDFs.

    scripts/poppler_compare.py [--tobri PATH] [--fixtures DIR] [PDF or folder ...]

For every file: the pictures poppler lists as images or stencils (pdfimages
-list; soft masks and masks are not pictures of their own), each once per
page and object as tobri lists them, against the entries of
`tobri extract --all`. The two lists are aligned in painting order by size;
a picture poppler lists that tobri does not offer is "missing", told apart
by whether the README names its encoding as not offered yet. For each pair
the pixels are compared after both are decoded to RGB: lossless encodings
must be identical, JPEG and JPEG 2000 pictures (decoded by different
libraries) and CMYK (converted by different rules) within a tolerance.

With --fixtures DIR, first writes generated PDFs there (every filter chain,
colour space and depth this mode converts, made with img2pdf and pikepdf)
and compares them too. Needs poppler-utils, img2pdf, python3-pikepdf and
python3-pil (Debian's /usr/bin/python3).
"""

import argparse
import base64
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from collections import Counter, defaultdict

from PIL import Image, ImageChops

# Encodings the README lists as not offered yet, as pdfimages names them
# (parts of JBIG2 and CCITT are; tobri -v says which a picture needs).
NOT_OFFERED = {}
# Mean absolute difference per channel (0-255) within which two decodings
# of one lossy picture, or two CMYK conversions, count as the same picture.
LOSSY_TOLERANCE = 3.0
CMYK_TOLERANCE = 40.0
# Poppler passes ICC-based colours through the profile; tobri takes them as
# the device space of their component count, as viewers without colour
# management do.
ICC_TOLERANCE = 20.0


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def poppler_pictures(pdf):
    """pdfimages -list rows that are pictures, once per page and object."""
    out = run(["pdfimages", "-list", pdf])
    rows = []
    seen = set()
    for line in out.stdout.decode("latin-1").splitlines()[2:]:
        f = line.split()
        if len(f) < 12 or f[2] not in ("image", "stencil"):
            continue
        row = {"page": int(f[0]), "num": int(f[1]), "type": f[2], "width": int(f[3]),
               "height": int(f[4]), "color": f[5], "bpc": f[7], "enc": f[8],
               "object": int(f[10]) if f[10].isdigit() else 0}
        # Inline images have no object: each painting is its own picture.
        key = (row["page"], row["object"]) if row["object"] else None
        if key and key in seen:
            continue
        if key:
            seen.add(key)
        rows.append(row)
    return rows


def tobri_entries(tobri, pdf, folder):
    """Entries of tobri --all extract, with their methods; None when it fails."""
    listed = run([tobri, "list", "--all", "-v", pdf])
    if listed.returncode != 0:
        return None, listed.stderr.decode("utf-8", "replace").strip(), []
    methods = {}
    for line in listed.stdout.decode("utf-8", "replace").splitlines():
        f = line.split()
        if len(f) >= 3:
            methods[f[0]] = f[1]
    reasons = [line for line in listed.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    extracted = run([tobri, "extract", "--all", "-o", folder, pdf])
    entries = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            with Image.open(path) as im:
                size = im.size
        except Exception:
            size = None
        entries.append({"name": name, "path": path, "method": methods.get(name, "?"), "size": size})
    failure = extracted.stderr.decode("utf-8", "replace").strip() if extracted.returncode else ""
    return entries, failure, reasons


def rgb_of(path):
    with Image.open(path) as im:
        im.load()
        return im.convert("RGB")


def mean_difference(a, b):
    diff = ImageChops.difference(a, b)
    hist = diff.histogram()
    total = 0
    for channel in range(3):
        h = hist[channel * 256:(channel + 1) * 256]
        total += sum(i * n for i, n in enumerate(h))
    return total / (3.0 * a.size[0] * a.size[1])


def compare_file(tobri, pdf, scratch):
    result = Counter()
    notes = []
    pictures = poppler_pictures(pdf)
    ours_dir = tempfile.mkdtemp(dir=scratch)
    entries, failure, reasons = tobri_entries(tobri, pdf, ours_dir)
    if entries is None:
        result["poppler"] += len(pictures)
        result["missing, listing failed"] += len(pictures)
        return result, ["tobri fails: " + failure] if pictures else []
    if failure:
        notes.append("extract: " + failure)
    poppler_dir = tempfile.mkdtemp(dir=scratch)
    if pictures:
        run(["pdfimages", "-png", pdf, os.path.join(poppler_dir, "p")])
    poppler_files = {}
    for name in os.listdir(poppler_dir):
        stem = os.path.splitext(name)[0]
        poppler_files[int(stem.split("-")[-1])] = os.path.join(poppler_dir, name)

    # Both lists are in painting order: each picture poppler lists is the
    # next entry of the same size, unless its encoding is not offered yet
    # (then tobri has none) or tobri lists something poppler does not
    # between them (then the entry is skipped).
    result["poppler"] += len(pictures)
    result["tobri"] += len(entries)
    paired = set()
    next_entry = 0
    missing_reasons = False
    for p in pictures:
        if p["enc"] in NOT_OFFERED:
            result["missing, not offered yet (%s)" % NOT_OFFERED[p["enc"]]] += 1
            continue
        size = (p["width"], p["height"])
        found = next((i for i in range(next_entry, len(entries)) if entries[i]["size"] == size), None)
        if found is None:
            result["missing, unexplained"] += 1
            notes.append("page %d: %s %dx%d %s %s bpc %s not offered" %
                         (p["page"], p["type"], p["width"], p["height"], p["enc"], p["color"], p["bpc"]))
            missing_reasons = True
            continue
        paired.add(found)
        next_entry = found + 1
        judge_pair(p, entries[found], poppler_files.get(p["num"]), result, notes)
    if missing_reasons:
        notes.extend("tobri -v: " + r for r in reasons)
    for i, e in enumerate(entries):
        if i not in paired:
            result["offered, not listed by poppler"] += 1
            notes.append("%s (%s, %s) is not listed by poppler" % (e["name"], e["method"], e["size"]))
    return result, notes


def judge_pair(p, e, theirs_path, result, notes):
    if not theirs_path or e["size"] is None:
        result["offered, pixels not compared"] += 1
        return
    if e["method"] == "DCT" and p["color"] == "cmyk":
        # The entry is the stored file; how a CMYK JPEG looks is up to the
        # decoder that shows it, and PIL and poppler differ.
        result["offered, stored CMYK JPEG, not compared"] += 1
        return
    if p["color"] == "index" and p["bpc"] == "1":
        result["offered, 1-bit Indexed (poppler writes it black and white), not compared"] += 1
        return
    try:
        a, b = rgb_of(theirs_path), rgb_of(e["path"])
    except Exception as error:
        result["offered, pixels not compared"] += 1
        notes.append("%s: %s" % (e["name"], error))
        return
    if p["type"] == "stencil":
        # pdfimages writes a stencil's samples as they are stored (1 bits
        # white); tobri writes what the page shows, the painted parts black.
        a = ImageChops.invert(a)
    d = mean_difference(a, b)
    lossy = p["enc"] in ("jpeg", "jpx") or e["method"] == "DCT"
    if d == 0:
        result["offered, pixels identical"] += 1
    elif lossy and d <= LOSSY_TOLERANCE:
        result["offered, lossy, within %.0f" % LOSSY_TOLERANCE] += 1
    elif p["color"] == "cmyk" and d <= CMYK_TOLERANCE:
        result["offered, CMYK, within %.0f" % CMYK_TOLERANCE] += 1
    elif p["color"] in ("icc", "index") and d <= ICC_TOLERANCE:
        result["offered, ICC profile (poppler applies it), within %.0f" % ICC_TOLERANCE] += 1
    else:
        result["offered, pixels differ"] += 1
        notes.append("%s (%s, poppler %s %s bpc %s): mean difference %.2f" %
                     (e["name"], e["method"], p["enc"], p["color"], p["bpc"], d))


# --- generated fixtures ---------------------------------------------------

def lzw_encode(data, early_change=1):
    """LZW as PDF's LZWDecode reads it: 9 to 12-bit codes, MSB first."""
    table = {bytes([i]): i for i in range(256)}
    next_code, width = 258, 9
    out_bits, nbits = 0, 0
    out = bytearray()

    def emit(code):
        nonlocal out_bits, nbits
        out_bits = (out_bits << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((out_bits >> nbits) & 0xFF)

    emit(256)
    w = b""
    for byte in data:
        wc = w + bytes([byte])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        table[wc] = next_code
        next_code += 1
        if next_code + early_change > (1 << width):
            if width == 12:
                emit(256)
                table = {bytes([i]): i for i in range(256)}
                next_code, width = 258, 9
            else:
                width += 1
        w = bytes([byte])
    if w:
        emit(table[w])
    emit(257)
    if nbits:
        out.append((out_bits << (8 - nbits)) & 0xFF)
    return bytes(out)


def run_length_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i > 1:
            out += bytes([257 - (j - i), data[i]])
            i = j
            continue
        j = i + 1
        while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j] != data[j + 1]):
            j += 1
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out + b"\x80")


def gradient(width, height, components, bits=8):
    maximum = (1 << bits) - 1
    rows = []
    for y in range(height):
        samples = []
        for x in range(width):
            for c in range(components):
                samples.append(((x * 7 + y * 3 + c * 50) * maximum // (width * 7 + height * 3 + 100)) % (maximum + 1))
        rows.append(pack(samples, bits))
    return b"".join(rows)


def pack(samples, bits):
    if bits == 8:
        return bytes(samples)
    if bits == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << bits) | s
        n += bits
        if n >= 8:
            n -= 8
            out.append((acc >> n) & 0xFF)
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def write_fixtures(folder):
    import img2pdf
    import pikepdf

    os.makedirs(folder, exist_ok=True)
    width, height = 37, 23

    def image_pdf(name, images, content=None):
        pdf = pikepdf.new()
        xobjects = {}
        draws = []
        for i, (entries, data) in enumerate(images):
            stream = pikepdf.Stream(pdf, data)
            stream.Type = pikepdf.Name.XObject
            stream.Subtype = pikepdf.Name.Image
            stream.Width = entries.pop("Width", width)
            stream.Height = entries.pop("Height", height)
            for key, value in entries.items():
                stream["/" + key] = value
            xobjects["/Im%d" % i] = stream
            draws.append("q %d 0 0 %d 0 %d cm /Im%d Do Q" % (width, height, i * height, i))
        page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, width, height * len(images)],
                                  Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(xobjects)))
        page.Contents = pikepdf.Stream(pdf, (content or "\n".join(draws)).encode())
        pdf.pages.append(pikepdf.Page(page))
        pdf.save(os.path.join(folder, name + ".pdf"), compress_streams=False)

    N = pikepdf.Name
    gray, rgb, cmyk = gradient(width, height, 1), gradient(width, height, 3), gradient(width, height, 4)
    chains = [
        ("raw", {}, rgb),
        ("flate", {"Filter": N.FlateDecode}, zlib.compress(rgb)),
        ("ascii85-flate", {"Filter": [N.ASCII85Decode, N.FlateDecode]},
         base64.a85encode(zlib.compress(rgb)) + b"~>"),
        ("asciihex", {"Filter": N.ASCIIHexDecode}, rgb.hex().encode() + b">"),
        ("lzw", {"Filter": N.LZWDecode}, lzw_encode(rgb)),
        ("lzw-early0", {"Filter": N.LZWDecode, "DecodeParms": pikepdf.Dictionary(EarlyChange=0)},
         lzw_encode(rgb, 0)),
        ("runlength", {"Filter": N.RunLengthDecode}, run_length_encode(rgb)),
    ]
    for name, entries, data in chains:
        image_pdf("chain-" + name, [(dict(entries, ColorSpace=N.DeviceRGB, BitsPerComponent=8), data)])
    for bits in (1, 2, 4, 8, 16):
        image_pdf("gray-%d" % bits, [({"ColorSpace": N.DeviceGray, "BitsPerComponent": bits,
                                        "Filter": N.FlateDecode},
                                       zlib.compress(gradient(width, height, 1, bits)))])
        image_pdf("rgb-%d" % bits, [({"ColorSpace": N.DeviceRGB, "BitsPerComponent": bits,
                                       "Filter": N.FlateDecode},
                                      zlib.compress(gradient(width, height, 3, bits)))])
    image_pdf("cmyk-8", [({"ColorSpace": N.DeviceCMYK, "BitsPerComponent": 8, "Filter": N.FlateDecode},
                          zlib.compress(cmyk))])
    image_pdf("gray-decode-inverted", [({"ColorSpace": N.DeviceGray, "BitsPerComponent": 8,
                                          "Decode": [1, 0], "Filter": N.FlateDecode}, zlib.compress(gray))])
    palette = bytes(range(0, 256, 16)) * 3
    image_pdf("indexed-4", [({"ColorSpace": [N.Indexed, N.DeviceRGB, 15, pikepdf.String(palette[:48])],
                              "BitsPerComponent": 4, "Filter": N.FlateDecode},
                             zlib.compress(gradient(width, height, 1, 4)))])
    image_pdf("stencil", [({"ImageMask": True, "Filter": N.FlateDecode},
                           zlib.compress(gradient(width, height, 1, 1)))])
    # Inline images, abbreviated, and a form that paints a picture.
    inline = ("q 10 0 0 10 0 0 cm BI /W 4 /H 2 /CS /G /BPC 8 /F /AHx ID %s> EI Q" %
              bytes(range(0, 256, 32)).hex())
    image_pdf("inline", [({"ColorSpace": N.DeviceGray, "BitsPerComponent": 8}, gray)],
              content=inline + "\nq 37 0 0 23 0 0 cm /Im0 Do Q")

    # img2pdf: what scanners and converters hand it.
    def save(image, name, **kw):
        buffer = io.BytesIO()
        image.save(buffer, **kw)
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(img2pdf.convert(buffer.getvalue()))

    photo = Image.frombytes("RGB", (width, height), rgb)
    save(photo, "img2pdf-png-rgb", format="PNG")
    save(photo.convert("L"), "img2pdf-png-gray", format="PNG")
    save(photo.convert("1"), "img2pdf-g4", format="TIFF", compression="group4")
    save(photo, "img2pdf-jp2", format="JPEG2000")
    save(photo.convert("CMYK"), "img2pdf-jpeg-cmyk", format="JPEG")
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".pdf")]


def pdfs_under(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.lower().endswith(".pdf"):
                        yield os.path.join(root, name)
        else:
            yield path


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tobri", default=os.path.join(here, "build", "native", "tobri"))
    parser.add_argument("--fixtures", help="write generated PDFs here and compare them too")
    parser.add_argument("-v", "--verbose", action="store_true", help="print each file's notes")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    groups = defaultdict(list)
    for pdf in pdfs_under(args.paths or [os.path.join(here, "..", "shared", "corpus")]):
        groups[os.path.basename(os.path.dirname(os.path.abspath(pdf)))].append(pdf)
    if args.fixtures:
        groups["generated"] = write_fixtures(args.fixtures)

    with tempfile.TemporaryDirectory() as scratch:
        for group, files in groups.items():
            totals = Counter()
            for pdf in files:
                result, notes = compare_file(args.tobri, pdf, scratch)
                totals.update(result)
                unexplained = (result["missing, unexplained"] + result["offered, pixels differ"] +
                               result["missing, listing failed"])
                if notes and (args.verbose or unexplained):
                    print("%s:" % os.path.relpath(pdf))
                    for note in notes:
                        print("    " + note)
            print("== %s: %d files" % (group, len(files)))
            for key in sorted(totals):
                print("    %-72s %6d" % (key, totals[key]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
