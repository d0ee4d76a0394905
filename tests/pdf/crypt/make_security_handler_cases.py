#!/usr/bin/python3
"""Writes the known answers of security_handler_test.cpp: one small file
encrypted by qpdf in each way it can, and from it the /Encrypt values, the
first /ID, the file key qpdf reports, and one string and one stream as
stored (encrypted) and as qpdf decrypts them.

    tests/pdf/crypt/make_security_handler_cases.py > cases.inc

Then files whose owner password is empty (MuPDF writes them when given a
user password alone, qpdf only for AES-256): their dictionaries and the key
qpdf finds with the empty password. `--owner-cases` writes only those, which
need qpdf and mutool but not pikepdf.

Needs qpdf, mutool and pikepdf. The output is pasted into the tables of
tests/support/encryption_cases.cpp.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path


CASES = [
    ("r2_rc4_40", ["", "owner", "40"], []),
    ("r3_rc4_128", ["", "owner", "128", "--use-aes=n"], []),
    ("r4_rc4_128", ["", "owner", "128", "--use-aes=n", "--force-V4"], []),
    ("r4_aes_128", ["", "owner", "128", "--use-aes=y"], []),
    ("r4_rc4_clear_metadata", ["", "owner", "128", "--use-aes=n", "--cleartext-metadata"], []),
    ("r4_aes_clear_metadata", ["", "owner", "128", "--use-aes=y", "--cleartext-metadata"], []),
    ("r5_aes_256", ["", "owner", "256", "--force-R5"], []),
    ("r6_aes_256", ["", "owner", "256"], []),
    ("r6_clear_metadata", ["", "owner", "256", "--cleartext-metadata"], []),
]
# Files whose user password is not empty: only their dictionaries.
USER_PASSWORD_CASES = [
    ("user_r2", ["user", "owner", "40"]),
    ("user_r3", ["user", "owner", "128", "--use-aes=n"]),
    ("user_r4_aes", ["user", "owner", "128", "--use-aes=y"]),
    ("user_r5", ["user", "owner", "256", "--force-R5"]),
    ("user_r6", ["user", "owner", "256"]),
]


# Made with the user password "user" and the empty owner password.
OWNER_PASSWORD_CASES = [
    ("owner_r2", ["mutool", "clean", "-E", "rc4-40", "-U", "user"]),
    ("owner_r3", ["mutool", "clean", "-E", "rc4-128", "-U", "user"]),
    ("owner_r4_aes", ["mutool", "clean", "-E", "aes-128", "-U", "user"]),
    ("owner_r5", ["qpdf", "--encrypt", "user", "", "256", "--allow-insecure", "--force-R5", "--"]),
    ("owner_r6", ["mutool", "clean", "-E", "aes-256", "-U", "user"]),
]


def make_base(path):
    import pikepdf
    pdf = pikepdf.new()
    pdf.add_blank_page()
    content = b"BT /F1 12 Tf 72 720 Td (Hello, protected world) Tj ET\n"
    pdf.pages[0].Contents = pdf.make_indirect(pikepdf.Stream(pdf, content))
    pdf.docinfo["/Title"] = pikepdf.String("A title of some length, over two blocks")
    pdf.save(path, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable)


def literal_string(data, i):
    """The bytes of the literal string starting at data[i] == '('."""
    assert data[i:i + 1] == b"("
    out = bytearray()
    depth = 1
    i += 1
    escapes = {b"n": 10, b"r": 13, b"t": 9, b"b": 8, b"f": 12}
    while True:
        c = data[i:i + 1]
        if c == b"\\":
            n = data[i + 1:i + 2]
            if n in escapes:
                out.append(escapes[n]); i += 2
            elif n in b"01234567":
                m = re.match(rb"[0-7]{1,3}", data[i + 1:i + 4])
                out.append(int(m.group(0), 8) & 0xff); i += 1 + len(m.group(0))
            elif n == b"\r":
                i += 3 if data[i + 2:i + 3] == b"\n" else 2
            elif n == b"\n":
                i += 2
            else:
                out += n; i += 2
        elif c == b"(":
            depth += 1; out += c; i += 1
        elif c == b")":
            depth -= 1
            if depth == 0:
                return bytes(out)
            out += c; i += 1
        else:
            out += c; i += 1


def string_at(data, i):
    while data[i:i + 1] in b" \r\n\t":
        i += 1
    if data[i:i + 1] == b"(":
        return literal_string(data, i)
    m = re.match(rb"<([0-9A-Fa-f\s]*)>", data[i:])
    return bytes.fromhex(m.group(1).decode())


def object_body(data, num):
    m = re.search(rb"(?<![0-9])%d 0 obj" % num, data)
    return m.end()


def hexs(b):
    return '"' + b.hex() + '"'


def dictionary_fields(e, first_id):
    """The encryption_dictionary initialiser of /Encrypt `e`."""
    def b(k):
        return bytes(e[k]) if k in e else b""
    cf = []
    if "/CF" in e:
        for fname, f in e.CF.items():
            cf.append('{"%s", {"%s", %d}}' % (fname[1:], str(f.get("/CFM", "/None"))[1:],
                                              int(f.get("/Length", 0))))
    return ("{\"%s\", %d, %d, %d, %s,\n      %s,\n      %s, %s, %s, %du, %s,\n"
            "      {%s}, \"%s\", \"%s\", \"\", %s}" % (
                str(e.Filter)[1:], int(e.V), int(e.R), int(e.get("/Length", 0)),
                hexs(b("/O")), hexs(b("/U")), hexs(b("/OE")), hexs(b("/UE")), hexs(b("/Perms")),
                int(e.P) & 0xffffffff, "true" if bool(e.get("/EncryptMetadata", True)) else "false",
                ", ".join(cf), str(e.get("/StmF", "/Identity"))[1:],
                str(e.get("/StrF", "/Identity"))[1:], hexs(first_id)))


def shown_dictionary_fields(body, first_id):
    """The encryption_dictionary initialiser of an /Encrypt dictionary as
    qpdf's --show-object writes it."""
    def b(k):
        m = re.search(r"/%s <([0-9a-f]*)>" % k, body)
        return m.group(1) if m else ""
    top = re.sub(r"/CF << /StdCF << [^>]* >> >>", "", body)
    def n(k, fallback):
        m = re.search(r"/%s (-?[0-9]+)" % k, top)
        return int(m.group(1)) if m else fallback
    def name(k, fallback):
        m = re.search(r"/%s /(\w+)" % k, body)
        return m.group(1) if m else fallback
    cf = []
    m = re.search(r"/StdCF << ([^>]*) >>", body)
    if m:
        cf.append('{"StdCF", {"%s", %d}}' % (re.search(r"/CFM /(\w+)", m.group(1)).group(1),
                                             int(re.search(r"/Length ([0-9]+)", m.group(1)).group(1))))
    return ("{\"%s\", %d, %d, %d, \"%s\",\n      \"%s\",\n      \"%s\", \"%s\", \"%s\", %du, %s,\n"
            "      {%s}, \"%s\", \"%s\", \"\", \"%s\"}" % (
                name("Filter", ""), n("V", 0), n("R", 0), n("Length", 0), b("O"), b("U"), b("OE"), b("UE"),
                b("Perms"), n("P", 0) & 0xffffffff,
                "false" if "/EncryptMetadata false" in body else "true", ", ".join(cf),
                name("StmF", "Identity"), name("StrF", "Identity"), first_id))


