"""WordPerfect 4 documents from Python, through the wp4filter host kit.

    >>> import wp4
    >>> text = wp4.convert("letter.wp4")                  # what `wp4 text` writes
    >>> page = wp4.convert(data, to="html", subdocs="inline")
    >>> done = wp4.convert("big.wp4", to="odt", out="big.odt")   # streamed: memory stays small
    >>> for p in wp4.paragraphs("letter.wp4"):
    ...     print(p.number, p.text)
    >>> rest = wp4.convert("letter.wp4", from_paragraph=40, bookmark=marks[39])

Every call decodes with the filter built into the module (or a module given
by ``module=``) and releases the GIL while it does, so threads convert in
parallel; calls share nothing. The output equals the ``wp4`` command's byte
for byte for the same document and options.

Errors: a file that cannot be opened raises :class:`OSError` (its subclass
for the errno, e.g. :class:`FileNotFoundError`); a read that fails inside a
document raises :class:`ReadError` (an :class:`OSError` and a
:class:`Error`, with the byte offset); under ``strict=True`` a malformed code
raises :class:`DecodeError` with its byte offset. Without ``strict`` each
malformed code is a :class:`MalformedCodeWarning` and the conversion goes
on, as the command does.

A locked (encrypted) WordPerfect 4.2 document is read with ``password=``:
the document is decrypted as it is read, nothing is written to disk, and
the password is kept nowhere. A wrong one raises :class:`PasswordError`.
"""
from __future__ import annotations

import io
import operator
import os
import secrets
import stat
import tempfile
import warnings
from dataclasses import dataclass
from types import TracebackType
from typing import (Any, Callable, Dict, Iterator, List, Literal, NotRequired, Optional, Protocol, Tuple, Type,
                    TypedDict, Union, overload)

from . import _wp4

__all__ = [
    "CODEPAGES", "FILTER_LIMIT", "FORMATS", "Bookmark", "Converted", "DecodeError", "EncryptedError", "Error",
    "FilterIdentity", "FilterLimitWarning", "Identification", "MalformedCodeWarning", "ModuleError", "NotWp4Error",
    "Paragraph", "PasswordError", "ReadError", "Timeout", "__version__", "convert", "filter_identity", "identify", "paragraphs",
]

#: The version of wp4filter the module was built from (its CMake project's).
__version__: str = _wp4.version


class Readable(Protocol):
    """A binary file object to read a document from: an open file
    (``open(path, "rb")``), an :class:`io.BytesIO`, a pipe, a socket's file,
    a decompressing stream."""

    def read(self, size: int = ..., /) -> bytes: ...


class Writable(Protocol):
    """A binary file object to write an output to."""

    def write(self, data: bytes, /) -> Optional[int]: ...


Path = Union[str, "os.PathLike[str]"]
Source = Union[bytes, bytearray, memoryview, Path, Readable]
Target = Union[Path, Writable]
#: The formats whose output is text (``str``) and those that are packages
#: (``bytes``).
TextFormat = Literal["text", "html", "md", "json"]
PackageFormat = Literal["odt", "docx"]

#: The formats :func:`convert` writes, and whether each is text (``str``)
#: or a package (``bytes``).
FORMATS = {name: ("str" if text else "bytes") for name, text in _wp4.formats}
_TEXT = {name: text for name, text in _wp4.formats}

#: The code pages ``codepage=`` takes (437 the default), as ``--codepage``.
CODEPAGES = tuple(_wp4.codepages)

class Error(Exception):
    """A document could not be read or converted.

    ``code`` says what went wrong (``"read"``, ``"malformed"``, ``"module"``,
    ``"paragraph"``: ``from_paragraph`` past the end, ``"place"``: a
    bookmark the document cannot return to, ``"not-wp4"``, ``"encrypted"``,
    ``"password"``,
    ``"timeout"``, ``"output"``, ``"memory"``), ``offset`` the byte offset
    in the document where it happened (``None`` where none applies) and
    ``path`` the file (``None`` for bytes).
    """

    def __init__(self, message: str, *, code: str, offset: Optional[int] = None, path: Optional[str] = None):
        super().__init__(message)
        self.code = code
        self.offset = offset
        self.path = path


