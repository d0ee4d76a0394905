#!/usr/bin/python3
"""Runs tobri (and with --via dll the plug-in itself) on every PDF of a corpus
and compares each listing with the independent oracle's prediction (entry
names, methods, sizes, SHA-256 of the bytes, or the exact failure text), with
the duplicate setting on and off.

    scripts/oracle_check.py [--tobri build/native/tobri] [--timeout 30]
                            [--via tobri] [--via dll] [PDF...]

--via dll runs build/windows/spi_host.exe --list-sha256 under Wine, one host
process per file and setting, loading a private copy of the plug-in (with a
settings file for the duplicate setting off); it needs a display and a Wine
prefix (scripts/corpus_check.sh provides both).

Prints one line per file and setting, then totals. Exit status 0 when no
file differs, crashes or times out; 1 otherwise. Needs the Debian packages
python3-pikepdf and qpdf (for the oracle); run with /usr/bin/python3.
"""

import argparse
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def oracle_predictions(oracle, files, duplicate):
    cmd = ["/usr/bin/python3", oracle] + ([] if duplicate else ["--no-duplicate"]) + files
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    predictions = {}
    for line in out.splitlines():
        record = json.loads(line)
        predictions[record["file"]] = record
    return predictions


def run_tobri(tobri, pdf, duplicate, timeout):
    """("ok", entries) / ("error", text) / ("crash", detail) / ("timeout", None)."""
    flags = [] if duplicate else ["--no-duplicate"]
    with tempfile.TemporaryDirectory(prefix="oracle_check_") as out_dir:
        try:
            listed = subprocess.run([tobri, "list"] + flags + [pdf], capture_output=True,
                                    timeout=timeout)
            if listed.returncode == 0:
                extracted = subprocess.run([tobri, "extract"] + flags + ["-o", out_dir, pdf],
                                           capture_output=True, timeout=timeout)
            else:
                extracted = listed
        except subprocess.TimeoutExpired:
            return "timeout", None
        for p in (listed, extracted):
            if p.returncode < 0 or p.returncode > 2:
                return "crash", "exit status %d: %s" % (p.returncode,
                                                       p.stderr.decode("latin-1").strip())
        if listed.returncode == 1:
            text = listed.stderr.decode("latin-1").strip().splitlines()[-1]
            prefix = "tobri: %s: " % pdf
            return "error", text[len(prefix):] if text.startswith(prefix) else text
        if listed.returncode != 0 or extracted.returncode != 0:
            return "crash", "unexpected exit status %d/%d" % (listed.returncode,
                                                             extracted.returncode)
        entries = []
        rows = listed.stdout.decode("latin-1").splitlines()[:-1]  # last line: the total
        for row in rows:
            name, method, size = row.split()
            with open(os.path.join(out_dir, name), "rb") as f:
                data = f.read()
            entries.append({"name": name, "method": method, "size": int(size),
                            "sha256": hashlib.sha256(data).hexdigest(), "bytes": len(data)})
        return "ok", entries


