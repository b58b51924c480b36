#!/usr/bin/python3
"""wp4 pdf interrupted while the real LibreOffice converts.

    pdf_interrupt.py WP4

A batch of three documents (-j 3), run with a TMPDIR of its own, is sent
SIGINT once LibreOffice (soffice.bin) runs and has made its temporary
files: wp4 must die by SIGINT (130 in the shell), with no process it
started left alive, its TMPDIR empty (the profile directories and
LibreOffice's own temporary files gone) and no output file. Exits 77 (skipped) where LibreOffice is missing. The CliPdf
tests cover the other signals, the timeout and LibreOffice's failures with
a stand-in soffice.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def started_by(mark):
    """The live processes whose environment holds `mark`: (pid, name)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/comm", "rb") as f:
                name = f.read().decode(errors="replace").strip()
        except OSError:
            continue
        if mark.encode() in env:
            found.append((int(pid), name))
    return found


def lo_temporary_files(tmp):
    """What LibreOffice has made in its TMPDIR: wp4 gives it TMPDIR/wp4-pdf-*/tmp
    (anything else in TMPDIR is LibreOffice's too)."""
    made = [n for n in os.listdir(tmp) if not n.startswith("wp4-pdf-")]
    for job in glob.glob(os.path.join(tmp, "wp4-pdf-*", "tmp")):
        try:
            made += os.listdir(job)
        except OSError:
            pass
    return made


def main():
    wp4 = sys.argv[1]
    if not shutil.which("soffice"):
        print("skipped: needs LibreOffice (soffice on the PATH)")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="wp4-pdf-interrupt-") as work:
        tmp, src, out = (os.path.join(work, d) for d in ("tmp", "in", "out"))
        os.makedirs(tmp)
        os.makedirs(src)
        # Plain text is a valid document; long enough for LibreOffice to be
        # busy for a while.
        text = b"".join(b"Paragraph %d of a document long enough to keep LibreOffice busy.\n" % i
                        for i in range(3000))
        for name in ("a", "b", "c"):
            with open(os.path.join(src, name + ".wp4"), "wb") as f:
                f.write(text)
        mark = "WP4_PDF_INTERRUPT=" + work
        env = {**os.environ, "TMPDIR": tmp, "WP4_PDF_INTERRUPT": work}
        p = subprocess.Popen([wp4, "pdf", "--force", "-q", "-j", "3", "-r", src, "-o", out], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 120
        running = False
        while not running and p.poll() is None and time.monotonic() < deadline:
            # Interrupted once soffice.bin runs and has made its temporary files.
            running = any(name == "soffice.bin" for _, name in started_by(mark)) and lo_temporary_files(tmp)
            if not running:
                time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        err = p.communicate(timeout=60)[1].decode(errors="replace")
        if not running:
            failures.append(f"soffice.bin was never seen running (wp4 exit {p.returncode}): {err[:300]}")
        elif p.returncode != -signal.SIGINT:
            failures.append(f"wp4 pdf ended with {p.returncode}, not by SIGINT: {err[:300]}")
        left = started_by(mark)
        for pid, _ in left:
            os.kill(pid, signal.SIGKILL)  # a failing run leaves none either
        if left:
            failures.append(f"still running after the interrupt: {left}")
        for d in (tmp, out):
            files = [os.path.join(r, n) for r, ds, fs in os.walk(d) for n in ds + fs] if os.path.isdir(d) else []
            if files:
                failures.append(f"left in {d}: {files[:5]}")
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