class DecodeError(Error):
    """A malformed code under ``strict=True``; ``offset`` is its byte offset,
    ``malformed`` every ``(offset, reason)`` the reader kept (the first 100),
    ``count`` how many there were and ``output`` what was converted."""

    def __init__(self, message: str, *, offset: int, path: Optional[str], malformed: List[Tuple[int, str]],
                 count: int, output: Union[str, bytes]):
        super().__init__(message, code="malformed", offset=offset, path=path)
        self.malformed = malformed
        self.count = count
        self.output = output


class ReadError(Error, OSError):
    """A read inside the document failed (``errno``, ``strerror``); the
    filter takes it for the end of the data, so the output stops at
    ``offset``."""

    def __init__(self, errnum: int, message: str, *, offset: Optional[int], path: Optional[str]):
        OSError.__init__(self, errnum, message, path)
        self.code = "read"
        self.offset = offset
        self.path = path

    def __str__(self) -> str:
        where = f"{self.path}: " if self.path else ""
        return f"{where}cannot read at byte offset {self.offset}: {self.strerror}"


class NotWp4Error(Error):
    """The identifier recognised another format (``format`` says which);
    nothing was converted. ``force=True`` converts it anyway."""


class EncryptedError(Error):
    """An encrypted WordPerfect 4.2 document: recognised, not decoded
    (``password=`` gives its password)."""


class PasswordError(EncryptedError):
    """The password given does not open the locked document: its checksum
    is not the document's, or it decrypts to another format (16 bits of
    checksum are shared by many passwords), or the file is cut short inside
    its header. Nothing was converted."""


class ModuleError(Error):
    """The filter module named by ``module=`` cannot be loaded."""


class Timeout(Error, TimeoutError):
    """The conversion did not end within ``timeout`` seconds (checked
    between paragraphs); nothing is returned."""


class MalformedCodeWarning(UserWarning):
    """A malformed code; the conversion went on behind it."""


class FilterLimitWarning(UserWarning):
    """The document is longer than the filter's 32-bit offsets reach
    (:data:`FILTER_LIMIT` bytes); what lies beyond is not converted."""


#: The last byte offset the filter's 32-bit positions reach.
FILTER_LIMIT: int = _wp4.filter_limit


@dataclass(frozen=True)
class Converted:
    """What :func:`convert` wrote with ``out=``: the format (``to``), how
    many bytes (``size``), the path it wrote (``None`` for a file object),
    and how many malformed codes the document held (``malformed``; each one
    was also a :class:`MalformedCodeWarning`)."""

    to: str
    size: int
    path: Optional[str]
    malformed: int


class Identification(TypedDict):
    """What :func:`identify` answers: the keys of
    ``wp4 identify --format json``."""

    filename: Optional[str]
    filesize: int
    verdict: Literal["wp4", "not-wp4", "uncertain"]
    confidence: float
    id: str
    format: str
    version: str
    mime: str
    basis: str
    warning: str
    password: NotRequired[Literal["opens", "wrong", "not-wp4"]]


class FilterIdentity(TypedDict):
    """What :func:`filter_identity` answers."""

    name: str
    filter_number: int
    origin: str


@dataclass(frozen=True)
class Bookmark:
    """A place in a document, between two paragraphs: the paragraph's
    number, its byte offset, the filter's 532-byte record, the state
    block's ``OuterSave`` and the number of notes begun before it, so notes
    are numbered alike from there (what a checkpoint of ``wp4 index``
    holds)."""

    paragraph: int
    offset: int
    record: bytes
    outer: bytes
    notes: int = 0

    def _tuple(self) -> Tuple[int, int, bytes, bytes, int]:
        """The fields as the extension takes them, each checked: a
        ValueError names the one out of range."""
        for name in ("record", "outer"):
            if len(getattr(self, name)) != 532:
                raise ValueError(f"bookmark.{name} holds 532 bytes, not {len(getattr(self, name))}")
        return (_number("bookmark.paragraph", self.paragraph, 1), _number("bookmark.offset", self.offset, 0),
                bytes(self.record), bytes(self.outer), _number("bookmark.notes", self.notes, 0))


