#!/usr/bin/env python3
"""Runs the tobri command-line tool as a user does: what it lists, what it
writes, and that a listing which fails half-way leaves no files behind.

    tobri_cli_test.py TOBRI SAMPLE_PDF
"""
import os
import subprocess
import zlib
import sys
import tempfile
import unittest

TOBRI = SAMPLE = None

SAMPLE_ENTRIES = [("00000000.jpg", "DCT", 4615), ("00000001.bmp", "FLAT", 32454),
                  ("00000002.bmp", "FLAT", 7222)]


def classic_pdf(objects, root):
    """A PDF with a classic cross-reference table; `objects` maps numbers to
    their bodies (bytes)."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for number in range(1, size):
        if number in offsets:
            out += b"%010d 00000 n \n" % offsets[number]
        else:
            out += b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


def jpeg_pages_then_broken_kid(pages):
    """`pages` pages of one small JPEG each, then a kid that names an object
    the file does not have, so the listing fails after its first entries."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i in range(pages):
        page, image = 3 + 2 * i, 4 + 2 * i
        data = b"\xff\xd8picture %d\xff\xd9" % i
        objects[image] = (b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray"
                          b" /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(data)
                          + data + b"\nendstream")
        objects[page] = b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im0 %d 0 R >> >> >>" % image
        kids.append(b"%d 0 R" % page)
    missing = 3 + 2 * pages + 10
    kids.append(b"%d 0 R" % missing)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % (pages + 1)
    return classic_pdf(objects, 1)


def painting_pdf(damaged):
    """One page whose resources name a JPEG and a 2 x 1 RGB Flate picture
    (its data not deflate data when `damaged`), and whose content paints
    the Flate one, then an inline JPEG."""
    flate = b"not deflate data" if damaged else zlib.compress(b"\xff\x00\x00\x00\x00\xff")
    content = b"/B Do BI /W 1 /H 1 /CS /RGB /BPC 8 /F /DCT ID \xff\xd8inline\xff\xd9 EI"
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R"
           b" /Resources << /XObject << /A 5 0 R /B 6 0 R >> >> >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB"
           b" /BitsPerComponent 8 /Filter /DCTDecode /Length 10 >>\nstream\n\xff\xd8photo\xff\xd9\nendstream",
        6: b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB"
           b" /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(flate)
           + flate + b"\nendstream",
    }
    return classic_pdf(objects, 1)


