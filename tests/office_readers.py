#!/usr/bin/python3
"""The ODT, flat ODT and DOCX outputs, read by the programs that read them.

    office_readers.py WP4 SOURCE_DIR

For the bundled samples and a few documents built here: each package is a
valid zip (the ODT's mimetype first and stored) whose XML parts are
well-formed (xmllint); LibreOffice headless opens each (its own profile
directory) and its text holds every word of `wp4 text --subdocs=omit`;
pandoc reads each DOCX, notes included. `wp4 pdf` makes PDF/A-2b of each:
pdfinfo -meta declares PDF/A part 2, pdftotext gives every word, and it has
at least the document's hard pages plus one pages; without soffice on the
PATH `wp4 pdf` exits 2. Exits 77 (skipped) where LibreOffice or xmllint is
missing; the pandoc and PDF checks are skipped, with a message, where
pandoc or poppler's tools are.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def built_documents():
    """Small documents with what the samples may lack."""
    tabs = bytes([0xF1]) + bytes(52)
    bitmap = bytearray(32)
    for col in (20, 40, 50):
        bitmap[col >> 3] |= 0x80 >> (col & 7)
    tabs += bytes(bitmap) + bytes([0x06, 0x30]) + bytes(18) + bytes([0xF1])
    header = bytes([0xD1, 4, 0, 0xFF, 0xFF, 0, 0]) + b"Running head" + bytes([0xFF, 0, 4, 0xD1])
    footer = bytes([0xD1, 2 << 2 | 3, 0, 0xFF, 0xFF, 0, 0]) + b"Odd footer" + bytes([0xFF, 0, 2 << 2 | 3, 0xD1])
    note = bytes([0xE2, 1, 0xFF, 0x0A, 0x4B]) + b"Footnote words here" + bytes([0xE2])
    doc = (header + footer + b"Columns follow\n" + tabs + b"Item\tCount\tPrice\tTotal\nPaper\t12\t4.50\t54.00\n"
           + bytes([0x9D]) + b"Bold" + bytes([0x9C]) + b" and " + bytes([0x94]) + b"under" + bytes([0x95])
           + b" text" + note + b" after the note.\n" + bytes([0xC3, 0, 0, 0, 0xC3]) + b"Centred line\n"
           + b"Before the page" + bytes([0x0C]) + b"after the page break <&> done\n")
    def defined(kind, occurs, text):
        d = occurs << 2 | kind
        return bytes([0xD1, d, 0, 0xFF, 0xFF, 0, 0]) + text + bytes([0xFF, 0, d, 0xD1])
    # Headers that change at a hard page: each page shows its own.
    pages = (defined(0, 1, b"HeadOne") + defined(2, 1, b"FootAll") + b"page one text\n" + bytes([0x0C])
             + defined(0, 1, b"HeadTwo") + b"page two text\n" + bytes([0x0C]) + defined(0, 0, b"gone")
             + b"page three\n")
    return {"built.wp4": doc, "pages.wp4": pages}


def words(text):
    return text.replace("\u00ad", "").split()


SCRIPTS = str.maketrans("\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079"
                        "\u2080\u2081\u2082\u2083\u2084\u2085\u2086\u2087\u2088\u2089",
                        "01234567890123456789")


def pandoc_plain(text):
    """pandoc's plain text without its marks for attributes: ~~struck~~,
    x^(i), x_(i), Unicode super- and subscript digits."""
    text = re.sub(r"[\^_]\(([^)]*)\)", r"\1", text.replace("~~", ""))
    return " ".join(text.replace("\u00ad", "").translate(SCRIPTS).split())


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def main():
    wp4, src = sys.argv[1], sys.argv[2]
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    xmllint = shutil.which("xmllint")
    if not soffice or not xmllint:
        print("skipped: needs LibreOffice (soffice) and xmllint (libxml2-utils)")
        return SKIP
    pandoc = shutil.which("pandoc")
    failures = []
    with tempfile.TemporaryDirectory() as work:
        docs = sorted(glob.glob(os.path.join(src, "examples", "*.wp4")))
        for name, data in built_documents().items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            docs.append(path)
        formats = [("odt", []), ("fodt", ["--flat"])]
        if run([wp4, "help", "docx"]).returncode == 0:
            formats.append(("docx", []))
        outputs = []  # (document, output file, format)
        for doc in docs:
            stem = os.path.splitext(os.path.basename(doc))[0]
            for fmt, extra in formats:
                out = os.path.join(work, "out", fmt, stem + "." + fmt)
                os.makedirs(os.path.dirname(out), exist_ok=True)
                r = run([wp4, fmt.replace("fodt", "odt"), "--force", "-q", *extra, "-o", out, doc])
                if r.returncode != 0:
                    failures.append(f"{doc}: wp4 {fmt} exit {r.returncode}: {r.stderr.decode()}")
                    continue
                outputs.append((doc, out, fmt))

        # Valid zips of well-formed XML; flat documents well-formed.
        for doc, out, fmt in outputs:
            parts = []
            if fmt == "fodt":
                parts.append(out)
            else:
                try:
                    with zipfile.ZipFile(out) as z:
                        bad = z.testzip()
                        if bad:
                            failures.append(f"{out}: member {bad} is damaged")
                        infos = z.infolist()
                        if fmt == "odt" and (infos[0].filename != "mimetype" or
                                             infos[0].compress_type != zipfile.ZIP_STORED or infos[0].extra):
                            failures.append(f"{out}: mimetype is not the first member, stored, without extra field")
                        for info in infos:
                            if info.filename.endswith((".xml", ".rels")):
                                p = os.path.join(work, "xml", fmt, os.path.basename(out), info.filename)
                                os.makedirs(os.path.dirname(p), exist_ok=True)
                                with open(p, "wb") as f:
                                    f.write(z.read(info))
                                parts.append(p)
                except zipfile.BadZipFile as e:
                    failures.append(f"{out}: not a zip: {e}")
            for p in parts:
                r = run([xmllint, "--noout", p])
                if r.returncode != 0:
                    failures.append(f"{out}: {p} is not well-formed: {r.stderr.decode()[:500]}")

        # LibreOffice opens each and its text holds every word.
        profile = os.path.join(work, "profile")
        txt = os.path.join(work, "txt")
        by_format = {}
        for doc, out, fmt in outputs:
            by_format.setdefault(fmt, []).append((doc, out))
        for fmt, items in by_format.items():
            outdir = os.path.join(txt, fmt)
            r = run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                     "--convert-to", "txt:Text (encoded):UTF8", "--outdir", outdir, *[o for _, o in items]],
                    timeout=600)
            for doc, out in items:
                t = os.path.join(outdir, os.path.splitext(os.path.basename(out))[0] + ".txt")
                if not os.path.exists(t):
                    failures.append(f"{out}: LibreOffice did not open it: {r.stderr.decode()[:500]}")
                    continue
                with open(t, encoding="utf-8-sig", errors="replace") as f:
                    office_text = f.read().replace("\u00ad", "")
                plain = run([wp4, "text", "--subdocs=omit", "--force", "-q", doc]).stdout.decode()
                missing = [w for w in words(plain) if w not in office_text]
                if missing:
                    failures.append(f"{out}: LibreOffice's text lacks {missing[:10]}")

        # pandoc reads the DOCX, notes included.
        if "docx" in by_format:
            if not pandoc:
                print("pandoc check skipped: pandoc is not installed")
            else:
                for doc, out in by_format["docx"]:
                    r = run([pandoc, "-f", "docx", "-t", "plain", "--wrap=none", out])
                    if r.returncode != 0:
                        failures.append(f"{out}: pandoc failed: {r.stderr.decode()[:500]}")
                        continue
                    text = pandoc_plain(r.stdout.decode())
                    plain = run([wp4, "text", "--subdocs=omit", "--force", "-q", doc]).stdout.decode()
                    missing = [w for w in words(plain) if w not in text]
                    if missing:
                        failures.append(f"{out}: pandoc's text lacks {missing[:10]}")
                    if doc.endswith("built.wp4") and "Footnote words here" not in text:
                        failures.append(f"{out}: pandoc's text lacks the note")

        # PDF/A-2b through LibreOffice.
        pdfinfo, pdftotext = shutil.which("pdfinfo"), shutil.which("pdftotext")
        if run([wp4, "help", "pdf"]).returncode != 0:
            pass
        elif not pdfinfo or not pdftotext:
            print("PDF check skipped: pdfinfo and pdftotext (poppler-utils) are not installed")
        else:
            pdfdir = os.path.join(work, "pdf")
            r = run([wp4, "pdf", "--force", "-q", "-o", pdfdir + "/", *docs], timeout=900)
            if r.returncode != 0:
                failures.append(f"wp4 pdf exit {r.returncode}: {r.stderr.decode()[:500]}")
            for doc in docs:
                pdf = os.path.join(pdfdir, os.path.splitext(os.path.basename(doc))[0] + ".pdf")
                if not os.path.exists(pdf):
                    failures.append(f"{doc}: no PDF")
                    continue
                meta = run([pdfinfo, "-meta", pdf]).stdout.decode()
                if "<pdfaid:part>2</pdfaid:part>" not in meta and 'pdfaid:part="2"' not in meta:
                    failures.append(f"{pdf}: does not declare PDF/A-2")
                info = run([pdfinfo, pdf]).stdout.decode()
                pages = int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))
                counts = run([wp4, "info", doc]).stdout.decode()
                hard = int(re.search(r"^hard pages: (\d+)", counts, re.M).group(1))
                if pages < hard + 1:
                    failures.append(f"{pdf}: {pages} pages for {hard} hard pages")
                text = run([pdftotext, "-enc", "UTF-8", pdf, "-"]).stdout.decode().replace("\u00ad", "")
                text = " ".join(text.split())
                plain = run([wp4, "text", "--subdocs=omit", "--force", "-q", doc]).stdout.decode()
                missing = [w for w in words(plain) if w not in text]
                if missing:
                    failures.append(f"{pdf}: pdftotext's text lacks {missing[:10]}")
                if doc.endswith("pages.wp4"):
                    # Each page with its own header, the footer on all.
                    want = {1: ["HeadOne", "FootAll"], 2: ["HeadTwo", "FootAll"], 3: ["FootAll"]}
                    for page, ws in want.items():
                        t = run([pdftotext, "-f", str(page), "-l", str(page), pdf, "-"]).stdout.decode()
                        got = [w for w in ("HeadOne", "HeadTwo", "FootAll") if w in t]
                        if got != ws:
                            failures.append(f"{pdf}: page {page} shows {got}, not {ws}")
        # Without LibreOffice: refused, exit status 2.
        empty = os.path.join(work, "empty-path")
        os.makedirs(empty)
        r = run([wp4, "pdf", "-o", os.path.join(work, "none.pdf"), docs[0]], env={**os.environ, "PATH": empty})
        if r.returncode != 2 or b"LibreOffice" not in r.stderr:
            failures.append(f"wp4 pdf without soffice: exit {r.returncode}, {r.stderr.decode()[:200]}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(outputs)} outputs of {len(docs)} documents checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