@dataclass(frozen=True)
class Paragraph:
    """One main-text paragraph: its number (from 1), its text as
    ``wp4 text`` writes it without the final newline, and the bookmark that
    resumes there."""

    number: int
    text: str
    bookmark: Bookmark


_U32 = 0xFFFFFFFF


def _number(name: str, value: object, low: int, high: int = _U32) -> int:
    """An integer argument within the range the filter's fields hold, or a
    TypeError or ValueError that names it."""
    try:
        n = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= n <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {n}")
    return n


def _codepage(value: object) -> int:
    n = _number("codepage", value, 0, 1 << 62)
    if n not in CODEPAGES:
        raise ValueError(f"codepage: no code page {n}; the code pages are {', '.join(map(str, CODEPAGES))}")
    return n


# File objects read through their descriptor, where it is theirs alone: a
# file of the io module over an ordinary file (a decompressing stream's
# descriptor, say, is that of the compressed file).
_PLAIN_FILES = (io.FileIO, io.BufferedReader, io.BufferedRandom, io.BufferedWriter)


def _plain_fd(f: object) -> Optional[int]:
    if type(f) not in _PLAIN_FILES:
        return None
    raw = f if type(f) is io.FileIO else getattr(f, "raw", None)
    if type(raw) is not io.FileIO:
        return None
    try:
        return int(f.fileno())  # type: ignore[attr-defined]
    except (OSError, ValueError):
        return None


def _restore_offset(fd: int) -> Callable[[], object]:
    """What puts the descriptor's offset back where it is now: reads of a
    descriptor duplicated from it move it."""
    at = os.lseek(fd, 0, os.SEEK_CUR)
    return lambda: os.lseek(fd, at, os.SEEK_SET)


def _release(view: memoryview) -> None:
    try:
        view.release()
    except BufferError:
        pass  # still read by a reader an exception's traceback holds: it goes with the reader


class _Input:
    """The document as the extension takes it: bytes where they are, a
    path, or the descriptor of an open regular file (its offset put back
    afterwards); any other readable object is first copied into an unlinked
    temporary file. Also its path for messages, its size, and what to undo
    when the call is done."""

    def __init__(self, src: Source):
        self.data: object = src
        self.path: Optional[str] = None
        self.name = ""
        self.size: Optional[int] = None
        self._undo: List[Callable[[], object]] = []
        if isinstance(src, (bytes, bytearray, memoryview)):
            self.size = memoryview(src).nbytes
        elif isinstance(src, io.BytesIO):
            view = src.getbuffer()  # no copy; released at the end, so the BytesIO can grow again
            self._undo.append(lambda: _release(view))
            self.data, self.size = view, view.nbytes
        elif isinstance(src, (str, os.PathLike)):
            path = os.fspath(src)
            self.data = self.path = self.name = os.fsdecode(path)
        elif hasattr(src, "read"):
            self._file(src)
        else:
            raise TypeError(f"src must be bytes, a path or a binary file, not {type(src).__name__}")

    def _file(self, f: Any) -> None:
        if isinstance(f, io.TextIOBase):
            raise TypeError("src is a text file: open it in binary mode ('rb')")
        fd = _plain_fd(f)
        if fd is not None and stat.S_ISREG(os.fstat(fd).st_mode):
            if f.writable():
                f.flush()
            self._undo.append(_restore_offset(fd))
            name = getattr(f, "name", None)
            if isinstance(name, str):
                self.path = self.name = name
            self.data, self.size = fd, os.fstat(fd).st_size
            return
        # Read to its end, into a file: the filter seeks, and memory stays small.
        spool = tempfile.TemporaryFile()
        self._undo.append(spool.close)
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            if not isinstance(block, (bytes, bytearray, memoryview)):
                raise TypeError(f"src.read() gave {type(block).__name__}, not bytes: a binary file is needed")
            spool.write(block)
        spool.flush()
        self.data, self.size = spool.fileno(), spool.tell()

    def __enter__(self) -> "_Input":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        for undo in reversed(self._undo):
            undo()


