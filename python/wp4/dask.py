"""Converting a tree of documents on a Dask distributed cluster.

    python3 -m wp4.dask SRC OUT --to FORMAT (--local N | --scheduler ADDRESS)
                        [--report FILE] [--batch K] [--timeout S] [--subdocs MODE]
                        [--codepage N] [--force] [--password-file FILE]

Every regular file under SRC is converted by the module wp4 inside a
worker, in tasks of K files, and written under OUT exactly where
``wp4 FORMAT -r SRC -o OUT`` writes it. The tree is walked as the command
walks it: names starting with "." skipped, links to directories not
followed, OUT never entered; ``dir/letter.wp4`` becomes
``OUT/dir/letter.txt`` (a name without an extension gets one added); an
input whose output would be an input, or is written by an earlier input, is
not converted. A broken link or a directory that cannot be read is
recorded as failed. Workers need SRC and OUT at the same paths: a
shared file system.

One bad file never stops the run: it is recorded in the report and the
others go on. An output is written as it is converted (the worker's memory
stays small whatever the document's size) under a temporary name unique to
the worker process, and renamed when complete, so an output that exists is
complete, and a second run skips it (status "skipped").

The report (``--report FILE``) is JSON Lines, one object per input,
appended to FILE (as ``wp4 --report`` appends):
``path``, ``status`` (``converted``, ``warnings``: converted with malformed
codes, ``skipped``: the output was already complete, ``not-wp4``: another
format, recognised and not converted, ``encrypted``, ``failed``,
``timeout``, ``clash``: its output is an input or another input's), ``output`` (the
output's path, null when none was written), ``input_sha256`` and
``output_sha256``, ``message`` (why, when something went wrong),
``malformed`` (how many malformed codes), ``seconds`` and ``options`` (the
format and the options in force). A skipped file's line has no
``malformed``, its ``output`` and ``output_sha256`` are null (nothing was
written), its ``options`` are this run's, and ``skipped`` says what was kept
and who made it: ``{"reason": "exists", "output": {"path": ...},
"earlier": LINE}``, LINE being the last earlier line of the same report
file that converted that output (copied whole: its options, malformed
codes and hash), or null when the report does not know which run made it.
So a query for warnings finds the files whose outputs hold them, and no
line claims options that did not make its output. Every file is identified
first, as the command does (``--force`` converts whatever it is given). The exit status
is 0 when no file failed (files of other formats are skipped, not failed),
1 otherwise, 2 for a bad command line.

``--password-file FILE`` opens locked documents with the password on the
first line of FILE, as ``wp4 --password-file`` does (a wrong one is
recorded as ``encrypted`` with its message; plain documents are converted
as ever). The password goes to the workers with their tasks; it is never
written to the report.

``--local N`` starts a cluster of N worker processes (one thread each) on
this machine's loopback; ``--scheduler ADDRESS`` uses a running one (``dask
scheduler`` on one machine, ``dask worker ADDRESS`` on the others).
"""
from __future__ import annotations

import argparse
import errno
import hashlib
import importlib
import json
import os
import socket
import stat
import sys
import time
import warnings
from itertools import count
from typing import IO, Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import wp4

#: One report line, as JSON.
Line = Dict[str, Any]

#: The extension of each format's output, as the command names them.
EXTENSIONS = {"text": ".txt", "html": ".html", "md": ".md", "json": ".json", "odt": ".odt", "docx": ".docx"}

_names = count()  # temporary names, unique within the process
_HOST = socket.gethostname()[:40]


def walk(src: str, out: Optional[str] = None, errors: Optional[List[Tuple[str, str]]] = None) -> List[str]:
    """Every regular file under src, relative, sorted in byte order, as the
    command walks a tree: hidden names skipped, a link to a file included,
    a link to a directory not followed, the output directory `out` never
    entered (so a second run does not read its own outputs), other kinds of
    file skipped. A broken link or a directory that cannot be read is put
    in `errors` as (path, why)."""
    def same(st: os.stat_result, other: Optional[Tuple[int, int]]) -> bool:
        return other is not None and (st.st_dev, st.st_ino) == other

    out_id = None
    if out is not None:
        try:
            st = os.stat(out)
            out_id = (st.st_dev, st.st_ino)
        except OSError:
            pass
    found: List[str] = []

    def directory(rel: str) -> None:
        path = os.path.join(src, rel) if rel else src
        try:
            names = sorted(os.listdir(path), key=os.fsencode)
        except OSError as e:
            if errors is not None:
                errors.append((path, f"cannot read the directory: {e.strerror}"))
            return
        for name in names:
            if name.startswith("."):
                continue
            child_rel = os.path.join(rel, name) if rel else name
            child = os.path.join(src, child_rel)
            try:
                st = os.lstat(child)
                link = os.path.islink(child)
                if link:
                    st = os.stat(child)
            except OSError as e:
                if errors is not None:
                    errors.append((child, "broken symbolic link" if e.errno == errno.ENOENT
                                   else f"cannot follow the symbolic link: {e.strerror}"))
                continue
            if stat.S_ISDIR(st.st_mode):
                if not link and not same(st, out_id):
                    directory(child_rel)
            elif stat.S_ISREG(st.st_mode):
                found.append(child_rel)

    directory("")
    return sorted(found, key=os.fsencode)


