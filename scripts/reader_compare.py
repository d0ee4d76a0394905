#!/usr/bin/python3
"""Checks `tobri --all` against what readers make of damaged and odd files.

    scripts/reader_compare.py [--tobri PATH] [--fixtures DIR] [PDF or folder ...]

For every file, with every picture listed:
- poppler's pictures (pdfimages -list: images and stencils, once per page
  and object, as poppler_compare.py counts them) against tobri's entries:
  a file where tobri offers fewer is "FEWER", one whose listing fails while
  poppler shows pictures "FAILS";
- when qpdf opens the file only by repairing it (it writes a copy with
  warnings), tobri's entries of the file against those of qpdf's repaired
  copy, name for name and byte for byte: "NOT AS REPAIRED" otherwise;
- any message of tobri's that shows a library's inner text instead of
  the file's terms: "INTERNAL TEXT".

With --fixtures DIR, first writes there damaged and odd copies of every
file given that tobri lists at least one picture of (cut short, startxref
lost, streams without endstream or with a short Length, a bare CR after
`stream`, page trees without /Type, with loops or null kids, a catalog
without /Pages, indirect filters, a reference to a missing object) and
checks those too. Needs poppler-utils, qpdf and python3-pikepdf (Debian's
/usr/bin/python3).
"""

import argparse
import os
import re
import sys
import tempfile

import pikepdf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from poppler_compare import poppler_pictures, pdfs_under  # noqa: E402
from protected_compare import extract, report, run, same_entries  # noqa: E402

INTERNAL_TEXTS = ("boost::", "Internal error", "bad_get", "std::")


def byte_damages(data):
    """(kind, damaged bytes) of the file `data`, each kind that applies."""
    out = []
    for percent in (30, 60, 90):
        out.append(("cut-%d" % percent, data[: len(data) * percent // 100]))
    at = data.rfind(b"startxref")
    if at >= 0:
        out.append(("startxref-lost", data[:at] + b"startxrez" + data[at + 9:]))
    at = data.find(b"endstream")
    if at >= 0:
        out.append(("no-endstream", data[:at] + b"         " + data[at + 9:]))
    if re.search(rb"stream\r?\n", data):
        out.append(("stream-cr", re.sub(rb"stream\r?\n", lambda m: b"stream\r" + b" " * (len(m.group(0)) - 7), data)))
    short = re.sub(rb"/Length (\d+)", lambda m: b"/Length %d" % max(0, int(m.group(1)) - 3), data)
    if short != data:
        out.append(("length-short", short))
    missing = re.sub(rb"/Contents (\d+) 0 R", b"/Contents 999999 0 R", data, count=1)
    if missing != data:
        out.append(("contents-missing", missing))
    return out


def structural_damages(pdf):
    """(kind, how) pairs: each edits the opened pikepdf document in place."""
    def root_pages(doc):
        return doc.Root.Pages

    def no_type(doc):
        del root_pages(doc).Type

    def type_array(doc):
        root_pages(doc).Type = pikepdf.Array([pikepdf.Name.Pages])

    def kids_loop(doc):
        root_pages(doc).Kids.append(root_pages(doc))

    def null_kid(doc):
        root_pages(doc).Kids.insert(0, None)

    def no_pages(doc):
        del doc.Root.Pages

    def indirect_filters(doc):
        for obj in doc.objects:
            if isinstance(obj, pikepdf.Stream) and obj.get("/Subtype") == pikepdf.Name.Image and "/Filter" in obj:
                obj.Filter = doc.make_indirect(obj.Filter)

    return [("pages-no-type", no_type), ("pages-type-array", type_array), ("kids-loop", kids_loop),
            ("null-kid", null_kid), ("catalog-no-pages", no_pages), ("indirect-filter", indirect_filters)]


def write_fixtures(tobri, sources, folder):
    os.makedirs(folder, exist_ok=True)
    written = []
    for pdf in sources:
        with tempfile.TemporaryDirectory() as work:
            status, _, names = extract(tobri, pdf, os.path.join(work, "out"))
        if status != 0 or not names:
            continue
        stem = os.path.splitext(os.path.basename(pdf))[0]
        with open(pdf, "rb") as f:
            data = f.read()
        for kind, damaged in byte_damages(data):
            out = os.path.join(folder, "%s.%s.pdf" % (stem, kind))
            with open(out, "wb") as f:
                f.write(damaged)
            written.append(out)
        for kind, edit in structural_damages(pdf):
            out = os.path.join(folder, "%s.%s.pdf" % (stem, kind))
            try:
                with pikepdf.open(pdf) as doc:
                    edit(doc)
                    doc.save(out, object_stream_mode=pikepdf.ObjectStreamMode.disable)
                written.append(out)
            except Exception:  # a file pikepdf cannot open or edit that way
                continue
    return written


def check(tobri, pdf, work):
    """Outcome lines of one file, and whether all is as it should be."""
    problems = []
    poppler = poppler_pictures(pdf)
    status, error, names = extract(tobri, pdf, os.path.join(work, "file"))
    listed = run([tobri, "list", "--all", "-v", pdf])
    said = listed.stderr.decode("utf-8", "replace") + error
    if any(t in said for t in INTERNAL_TEXTS):
        problems.append("INTERNAL TEXT: " + " | ".join(
            l for l in said.splitlines() if any(t in l for t in INTERNAL_TEXTS))[:200])
    if listed.returncode != 0 and poppler:
        problems.append("FAILS: %s (poppler shows %d)" % (said.strip().splitlines()[-1][:120], len(poppler)))
    elif len(names) < len(poppler):
        problems.append("FEWER: %d against poppler's %d" % (len(names), len(poppler)))
    repaired = os.path.join(work, "repaired.pdf")
    # qpdf's exit status 3: it wrote the copy, with warnings (it repaired).
    notes = []
    if run(["qpdf", pdf, repaired]).returncode == 3:
        r_status, r_error, r_names = extract(tobri, repaired, os.path.join(work, "repaired"))
        if len(poppler_pictures(repaired)) < len(poppler):
            notes.append("qpdf's copy loses pictures poppler shows in the file")
        elif len(names) > len(r_names) and len(names) > len(poppler) and set(r_names) <= set(names):
            # A file cut short: its pictures that arrived, which readers
            # do not show.
            notes.append("beyond the readers: %d entries where they show %d" % (len(names), len(poppler)))
        elif r_status == 0 and (names != r_names or not same_entries(os.path.join(work, "file"),
                                                                      os.path.join(work, "repaired"), names)):
            problems.append("NOT AS REPAIRED: %d entries against %d" % (len(names), len(r_names)))
    line = "%d entries, poppler %d" % (len(names), len(poppler)) if status == 0 else "fails: " + error[-100:]
    line = "; ".join([line] + notes)
    return "; ".join(problems) or line, not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tobri", default=os.path.join(os.path.dirname(__file__), "..", "build", "native", "tobri"))
    parser.add_argument("--fixtures", help="write damaged copies of the files given here and check them too")
    parser.add_argument("paths", nargs="*", default=[os.path.join(os.path.dirname(__file__), "..", "..", "shared",
                                                                  "corpus")])
    args = parser.parse_args()
    files = list(pdfs_under(args.paths))
    if args.fixtures:
        files += write_fixtures(args.tobri, files, args.fixtures)
    return report(files, check, args.tobri, "as readers have them")


if __name__ == "__main__":
    sys.exit(main())