class _Output:
    """Where the extension writes: None (it returns the output), a
    descriptor (an open regular file, written at its position; or the
    temporary file of a path, renamed over it once the conversion
    succeeded), or the object whose write() it calls."""

    def __init__(self, out: Optional[Target], source: _Input):
        self.target: object = None
        self.path: Optional[str] = None
        self._file: Any = None
        self._part: Optional[str] = None
        if out is None:
            return
        if isinstance(out, (str, os.PathLike)):
            self._to_path(os.fsdecode(os.fspath(out)), source)
        elif isinstance(out, io.TextIOBase):
            raise TypeError("out is a text file: open it in binary mode ('wb')")
        elif hasattr(out, "write"):
            fd = _plain_fd(out)
            if fd is not None:
                getattr(out, "flush")()  # what its buffer holds goes first
                self._file, self.target = out, fd
            else:
                self.target = out
        else:
            raise TypeError(f"out must be a path or a binary file, not {type(out).__name__}")

    def _to_path(self, path: str, source: _Input) -> None:
        # Never over the input itself; written under a hidden temporary name
        # beside it (made as open() makes a file, the umask applied) and
        # renamed when complete, so a failure leaves what was there before.
        if source.path is not None and os.path.exists(path) and os.path.samefile(path, source.path):
            raise ValueError(f"out is the input {source.path}")
        directory, base = os.path.split(os.path.abspath(path))
        while True:
            part = os.path.join(directory, f".{base}.{secrets.token_hex(4)}.part")
            try:
                self.target = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                break
            except FileExistsError:
                continue
        self._part, self.path = part, path

    def done(self, ok: bool) -> None:
        """After the call: the temporary file renamed over the path (ok) or
        removed, an open file's position brought up to what was written."""
        part, self._part = self._part, None
        if part is not None and isinstance(self.target, int) and self.path is not None:
            os.close(self.target)
            try:
                if ok:
                    os.replace(part, self.path)
            finally:
                if os.path.lexists(part):
                    os.unlink(part)
        elif self._file is not None and self._file.seekable():
            self._file.seek(0, io.SEEK_CUR)  # the buffered object learns the descriptor's offset


def _raise(err: Tuple[str, str, int, int], path: Optional[str]) -> None:
    code, message, errnum, at = err
    offset = None if at < 0 else at
    if code == "open":
        if errnum:
            raise OSError(errnum, message, path)
        raise OSError(f"{path}: {message}")
    if code == "read":
        raise ReadError(errnum, message, offset=offset, path=path)
    if code in ("not-wp4", "encrypted", "password"):
        where = f"{path}: " if path else ""
        kind = {"not-wp4": NotWp4Error, "encrypted": EncryptedError, "password": PasswordError}[code]
        raise kind(where + message, code=code, path=path)
    if code == "timeout":
        raise Timeout(f"{path or 'the document'}: {message}", code="timeout", path=path)
    if code == "module":
        raise ModuleError(f"cannot load the filter module: {message}", code="module")
    if code == "output" and errnum:
        raise OSError(errnum, f"cannot write the output: {message}")
    where = f"{path}: " if path else ""
    raise Error(where + message, code=code, offset=offset, path=path)


def _notices(report: Dict[str, Any], path: Optional[str], output: Union[str, bytes]) -> None:
    """What the kit's policy said of the document, as the command says it
    without its "wp4: " and level: each a warning (the input past
    FILTER_LIMIT a FilterLimitWarning, a malformed code a
    MalformedCodeWarning), or under strict the first a DecodeError."""
    where = f"{path}: " if path else ""
    for kind, error, offset, message in report["notices"]:
        if error:
            raise DecodeError(where + message, offset=offset, path=path, malformed=list(report["malformed"]),
                              count=report["malformed_count"], output=output)
        category = FilterLimitWarning if kind == "limit" else MalformedCodeWarning
        warnings.warn(category(where + message), stacklevel=3)


