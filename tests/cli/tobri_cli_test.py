#!/usr/bin/env python3
"""Runs the tobri command-line tool as a user does: what it lists, what it
writes, and that a listing which fails half-way leaves no files behind.

    tobri_cli_test.py TOBRI SAMPLE_PDF
"""
import os
import subprocess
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

    def test_a_listing_that_fails_prints_no_entries(self):
        with tempfile.TemporaryDirectory() as scratch:
            pdf = os.path.join(scratch, "broken.pdf")
            with open(pdf, "wb") as f:
                f.write(jpeg_pages_then_broken_kid(300))
            result = run("list", pdf)
            self.assertEqual(1, result.returncode)
            self.assertEqual("", result.stdout)


if __name__ == "__main__":
    TOBRI, SAMPLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