def _recorded(options: Dict[str, Any], to: str) -> Dict[str, Any]:
    """The options as the report records them: the format, and never the
    password (only that one was given)."""
    shown = {k: v for k, v in options.items() if k != "password"}
    if options.get("password") is not None:
        shown["password"] = True
    return dict(shown, format=to)


def read_password(path: str) -> str:
    """The first line of a password file, without its line end."""
    with open(path, "rb") as f:
        line = f.readline().rstrip(b"\n").rstrip(b"\r")
    if not line:
        raise ValueError(f"the first line of the password file {path} is empty")
    return line.decode("utf-8")  # a UnicodeDecodeError is a ValueError


def output_name(relative: str, to: str) -> str:
    """dir/letter.wp4 -> dir/letter.txt; dir/LETTER -> dir/LETTER.txt."""
    head, base = os.path.split(relative)
    dot = base.rfind(".")
    stem = base[:dot] if dot > 0 else base
    return os.path.join(head, stem + EXTENSIONS[to])


def plan(src: str, out: str, to: str, errors: Optional[List[Tuple[str, str]]] = None
         ) -> Iterator[Tuple[str, str, Optional[str]]]:
    """(relative input, relative output, refusal) per input, as the command
    plans a tree: an input whose output is an input (by name or as the same
    file) or is written by an earlier input is refused, and the refusal
    says why."""
    rels = walk(src, out, errors)
    names = {os.path.abspath(os.path.join(src, r)) for r in rels}
    ids = {}
    for r in rels:
        try:
            st = os.stat(os.path.join(src, r))
            ids[(st.st_dev, st.st_ino)] = os.path.join(src, r)
        except OSError:
            pass
    writers: Dict[str, str] = {}
    for rel in rels:
        out_rel = output_name(rel, to)
        target = os.path.abspath(os.path.join(out, out_rel))
        other = target if target in names else None
        if other is None:
            try:
                st = os.stat(target)
                other = ids.get((st.st_dev, st.st_ino))
            except OSError:
                pass
        if other is not None:
            yield rel, out_rel, f"not converted: its output {target} is the input {other}"
        elif target in writers:
            yield rel, out_rel, f"not converted: {writers[target]} is written to {target} already"
        else:
            writers[target] = os.path.join(src, rel)
            yield rel, out_rel, None