@overload
def convert(src: Source, to: TextFormat = ..., *, out: None = ..., subdocs: str = ..., codepage: int = ...,
            strict: bool = ..., from_paragraph: int = ..., bookmark: Optional[Bookmark] = ...,
            title: Optional[str] = ..., module: Optional[str] = ..., timeout: Optional[float] = ...,
            force: bool = ..., wrap: int = ..., eol: str = ..., form_feeds: str = ..., encoding: str = ...,
            password: Optional[str] = ..., pandoc_api: Union[None, int, str] = ...) -> str: ...
@overload
def convert(src: Source, to: PackageFormat, *, out: None = ..., subdocs: str = ..., codepage: int = ...,
            strict: bool = ..., from_paragraph: int = ..., bookmark: Optional[Bookmark] = ...,
            title: Optional[str] = ..., module: Optional[str] = ..., timeout: Optional[float] = ...,
            force: bool = ..., wrap: int = ..., eol: str = ..., form_feeds: str = ..., encoding: str = ...,
            password: Optional[str] = ..., pandoc_api: Union[None, int, str] = ...) -> bytes: ...
@overload
def convert(src: Source, to: str = ..., *, out: Target, subdocs: str = ..., codepage: int = ...,
            strict: bool = ..., from_paragraph: int = ..., bookmark: Optional[Bookmark] = ...,
            title: Optional[str] = ..., module: Optional[str] = ..., timeout: Optional[float] = ...,
            force: bool = ..., wrap: int = ..., eol: str = ..., form_feeds: str = ...,
            encoding: str = ..., password: Optional[str] = ..., pandoc_api: Union[None, int, str] = ...) -> Converted: ...
@overload
def convert(src: Source, to: str = ..., *, out: None = ..., subdocs: str = ..., codepage: int = ...,
            strict: bool = ..., from_paragraph: int = ..., bookmark: Optional[Bookmark] = ...,
            title: Optional[str] = ..., module: Optional[str] = ..., timeout: Optional[float] = ...,
            force: bool = ..., wrap: int = ..., eol: str = ..., form_feeds: str = ...,
            encoding: str = ..., password: Optional[str] = ..., pandoc_api: Union[None, int, str] = ...) -> Union[str, bytes]: ...