def run_dll(host, plugin, pdf, timeout):
    """As run_tobri, through the 32-bit plug-in under Wine."""
    try:
        p = subprocess.run(["wine", host, "--list-sha256", plugin, pdf], capture_output=True,
                           stdin=subprocess.DEVNULL,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None
    lines = p.stdout.decode("latin-1").splitlines()
    errors = [l.split("\t", 1)[1] for l in lines if l.startswith("error\t")]
    entries = []
    for line in lines:
        if line.startswith("entry\t"):
            _, name, method, size, sha, count = line.split("\t")
            entries.append({"name": name, "method": method, "size": int(size), "sha256": sha,
                            "bytes": int(count)})
    if p.returncode not in (0, 1) or (p.returncode == 1 and not errors):
        return "crash", "exit status %d: %s" % (p.returncode,
                                               p.stderr.decode("latin-1").strip()[-300:])
    if errors:
        return "error", errors[0]
    return "ok", entries


def plugin_copies(plugin, folder):
    """{duplicate: path of a private copy of the plug-in with that setting}."""
    copies = {}
    for duplicate in (True, False):
        sub = os.path.join(folder, "duplicate" if duplicate else "no-duplicate")
        os.makedirs(sub)
        target = os.path.join(sub, os.path.basename(plugin))
        with open(plugin, "rb") as src, open(target, "wb") as dst:
            dst.write(src.read())
        with open(target + ".ini", "w", newline="") as ini:
            ini.write("[tobri--]\r\nduplicate=%d\r\n" % (1 if duplicate else 0))
        copies[duplicate] = target
    return copies


def compare_entries(expected, got):
    if len(expected) != len(got):
        return "%d entries expected, %d listed" % (len(expected), len(got))
    for e, g in zip(expected, got):
        for key in ("name", "method", "size", "sha256"):
            if e[key] != g[key]:
                return "%s: %s %r expected, %r listed" % (e["name"], key, e[key], g[key])
        if g["bytes"] != g["size"]:
            return "%s: %d bytes written, size says %d" % (g["name"], g["bytes"], g["size"])
    return None


def judge(prediction, outcome, detail):
    """(category, text) for one file and setting."""
    if outcome in ("crash", "timeout"):
        return outcome, detail or ""
    expect = prediction["expect"]
    tentative = None
    if expect == "uncertain":
        tentative = prediction.get("tentative") or {}
        expect = tentative.get("expect")
        prediction = tentative
    if expect == "entries":
        if outcome == "error":
            category, text = "listing error", detail
        else:
            diff = compare_entries(prediction["entries"], detail)
            category, text = ("differ", diff) if diff else ("agree", "%d entries" % len(detail))
    elif expect == "error":
        if outcome == "error" and detail == prediction["error"]:
            category, text = "agree", "error: " + detail
        elif outcome == "error":
            category, text = "differ", "error %r expected, %r given" % (prediction["error"], detail)
        else:
            category, text = "differ", "error %r expected, %d entries listed" % (
                prediction["error"], len(detail))
    else:
        category, text = "differ", "no usable prediction"
    if tentative is not None:
        return "uncertain", "tentative %s (%s)" % (category, text)
    return category, text


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tobri", default=os.path.join(ROOT, "build", "native", "tobri"))
    ap.add_argument("--oracle", default="/work/shared/oracle/spi_oracle.py")
    ap.add_argument("--corpus", default="/work/shared/corpus")
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds per run")
    ap.add_argument("--via", action="append", choices=["tobri", "dll"],
                    help="which build lists the files (default: tobri; may be repeated)")
    ap.add_argument("--host", default=os.path.join(ROOT, "build", "windows", "spi_host.exe"))
    ap.add_argument("--plugin", default=os.path.join(ROOT, "build", "windows", "tobri--.spi"))
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    vias = args.via or ["tobri"]
    copies_dir = tempfile.TemporaryDirectory(prefix="oracle_check_plugin_")
    copies = plugin_copies(args.plugin, copies_dir.name) if "dll" in vias else {}

    files = args.files or sorted(glob.glob(os.path.join(args.corpus, "**", "*.pdf"),
                                           recursive=True))
    order = ["agree", "differ", "listing error", "crash", "timeout", "uncertain"]
    totals = {via: {k: 0 for k in order} for via in vias}
    for duplicate in (True, False):
        predictions = oracle_predictions(args.oracle, files, duplicate)
        setting = "duplicate" if duplicate else "no-duplicate"
        for pdf in files:
            for via in vias:
                if via == "dll":
                    outcome, detail = run_dll(args.host, copies[duplicate], pdf, args.timeout)
                else:
                    outcome, detail = run_tobri(args.tobri, pdf, duplicate, args.timeout)
                category, text = judge(predictions[pdf], outcome, detail)
                totals[via][category] += 1
                print("%-13s %-5s %-12s %s: %s" % (category, via, setting,
                                                   os.path.relpath(pdf, args.corpus), text))
                sys.stdout.flush()
    bad = 0
    for via in vias:
        print("total %s: " % via + ", ".join("%s %d" % (k, totals[via][k]) for k in order))
        bad += sum(totals[via][k] for k in ("differ", "listing error", "crash", "timeout"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