def owner_password_cases(tmp):
    out = []
    base = Path(tmp, "empty.pdf")
    subprocess.run(["qpdf", "--empty", str(base)], check=True)
    for name, command in OWNER_PASSWORD_CASES:
        path = Path(tmp, name + ".pdf")
        if command[0] == "mutool":
            subprocess.run([*command, str(base), str(path)], check=True, capture_output=True)
        else:
            subprocess.run([command[0], str(base), *command[1:], str(path)], check=True)
        shown = subprocess.run(["qpdf", "--show-encryption-key", "--show-encryption", str(path)],
                               capture_output=True, text=True).stdout
        assert "Supplied password is owner password" in shown
        key = re.search(r"Encryption key = ([0-9a-f]*)", shown).group(1)
        trailer = subprocess.run(["qpdf", "--show-object=trailer", str(path)],
                                 capture_output=True, text=True).stdout
        first_id = re.search(r"/ID \[ <([0-9a-f]*)>", trailer).group(1)
        indirect = re.search(r"/Encrypt ([0-9]+) 0 R", trailer)
        encrypt = trailer[trailer.index("/Encrypt <<"):trailer.index(">> /ID")] if not indirect else \
            subprocess.run(["qpdf", "--show-object=" + indirect.group(1), str(path)],
                           capture_output=True, text=True).stdout
        out.append("    {\"%s\", %s, \"%s\"}," % (name, shown_dictionary_fields(encrypt, first_id), key))
    return out


def main():
    if sys.argv[1:] == ["--owner-cases"]:
        with tempfile.TemporaryDirectory() as tmp:
            sys.stdout.write("\n".join(owner_password_cases(tmp)) + "\n")
        return
    import pikepdf
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        base = Path(tmp, "base.pdf")
        make_base(str(base))
        for name, enc, extra in CASES:
            path = Path(tmp, name + ".pdf")
            subprocess.run(["qpdf", "--allow-weak-crypto", "--encrypt", *enc, "--", "--compress-streams=n",
                            "--object-streams=disable", *extra, str(base), str(path)], check=True)
            shown = subprocess.run(["qpdf", "--show-encryption-key", "--show-encryption", str(path)],
                                   capture_output=True, text=True).stdout
            key = re.search(r"Encryption key = ([0-9a-f]*)", shown).group(1)
            data = path.read_bytes()
            pdf = pikepdf.open(str(path))
            e = pdf.trailer.Encrypt
            first_id = bytes(pdf.trailer.ID[0])
            info = pdf.trailer.Info
            title_num = info.objgen[0]
            contents = pdf.pages[0].Contents
            stream_num = contents.objgen[0]
            title_plain = bytes(info.Title)
            stream_plain = contents.read_raw_bytes()

            body = object_body(data, title_num)
            t = data.index(b"/Title", body) + len(b"/Title")
            title_cipher = string_at(data, t)
            body = object_body(data, stream_num)
            length = int(contents.get("/Length"))
            s = re.compile(rb"stream\r?\n").search(data, body).end()
            stream_cipher = data[s:s + length]

            out.append("    {\"%s\", %s, \"%s\",\n"
                       "     %d, %s, %s,\n"
                       "     %d, %s, %s}," % (
                           name, dictionary_fields(e, first_id), key,
                           title_num, hexs(title_cipher), hexs(title_plain),
                           stream_num, hexs(stream_cipher), hexs(stream_plain)))
        out.append("")
        for name, enc in USER_PASSWORD_CASES:
            path = Path(tmp, name + ".pdf")
            subprocess.run(["qpdf", "--allow-weak-crypto", "--encrypt", *enc, "--", str(base), str(path)],
                           check=True)
            pdf = pikepdf.open(str(path), password="user")
            out.append("    {\"%s\", %s}," % (name, dictionary_fields(pdf.trailer.Encrypt,
                                                                        bytes(pdf.trailer.ID[0]))))
        out.append("")
        out += owner_password_cases(tmp)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