def convert(src: Source, to: str = "text", *, out: Optional[Target] = None, subdocs: str = "end",
            codepage: int = 437, strict: bool = False, from_paragraph: int = 1, bookmark: Optional[Bookmark] = None,
            title: Optional[str] = None, module: Optional[str] = None, timeout: Optional[float] = None,
            force: bool = False, wrap: int = 0, eol: str = "lf", form_feeds: str = "keep",
            encoding: str = "utf-8", password: Optional[str] = None,
            pandoc_api: Union[None, int, str] = None) -> Union[str, bytes, Converted]:
    """Converts a document, as ``wp4 TO`` does.

    ``src`` is the document: its bytes (read where they are, not copied), a
    path, or a binary file object (an open file is read through its
    descriptor from its start, its position left where it was; an
    :class:`io.BytesIO` in place; anything else that has ``read()`` from
    where it stands to its end, through a temporary file). ``to`` is a name
    of :data:`FORMATS`.

    Without ``out`` the output is returned: text formats as ``str``,
    packages as ``bytes``. With ``out`` (a path, or a binary file object)
    it is written there as it is made, whatever its size, and a
    :class:`Converted` says what was written. A path is written under a
    temporary name beside it and renamed once the conversion succeeded, so
    a failure leaves what was there; it may not be the input. A file
    object is written from where it stands; on a failure part of the
    output may be in it.

    The options are the command's: ``subdocs`` (``"end"``, ``"inline"``,
    ``"omit"``), ``codepage`` (one of :data:`CODEPAGES`: the table for
    extended characters and the bytes outside 0x20..0x7E), ``strict`` (a
    malformed code raises :class:`DecodeError`; with a path as ``out``,
    nothing is written), ``from_paragraph`` (``--from N``; with
    ``bookmark``, the place :func:`paragraphs` gave for it, no paragraph
    before it is read, like ``--index``), ``module`` (``--module PATH``).
    ``title`` is the HTML title: the file's base name by default, as the
    command has it, and "" for bytes. With ``timeout`` (seconds), a
    conversion that runs longer stops at the next paragraph and raises
    :class:`Timeout`. Numbers out of range raise :class:`ValueError`
    naming the argument.

    The input is identified first (:func:`identify`): another format raises
    :class:`NotWp4Error`, an encrypted document :class:`EncryptedError`; an
    ``uncertain`` one is converted. ``force=True`` converts whatever it is
    given, as ``wp4 --force`` does.

    ``password`` opens a locked document, as ``--password`` does: the
    letters a-z upper-cased, a character beyond ASCII taken as its byte in
    ``codepage``. A wrong one raises :class:`PasswordError` (so does one
    whose checksum matches but whose document is another format, unless
    ``force``); a plain document is converted as ever.

    Text only, as ``wp4 text`` has them: ``wrap`` (``--wrap N``: columns,
    0 for none), ``eol`` (``"lf"``, ``"crlf"``), ``form_feeds``
    (``"keep"``, ``"blank"``, ``"omit"``) and ``encoding`` (``"utf-8"``,
    ``"ascii"``: characters beyond ASCII transliterated, the rest ``?``).

    JSON only: ``pandoc_api``, the pandoc-api-version written: 22 (pandoc
    2.12 to 2.19) or 23 (pandoc 3, the default), or ``"probe"``: that of
    the pandoc on the PATH, asked with ``pandoc --version`` (the default
    where it cannot tell). No process is started otherwise.
    """
    if to not in _TEXT:
        raise ValueError(f"no format {to!r}; the formats are {', '.join(_TEXT)}")
    if to != "text" and (wrap, eol, form_feeds, encoding) != (0, "lf", "keep", "utf-8"):
        raise ValueError("wrap, eol, form_feeds and encoding apply to text only")
    wrap = _number("wrap (columns; 0: no wrapping)", wrap, 0, 1000000)
    from_paragraph = _number("from_paragraph", from_paragraph, 1)
    codepage = _codepage(codepage)
    start = bookmark._tuple() if bookmark is not None else None
    if pandoc_api not in (None, 22, 23, "probe"):
        raise ValueError(f"pandoc_api is 22, 23 or \"probe\", not {pandoc_api!r}")
    if pandoc_api is not None and to != "json":
        raise ValueError("pandoc_api applies to json only")
    if bookmark is not None:
        if from_paragraph == 1:
            from_paragraph = bookmark.paragraph
        elif bookmark.paragraph != from_paragraph:
            raise ValueError(f"the bookmark is paragraph {bookmark.paragraph}, not {from_paragraph}")
    with _Input(src) as doc:
        path = doc.path
        if title is None:
            title = os.path.basename(path) if path is not None else ""
        dest = _Output(out, doc)
        ok = False
        try:
            report = _wp4.convert(doc.data, doc.name, to, subdocs, from_paragraph, start, title, module or "",
                                  float(timeout or 0), bool(force), codepage, wrap, eol, form_feeds, encoding,
                                  -1 if pandoc_api == "probe" else int(pandoc_api or 0), password, bool(strict),
                                  dest.target)
            if report["error"] is not None:
                _raise(report["error"], path)
            output: Union[str, bytes] = report["data"] if out is None else ("" if _TEXT[to] else b"")
            _notices(report, path, output)
            ok = True
        finally:
            dest.done(ok)
    if out is None:
        return output
    return Converted(to=to, size=report["size"], path=dest.path, malformed=report["malformed_count"])