def many_pictures_pdf(count, broken):
    """One page that paints `count` pictures, alternately a JPEG and a 1 x 1
    gray Flate picture of its own sample value; the Flate pictures numbered
    in `broken` hold data that is not deflate data, which --all finds only
    when it decodes them to write them."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}
    names, content = [], b""
    for i in range(count):
        if i % 2 == 0:
            data = b"\xff\xd8picture %d\xff\xd9" % i
            head = b"/ColorSpace /DeviceRGB /Filter /DCTDecode"
        else:
            data = b"not deflate data" if i in broken else zlib.compress(bytes([i]))
            head = b"/ColorSpace /DeviceGray /Filter /FlateDecode"
        objects[5 + i] = (b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                          + head + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
        names.append(b"/I%d %d 0 R" % (i, 5 + i))
        content += b"/I%d Do " % i
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << "
                  + b" ".join(names) + b" >> >> >>")
    objects[4] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    return classic_pdf(objects, 1)


def run(*args, cwd=None):
    return subprocess.run([TOBRI, *args], cwd=cwd, capture_output=True, text=True, timeout=60)


class TobriCli(unittest.TestCase):
    def test_list_prints_each_entry_and_the_total(self):
        result = run("list", SAMPLE)
        self.assertEqual(0, result.returncode, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual([e[0:2] + (str(e[2]),) for e in SAMPLE_ENTRIES], [tuple(l.split()) for l in lines[:-1]])
        self.assertEqual("3 entries, 44291 bytes", lines[-1])

    def test_extract_writes_the_same_files_on_any_thread_count(self):
        written = []
        for threads in ("1", "0"):
            with tempfile.TemporaryDirectory() as scratch:
                folder = os.path.join(scratch, "out")
                result = run("extract", "--threads", threads, "-o", folder, SAMPLE)
                self.assertEqual(0, result.returncode, result.stderr)
                files = {}
                for name in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, name), "rb") as f:
                        files[name] = f.read()
                written.append(files)
        self.assertEqual([(name, size) for name, _, size in SAMPLE_ENTRIES],
                         [(name, len(data)) for name, data in written[0].items()])
        self.assertEqual(written[0], written[1])
        self.assertEqual(b"\xff\xd8", written[0]["00000000.jpg"][:2])
        self.assertEqual(b"BM", written[0]["00000001.bmp"][:2])

    def test_failed_listing_takes_back_what_it_wrote(self):
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "broken.pdf")
            with open(pdf, "wb") as f:
                f.write(jpeg_pages_then_broken_kid(300))
            # A folder this run creates goes with its files...
            created = os.path.join(scratch, "new", "deeper")
            result = run("extract", "-o", created, pdf)
            self.assertEqual(1, result.returncode)
            self.assertIn("Non-existent object requested.", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(scratch, "new")))
            # ...a folder that was there stays, with what it held.
            kept = os.path.join(scratch, "kept")
            os.mkdir(kept)
            with open(os.path.join(kept, "mine.txt"), "w") as f:
                f.write("mine")
            result = run("extract", "-o", kept, pdf)
            self.assertEqual(1, result.returncode)
            self.assertEqual(["mine.txt"], os.listdir(kept))

    def test_any_name_the_file_system_holds_lists_and_extracts(self):
        # Names are bytes to Linux: UTF-8 of Japanese, Korean, accented Latin
        # and an emoji outside the BMP, and bytes that are no UTF-8 at all,
        # for the file, its folder and the folder written into.
        names = ["画像.pdf", "Café crème.pdf", "사진 📷.pdf"]
        cases = [(os.fsencode("資料 한국어 ✓"), os.fsencode(n)) for n in names] + [
            (b"\xff\xfe folder", b"caf\xe9 \x81\x40.pdf")]
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for folder, name in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as scratch:
                where = os.path.join(os.fsencode(scratch), folder)
                os.mkdir(where)
                pdf = os.path.join(where, name)
                with open(pdf, "wb") as f:
                    f.write(sample)
                listed = subprocess.run([os.fsencode(TOBRI), b"list", pdf], capture_output=True, timeout=60)
                self.assertEqual(0, listed.returncode, listed.stderr)
                self.assertEqual([e[0] for e in SAMPLE_ENTRIES],
                                 [l.split()[0].decode() for l in listed.stdout.splitlines()[:-1]])
                out = os.path.join(where, "出力 📷 ".encode() + name)
                written = subprocess.run([os.fsencode(TOBRI), b"extract", b"-o", out, pdf],
                                         capture_output=True, timeout=60)
                self.assertEqual(0, written.returncode, written.stderr)
                self.assertEqual([(e[0], e[2]) for e in SAMPLE_ENTRIES],
                                 [(n.decode(), os.path.getsize(os.path.join(out, n)))
                                  for n in sorted(os.listdir(out))])

    def test_a_listing_that_fails_prints_no_entries(self):
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "broken.pdf")
            with open(pdf, "wb") as f:
                f.write(jpeg_pages_then_broken_kid(300))
            result = run("list", pdf)
            self.assertEqual(1, result.returncode)
            self.assertEqual("", result.stdout)

    def test_all_lists_what_pages_paint_and_decodes_when_writing(self):
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "painting.pdf")
            with open(pdf, "wb") as f:
                f.write(painting_pdf(damaged=False))
            default = run("list", pdf)
            self.assertEqual(["00000000.jpg", "00000001.bmp"],
                             [l.split()[0] for l in default.stdout.splitlines()[:-1]])
            listed = run("list", "--all", pdf)
            self.assertEqual(0, listed.returncode, listed.stderr)
            self.assertEqual([("00000000.bmp", "FLAT", "62"), ("00000001.jpg", "DCT", "10")],
                             [tuple(l.split()) for l in listed.stdout.splitlines()[:-1]])
            folder = os.path.join(scratch, "out")
            result = run("extract", "--all", "-o", folder, pdf)
            self.assertEqual(0, result.returncode, result.stderr)
            with open(os.path.join(folder, "00000000.bmp"), "rb") as f:
                bitmap = f.read()
            self.assertEqual(62, len(bitmap))
            # One row of two pixels, blue-green-red: red, then blue.
            self.assertEqual(b"\x00\x00\xff\xff\x00\x00\x00\x00", bitmap[54:])
            with open(os.path.join(folder, "00000001.jpg"), "rb") as f:
                self.assertEqual(b"\xff\xd8inline\xff\xd9", f.read())

    def test_all_names_a_picture_that_cannot_be_decoded(self):
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "painting.pdf")
            with open(pdf, "wb") as f:
                f.write(painting_pdf(damaged=True))
            # Listed from its dictionary; the default listing decodes and
            # leaves it out.
            self.assertIn("00000000.bmp", run("list", "--all", pdf).stdout)
            self.assertNotIn(".bmp", run("list", pdf).stdout)
            folder = os.path.join(scratch, "out")
            result = run("extract", "--all", "-o", folder, pdf)
            self.assertEqual(1, result.returncode)
            self.assertIn(os.path.join(folder, "00000000.bmp") + ": ", result.stderr)

    def test_all_writes_every_entry_it_can_and_names_each_it_cannot(self):
        count, broken = 12, (3, 7)
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "many.pdf")
            with open(pdf, "wb") as f:
                f.write(many_pictures_pdf(count, broken))
            expected = {}
            for i in range(count):
                if i % 2 == 0:
                    expected["%08d.jpg" % i] = b"\xff\xd8picture %d\xff\xd9" % i
                elif i not in broken:
                    expected["%08d.bmp" % i] = None
            # Every schedule of the writers gives the same files and lines.
            for threads in ("1", "2", "0") * 3:
                folder = os.path.join(scratch, "out")
                result = run("extract", "--all", "--threads", threads, "-o", folder, pdf)
                self.assertEqual(1, result.returncode, result.stderr)
                # One line for each, in entry order, with its picture's reason.
                lines = result.stderr.splitlines()
                prefixes = ["tobri: %s: " % os.path.join(folder, "%08d.bmp" % i) for i in broken]
                self.assertEqual(len(prefixes), len(lines), lines)
                for prefix, line in zip(prefixes, lines):
                    self.assertTrue(line.startswith(prefix) and len(line) > len(prefix), lines)
                self.assertEqual(sorted(expected), sorted(os.listdir(folder)))
                for name, data in expected.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        written = f.read()
                    if data is None:
                        # A 1 x 1 gray bitmap: its palette, then its sample.
                        self.assertEqual(b"BM", written[:2])
                        self.assertEqual(int(name[:8]), written[-4])
                    else:
                        self.assertEqual(data, written)
                for name in os.listdir(folder):
                    os.remove(os.path.join(folder, name))


if __name__ == "__main__":
    TOBRI, SAMPLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