def _sha256_file(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class _Hashed:
    """A binary file that hashes what is written to it, so an output's hash
    is taken as it is written."""

    def __init__(self, f: IO[bytes]):
        self.f = f
        self.sha256 = hashlib.sha256()

    def write(self, data: bytes) -> int:
        self.sha256.update(data)
        return self.f.write(data)


def _write(path: str, make: Callable[[_Hashed], object]) -> str:
    """Writes what make() writes to the file it is given under a temporary
    name in path's directory, then renames it; answers the output's SHA-256.
    The name is hidden (a walk skips it), unique to this machine, process
    and call, so workers of one run, or of two runs, never share one on a
    shared file system, and short (under 100 bytes, whatever the output's
    own name)."""
    directory = os.path.dirname(path)
    os.makedirs(directory, exist_ok=True)
    part = os.path.join(directory, f".wp4-{_HOST}-{os.getpid()}-{next(_names)}.part")
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            hashed = _Hashed(f)
            make(hashed)
        os.replace(part, path)
        return hashed.sha256.hexdigest()
    except BaseException:
        try:
            os.unlink(part)
        except OSError:
            pass
        raise


def _line(path: str, status: str, options: Dict[str, Any], to: str, message: Optional[str] = None) -> Line:
    """A report line with nothing converted yet."""
    return {"path": path, "status": status, "output": None, "input_sha256": None, "output_sha256": None,
            "message": message, "malformed": 0, "seconds": 0.0, "options": _recorded(options, to)}


def convert_one(src: str, out: str, rel: str, out_rel: str, to: str, options: Dict[str, Any],
                timeout: Optional[float], refusal: Optional[str] = None) -> Line:
    """Converts SRC/rel to OUT/out_rel and answers its report line; with a
    refusal (from plan), only records it. An output that exists is kept:
    the line says so (``skipped``; ``earlier``, which run made it, is the
    report's to fill in)."""
    path = os.path.join(src, rel)
    record = _line(path, "", options, to)
    started = time.perf_counter()
    try:
        if refusal is not None:
            record.update(status="clash", message=refusal)
            return record
        target = os.path.join(out, out_rel)
        if os.path.isfile(target):
            del record["malformed"]  # not known: this run converted nothing
            record.update(status="skipped", input_sha256=_sha256_file(path), message="its output exists: kept",
                          skipped={"reason": "exists", "output": {"path": target}, "earlier": None})
            return record
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", wp4.MalformedCodeWarning)
            done: List[wp4.Converted] = []
            sha256 = _write(target, lambda f: done.append(wp4.convert(path, to=to, timeout=timeout, out=f, **options)))
        record["input_sha256"] = _sha256_file(path)
        malformed = [w for w in caught if issubclass(w.category, wp4.MalformedCodeWarning)]
        # The count of every code, not of the warnings (the first ten and
        # one that counts the rest).
        record.update(status="warnings" if malformed else "converted", output=target, output_sha256=sha256,
                      malformed=done[0].malformed)
        if malformed:
            record["message"] = str(malformed[0].message)
    except wp4.NotWp4Error as e:
        record.update(status="not-wp4", message=str(e))
    except wp4.EncryptedError as e:
        record.update(status="encrypted", message=str(e))
    except wp4.Timeout:
        record.update(status="timeout", message=f"not converted within {timeout} s")
    except (OSError, wp4.Error) as e:
        record.update(status="failed", message=str(e))
    except Exception as e:  # never let one file stop the batch
        record.update(status="failed", message=f"{type(e).__name__}: {e}")
    finally:
        record["seconds"] = round(time.perf_counter() - started, 6)
    if record["input_sha256"] is None and record["status"] != "clash":
        try:
            record["input_sha256"] = _sha256_file(path)
        except OSError:
            pass  # unreadable: the message says why
    return record


def convert_batch(src: str, out: str, items: Sequence[Tuple[str, str, Optional[str]]], to: str,
                  options: Dict[str, Any], timeout: Optional[float]) -> List[Line]:
    """One task: a batch of files (plan's triples), converted one after
    another in the worker. Answers one report line per file."""
    return [convert_one(src, out, rel, out_rel, to, options, timeout, refusal) for rel, out_rel, refusal in items]


def _batches(items: List[Tuple[str, str, Optional[str]]], k: int) -> Iterator[List[Tuple[str, str, Optional[str]]]]:
    for i in range(0, len(items), k):
        yield items[i:i + k]


def _made(line: Any) -> Optional[str]:
    """The output a report line says was converted and written: wp4.dask's
    lines (status converted or warnings) and the command's (result
    converted, an output file), as an absolute path; None for any other."""
    if not isinstance(line, dict):
        return None
    output = line.get("output")
    if line.get("status") in ("converted", "warnings") and isinstance(output, str):
        return os.path.abspath(output)
    if line.get("result") == "converted" and isinstance(output, dict) and isinstance(output.get("path"), str):
        return None if output["path"] == "-" else os.path.abspath(output["path"])
    return None


class EarlierRuns:
    """Which line of a report file made each output: the last line that
    converted it, for the outputs asked about (those of this run's plan, so
    memory holds no more than the plan). A line cut short by a run that was
    killed is passed over. Lines are read again from the file when asked."""

    def __init__(self, report: str, outputs: Sequence[str]):
        self.report = report
        self.at: Dict[str, int] = {}
        wanted = {os.path.abspath(o) for o in outputs}
        try:
            f = open(report, "rb")
        except FileNotFoundError:
            return
        with f:
            offset = 0
            for raw in f:
                try:
                    made = _made(json.loads(raw))
                except ValueError:
                    made = None
                if made in wanted:
                    self.at[made] = offset
                offset += len(raw)

    def __call__(self, output: str) -> Optional[Line]:
        offset = self.at.get(os.path.abspath(output))
        if offset is None:
            return None
        with open(self.report, "rb") as f:
            f.seek(offset)
            line: Line = json.loads(f.readline())
            return line


def open_report(path: str) -> IO[str]:
    """The report file, opened to append; a line a killed run left without
    its end is ended first, so the next line stands on its own."""
    report = open(path, "a+", encoding="utf-8")
    if report.tell() > 0:
        with open(path, "rb") as f:
            f.seek(-1, os.SEEK_END)
            if f.read(1) != b"\n":
                report.write("\n")
    return report


def _distributed() -> Any:
    # Imported by name when it is needed: the module wp4.dask loads without
    # it, and its types are not checked through this package.
    return importlib.import_module("distributed")


def run(client: Any, src: str, out: str, to: str, *, batch: int = 64, timeout: Optional[float] = None,
        options: Optional[Dict[str, Any]] = None, report: Optional[IO[str]] = None,
        earlier: Optional[Callable[[str], Optional[Line]]] = None) -> Dict[str, int]:
    """Converts the tree on the cluster of `client`; writes one report line
    per input to `report` (a text file, or None) as results come in, and
    answers how many inputs ended in each status. `earlier` answers, for a
    kept output, the line of the report that made it (EarlierRuns)."""
    options = dict(options or {})
    src, out = os.path.abspath(src), os.path.abspath(out)
    errors: List[Tuple[str, str]] = []
    items = list(plan(src, out, to, errors))
    if earlier is None and report is not None and hasattr(report, "name") and os.path.exists(report.name):
        earlier = EarlierRuns(report.name, [os.path.join(out, o) for _, o, _ in items])
    counts: Dict[str, int] = {}

    def emit(line: Line) -> None:
        counts[line["status"]] = counts.get(line["status"], 0) + 1
        if line["status"] == "skipped" and earlier is not None:
            line["skipped"]["earlier"] = earlier(line["skipped"]["output"]["path"])
        if report is not None:
            report.write(json.dumps(line, sort_keys=True) + "\n")

    for path, why in errors:  # what the walk could not follow: not inputs, but failures
        emit(_line(path, "failed", options, to, why))
    futures = {}
    for part in _batches(items, batch):
        f = client.submit(convert_batch, src, out, part, to, options, timeout, pure=False)
        futures[f] = part
    for future in _distributed().as_completed(futures):
        try:
            lines = future.result()
        except Exception as e:  # the worker died (or was lost) with this batch
            lines = [_line(os.path.join(src, rel), "failed", options, to,
                           f"the task failed: {type(e).__name__}: {e}") for rel, _, _ in futures[future]]
        for line in lines:
            emit(line)
        if report is not None:
            report.flush()
        future.release()
    return counts


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m wp4.dask",
                                     description="Convert a tree of WordPerfect 4 documents on a Dask cluster.")
    parser.add_argument("src", metavar="SRC", help="the tree of documents")
    parser.add_argument("out", metavar="OUT", help="where the outputs go, named as wp4 FORMAT -r SRC -o OUT names them")
    parser.add_argument("--to", required=True, choices=sorted(wp4.FORMATS), metavar="FORMAT",
                        help="output format: " + ", ".join(sorted(wp4.FORMATS)))
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--local", type=int, metavar="N", help="start a local cluster of N worker processes")
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster (tcp://host:8786)")
    parser.add_argument("--report", metavar="FILE", help="JSON Lines, one line per input")
    parser.add_argument("--batch", type=int, default=64, metavar="K", help="files per task (default 64)")
    parser.add_argument("--timeout", type=float, metavar="S", help="seconds a file may take (default: no limit)")
    parser.add_argument("--subdocs", choices=["end", "inline", "omit"], default="end",
                        help="where headers, footers and notes go (default end)")
    parser.add_argument("--codepage", type=int, default=437, choices=wp4.CODEPAGES, metavar="N",
                        help="code page of extended characters: " + ", ".join(map(str, wp4.CODEPAGES)) +
                        " (default 437)")
    parser.add_argument("--force", action="store_true", help="convert every file, whatever it is identified as")
    parser.add_argument("--password-file", metavar="FILE",
                        help="the password of locked documents: the first line of FILE")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.src):
        parser.error(f"{args.src}: not a directory")
    if args.batch < 1 or (args.local is not None and args.local < 1) or (args.timeout is not None and args.timeout <= 0):
        parser.error("--batch and --local take a number from 1, --timeout seconds above 0")

    options: Dict[str, Any] = {"subdocs": args.subdocs, "codepage": args.codepage, "force": args.force}
    if args.password_file is not None:
        try:
            options["password"] = read_password(args.password_file)
        except (OSError, ValueError) as e:
            parser.error(f"--password-file: {e}")

    import logging

    distributed = _distributed()
    if args.local is not None:
        cluster = distributed.LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
        client = distributed.Client(cluster)
    else:
        cluster, client = None, distributed.Client(args.scheduler)
    report = open_report(args.report) if args.report else None
    try:
        counts = run(client, args.src, args.out, args.to, batch=args.batch, timeout=args.timeout,
                     options=options, report=report)
    finally:
        if report is not None:
            report.close()
        client.close()
        if cluster is not None:
            cluster.close()
    total = sum(counts.values())
    print(f"wp4.dask: {total} file{'' if total == 1 else 's'}: " +
          ", ".join(f"{n} {status}" for status, n in sorted(counts.items())), file=sys.stderr)
    return 1 if any(counts.get(s) for s in ("failed", "timeout", "clash")) else 0


if __name__ == "__main__":
    # Run as the module wp4.dask, not as __main__, so the tasks name
    # functions the workers can import.
    from wp4 import dask as _module

    sys.exit(_module.main())