def paragraphs(src: Source, *, subdocs: str = "inline", codepage: int = 437, strict: bool = False,
               module: Optional[str] = None, password: Optional[str] = None) -> Iterator[Paragraph]:
    """Yields every main-text paragraph of a document, with its text and the
    bookmark of its start: the paragraphs ``--from N`` counts, as many as
    ``wp4 info`` says (a hard return ends one; what follows the last is one
    only when it holds anything). ``subdocs``
    places headers, footers and notes as in :func:`convert` (``"inline"``
    by default, so a note stays with its paragraph; ``"end"`` keeps its
    marker only). Errors as in :func:`convert`, raised when reached. Like
    ``wp4 index`` it does not identify its input first: it shows what the
    filter makes of any bytes. ``password`` opens a locked document, as in
    :func:`convert`."""
    with _Input(src) as doc:
        yield from _paragraphs(doc, subdocs, _codepage(codepage), strict, module, password)


def _paragraphs(doc: _Input, subdocs: str, codepage: int, strict: bool, module: Optional[str],
                password: Optional[str]) -> Iterator[Paragraph]:
    path = doc.path
    reader = _wp4.Paragraphs(doc.data, doc.name, subdocs, module or "", codepage, password, bool(strict))
    error = reader.error()
    if error is not None:
        _raise(error, path)
    if strict:
        _notices(reader.state(), path, "")  # past the filter's reach: nothing read
    while True:
        step = reader.next()
        state = reader.state()
        if state["error"] is not None:
            _raise(state["error"], path)
        if step is None:
            break
        number, text, (paragraph, offset, record, outer, notes) = step
        if strict and state["notices"]:
            _notices(state, path, "")
        yield Paragraph(number, text.decode("utf-8"), Bookmark(paragraph, offset, record, outer, notes))
    _notices(reader.state(), path, "")


def identify(src: Source, *, module: Optional[str] = None, password: Optional[str] = None) -> Identification:
    """What a document is, with the keys of ``wp4 identify --format json``
    (:class:`Identification`, a dict): ``filename`` (``None`` for bytes and
    nameless files), ``filesize``, ``verdict`` (``"wp4"``, ``"not-wp4"`` or
    ``"uncertain"``), ``confidence`` (0 to 1), ``id`` (PRONOM:
    ``"fmt/949"``, ``"fmt/1424"`` for an encrypted file), ``format``,
    ``version``, ``mime``, ``basis`` (the evidence, in words) and
    ``warning``; absent values are ``""``, as the command has them. Only the
    first 64 KiB are read. ``src`` is what :func:`convert` takes. A file
    that cannot be opened raises :class:`OSError`. With ``password``, an
    encrypted file also has ``password``: ``"opens"``, ``"wrong"`` or
    ``"not-wp4"`` (its checksum matches, but it decrypts to another
    format), as ``wp4 identify --password-file`` says."""
    with _Input(src) as doc:
        got = _wp4.identify(doc.data, doc.name, module or "", password)
    error = got.pop("error")
    if error is not None:
        _raise(error, doc.path)
    found = Identification(filename=doc.path, filesize=got["filesize"], verdict=got["verdict"],
                           confidence=got["confidence"], id=got["id"], format=got["format"], version=got["version"],
                           mime=got["mime"], basis=got["basis"], warning=got["warning"])
    if "password" in got:
        found["password"] = got["password"]
    return found


def filter_identity(module: Optional[str] = None) -> FilterIdentity:
    """The filter that decodes: its identity record's ``name`` and
    ``filter_number``, and ``origin`` (``"built-in"``, or the module's
    path, a bare name found in the installed module directory), as
    ``wp4 info`` shows it."""
    got = _wp4.describe(module or "")
    error = got.pop("error")
    if error is not None:
        _raise(error, None)
    return FilterIdentity(name=got["name"], filter_number=got["filter_number"], origin=got["origin"])
