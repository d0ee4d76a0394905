#!/usr/bin/python3
"""Compares `tobri --all` on protected PDFs with the same files decrypted by qpdf.

    scripts/protected_compare.py [--tobri PATH] [--fixtures DIR] [PDF or folder ...]

For every protected file (one with an /Encrypt entry): when `qpdf --decrypt`
opens it without a password, the entries of `tobri extract --all` on the
file and on qpdf's decrypted copy must be the same, name for name and byte
for byte; when qpdf needs a password, tobri must refuse the file with
"Protected PDF is not supported.".

With --fixtures DIR, first writes there every file of the folders given
that tobri lists at least one picture of, encrypted in each way qpdf and
MuPDF encrypt (RC4 40 and 128, AES-128, AES-256 of revisions 5 and 6,
metadata left plain, object streams on and off, an empty owner password),
and compares those too. Needs qpdf and mutool.
"""

import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

NOT_SUPPORTED = "Protected PDF is not supported."

QPDF_WAYS = [
    ("rc4-40", ["--allow-weak-crypto", "--encrypt", "", "owner", "40", "--"]),
    ("rc4-128", ["--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"]),
    ("aes-128", ["--encrypt", "", "owner", "128", "--use-aes=y", "--"]),
    ("aes-128-clear-metadata", ["--encrypt", "", "owner", "128", "--use-aes=y", "--cleartext-metadata", "--"]),
    ("aes-256-r5", ["--encrypt", "", "owner", "256", "--force-R5", "--"]),
    ("aes-256", ["--encrypt", "", "owner", "256", "--"]),
    ("aes-256-clear-metadata", ["--encrypt", "", "owner", "256", "--cleartext-metadata", "--"]),
]
OBJECT_STREAMS = [("plain-xref", "--object-streams=disable"), ("object-streams", "--object-streams=generate")]
# MuPDF given a user password alone leaves the owner password empty.
MUTOOL_WAYS = [("owner-empty-rc4-128", "rc4-128"), ("owner-empty-aes-256", "aes-256")]


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def is_protected(path):
    with open(path, "rb") as f:
        return b"/Encrypt" in f.read()


def pdfs_in(paths):
    for p in paths:
        if os.path.isdir(p):
            for name in sorted(os.listdir(p)):
                if name.lower().endswith(".pdf"):
                    yield os.path.join(p, name)
        else:
            yield p


def extract(tobri, pdf, folder):
    """(exit status, error text, sorted entry names) of `tobri extract --all`."""
    r = run([tobri, "extract", "--all", "-o", folder, pdf])
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    return r.returncode, r.stderr.decode("utf-8", "replace").strip(), names


def same_entries(a, b, names):
    return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in names)


def compare(tobri, pdf, work):
    """One line of outcome for the protected file `pdf`, and whether it is as it should be."""
    plain = os.path.join(work, "plain.pdf")
    decrypted = run(["qpdf", "--decrypt", pdf, plain])
    # 3: qpdf wrote the copy with warnings (a damaged file it repaired).
    opens = decrypted.returncode in (0, 3)
    status, error, names = extract(tobri, pdf, os.path.join(work, "protected"))
    if not opens:
        ok = status != 0 and error.endswith(NOT_SUPPORTED)
        return ("refused as qpdf needs a password" if ok else "NOT REFUSED: " + (error or "listed")), ok
    plain_status, plain_error, plain_names = extract(tobri, plain, os.path.join(work, "plain"))
    if status != 0 or plain_status != 0:
        ok = (status, error.split(": ")[-1]) == (plain_status, plain_error.split(": ")[-1])
        return ("both fail: " if ok else "DIFFERENT FAILURES: ") + error + " | " + plain_error, ok
    if names != plain_names:
        return "DIFFERENT ENTRIES: %d against %d" % (len(names), len(plain_names)), False
    if not same_entries(os.path.join(work, "protected"), os.path.join(work, "plain"), names):
        return "DIFFERENT BYTES", False
    return "%d entries as decrypted" % len(names), True


def write_fixtures(tobri, sources, folder):
    os.makedirs(folder, exist_ok=True)
    written = []
    for pdf in sources:
        if is_protected(pdf):
            continue
        with tempfile.TemporaryDirectory() as work:
            status, _, names = extract(tobri, pdf, os.path.join(work, "out"))
        if status != 0 or not names:
            continue
        stem = os.path.splitext(os.path.basename(pdf))[0]
        for way, encrypt in QPDF_WAYS:
            for layout, streams in OBJECT_STREAMS:
                out = os.path.join(folder, "%s.%s.%s.pdf" % (stem, way, layout))
                if run(["qpdf", pdf, *encrypt, streams, out]).returncode in (0, 3):
                    written.append(out)
        for way, method in MUTOOL_WAYS:
            out = os.path.join(folder, "%s.%s.pdf" % (stem, way))
            if run(["mutool", "clean", "-E", method, "-U", "user", pdf, out]).returncode == 0:
                written.append(out)
    return written


def report(files, check, tobri, agreeing):
    """Runs `check(tobri, pdf, scratch folder)` on every file, prints its
    line and the totals ("N `agreeing`, M not"); the exit status."""
    good = bad = 0
    for pdf in files:
        with tempfile.TemporaryDirectory() as work:
            line, ok = check(tobri, pdf, work)
        print("%-4s %s: %s" % ("ok" if ok else "BAD", pdf, line))
        good += ok
        bad += not ok
    print("%d %s, %d not" % (good, agreeing, bad))
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tobri", default=os.path.join(os.path.dirname(__file__), "..", "build", "native", "tobri"))
    parser.add_argument("--fixtures", help="write encrypted copies of the files given here and compare them too")
    parser.add_argument("paths", nargs="*", default=[os.path.join(os.path.dirname(__file__), "..", "..", "shared",
                                                                  "corpus")])
    args = parser.parse_args()
    paths = []
    for p in args.paths:
        paths += [os.path.join(p, d) for d in sorted(os.listdir(p))] if os.path.isdir(p) and not any(
            n.lower().endswith(".pdf") for n in os.listdir(p)) else [p]
    files = [f for f in pdfs_in(paths) if is_protected(f)]
    if args.fixtures:
        files += write_fixtures(args.tobri, list(pdfs_in(paths)), args.fixtures)
    return report(files, compare, args.tobri, "as qpdf has them")


if __name__ == "__main__":
    sys.exit(main())
