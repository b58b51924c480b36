"""The Python module wp4: the same bytes as the wp4 command, paragraphs and
their bookmarks, the errors each failure raises, and many threads at once.

Run by ctest (python/CMakeLists.txt) with PYTHONPATH at the built package, WP4_CLI the built
command, WP4_EXAMPLES the bundled samples and WP4_MODULE the loadable
filter."""
import concurrent.futures
import os
import subprocess
import threading
import warnings

import pytest

import wp4

CLI = os.environ["WP4_CLI"]
EXAMPLES = os.environ["WP4_EXAMPLES"]
MODULE = os.environ.get("WP4_MODULE")
SAMPLES = [os.path.join(EXAMPLES, n) for n in ("sample.wp4", "subdocs.wp4", "codes.wp4", "damaged.wp4")]


def command(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([CLI, *args], capture_output=True, check=False)


@pytest.mark.parametrize("to", sorted(wp4.FORMATS))
@pytest.mark.parametrize("subdocs", ["end", "inline", "omit"])
@pytest.mark.parametrize("path", SAMPLES, ids=os.path.basename)
def test_convert_equals_the_command(path, to, subdocs):
    expected = command(to, f"--subdocs={subdocs}", path).stdout
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wp4.MalformedCodeWarning)
        # The command writes JSON for the pandoc on the PATH, which it asks.
        probe = {"pandoc_api": "probe"} if to == "json" else {}
        got = wp4.convert(path, to=to, subdocs=subdocs, **probe)
        # Bytes in memory give the same, given the title the command takes
        # from the file name.
        with open(path, "rb") as f:
            from_bytes = wp4.convert(f.read(), to=to, subdocs=subdocs, title=os.path.basename(path), **probe)
    assert isinstance(got, str) == (wp4.FORMATS[to] == "str")
    assert (got.encode("utf-8") if isinstance(got, str) else got) == expected
    assert from_bytes == got


@pytest.mark.parametrize("codepage", wp4.CODEPAGES)
def test_code_pages_as_the_command(codepage, tmp_path):
    # Extended characters (code 0xE1 around a byte) differ from page to page.
    doc = tmp_path / "extended.wp4"
    doc.write_bytes(b"A\xe1\x9b\xe1B\xe1\xd5\xe1\nsecond \xe1\xe9\xe1\n")
    for to in sorted(wp4.FORMATS):
        expected = command(to, f"--codepage={codepage}", str(doc)).stdout
        got = wp4.convert(doc, to=to, codepage=codepage, **({"pandoc_api": "probe"} if to == "json" else {}))
        assert (got.encode() if isinstance(got, str) else got) == expected
    lines = wp4.convert(doc, codepage=codepage).splitlines()
    assert [p.text for p in wp4.paragraphs(doc, codepage=codepage)][:2] == lines
    with pytest.raises(ValueError, match="no code page 1252"):
        wp4.convert(doc, codepage=1252)


@pytest.mark.parametrize("options", [
    {"wrap": 20}, {"eol": "crlf"}, {"form_feeds": "blank"}, {"form_feeds": "omit"}, {"encoding": "ascii"},
    {"wrap": 12, "eol": "crlf", "form_feeds": "omit", "encoding": "ascii"},
], ids=str)
def test_text_options_as_the_command(options):
    args = [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    for path in SAMPLES:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wp4.MalformedCodeWarning)
            assert wp4.convert(path, **options).encode() == command("text", *args, path).stdout, path


def test_text_options_are_checked():
    doc = SAMPLES[0]
    with pytest.raises(ValueError, match="text only"):
        wp4.convert(doc, to="html", wrap=72)
    with pytest.raises(ValueError, match="eol"):
        wp4.convert(doc, eol="cr")
    with pytest.raises(ValueError, match="form_feeds"):
        wp4.convert(doc, form_feeds="none")
    with pytest.raises(ValueError, match="encoding"):
        wp4.convert(doc, encoding="latin-1")
    with pytest.raises(ValueError, match="wrap"):
        wp4.convert(doc, wrap=-1)


def test_json_asks_pandoc_only_when_told(tmp_path, monkeypatch):
    # A pandoc on the PATH that says it is pandoc 2 and leaves a mark.
    mark = tmp_path / "asked"
    fake = tmp_path / "pandoc"
    fake.write_text(f"#!/bin/sh\ntouch {mark}\necho 'pandoc 2.17.1.1'\n")
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ.get('PATH', '')}")
    doc = SAMPLES[0]
    assert wp4.convert(doc, to="json").startswith('{"pandoc-api-version":[1,23]')
    assert not mark.exists(), "no process is started unless asked"
    assert wp4.convert(doc, to="json", pandoc_api=22).startswith('{"pandoc-api-version":[1,22]')
    assert wp4.convert(doc, to="json", pandoc_api="probe").startswith('{"pandoc-api-version":[1,22]')
    assert mark.exists()
    with pytest.raises(ValueError, match="pandoc_api"):
        wp4.convert(doc, to="json", pandoc_api=21)
    with pytest.raises(ValueError, match="json only"):
        wp4.convert(doc, to="html", pandoc_api=22)


def test_the_code_pages_are_the_commands():
    help_text = command("help", "text").stdout.decode()
    assert "--codepage " + "|".join(map(str, wp4.CODEPAGES)) in help_text


def test_paths_of_every_kind():
    import pathlib
    path = SAMPLES[0]
    expected = wp4.convert(path)
    assert wp4.convert(pathlib.Path(path)) == expected
    assert wp4.convert(os.fsencode(path)) != expected  # bytes are a document, not a name
    assert wp4.convert(bytearray(open(path, "rb").read())) == expected


@pytest.mark.parametrize("path", SAMPLES[:3], ids=os.path.basename)
def test_paragraphs_and_their_bookmarks(path):
    paras = list(wp4.paragraphs(path))
    assert [p.number for p in paras] == list(range(1, len(paras) + 1))
    # The paragraphs' texts are the inline conversion, line for line.
    whole = wp4.convert(path, subdocs="inline")
    assert "".join(p.text + "\n" for p in paras).rstrip("\n") == whole.rstrip("\n")
    for p in paras[1:]:
        assert p.bookmark.paragraph == p.number
        expected = command("text", "--from", str(p.number), path).stdout
        assert wp4.convert(path, from_paragraph=p.number).encode() == expected
        assert wp4.convert(path, bookmark=p.bookmark).encode() == expected
        assert wp4.convert(path, from_paragraph=p.number, bookmark=p.bookmark).encode() == expected


@pytest.mark.parametrize("path", SAMPLES, ids=os.path.basename)
def test_paragraphs_are_those_info_counts(path):
    # One count: what wp4 info says, what --from accepts, what paragraphs()
    # yields (a final hard return leaves no empty paragraph after it).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wp4.MalformedCodeWarning)
        n = len(list(wp4.paragraphs(path)))
    assert f"paragraphs: {n}\n".encode() in command("info", path).stdout
    assert command("text", "--from", str(n), path).returncode == 0
    past = command("text", "--from", str(n + 1), path)
    assert past.returncode == 1
    assert f"--from {n + 1}: the document has {n} paragraph".encode() in past.stderr


def test_from_paragraph_past_the_end():
    n = len(list(wp4.paragraphs(SAMPLES[0])))
    with pytest.raises(wp4.Error, match=f"has {n} paragraphs, no paragraph {n + 1}") as e:
        wp4.convert(SAMPLES[0], from_paragraph=n + 1)
    assert e.value.code == "paragraph"


def test_errors_raise(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        wp4.convert(tmp_path / "missing.wp4")
    assert e.value.filename == str(tmp_path / "missing.wp4")
    with pytest.raises(IsADirectoryError):
        wp4.convert(tmp_path)
    with pytest.raises(OSError, match="not a regular file"):
        wp4.convert("/dev/null")
    # Offset 0 of a process's memory is never mapped: the read fails.
    with pytest.raises(wp4.ReadError) as e:
        wp4.convert("/proc/self/mem")
    assert isinstance(e.value, OSError) and e.value.errno == 5 and e.value.offset == 0
    assert str(e.value) == "/proc/self/mem: cannot read at byte offset 0: Input/output error"
    with pytest.raises(wp4.ReadError):
        list(wp4.paragraphs("/proc/self/mem"))
    with pytest.raises(wp4.ModuleError):
        wp4.convert(SAMPLES[0], module="/nonexistent/module.so")
    for bad in ({"to": "pdf"}, {"subdocs": "later"}, {"from_paragraph": 0}):
        with pytest.raises(ValueError):
            wp4.convert(SAMPLES[0], **bad)
    with pytest.raises(TypeError):
        wp4.convert(SAMPLES[0], no_such_option=1)


def test_malformed_codes_warn_or_raise_under_strict():
    damaged = SAMPLES[3]
    expected = command("text", damaged)
    with pytest.warns(wp4.MalformedCodeWarning) as caught:
        text = wp4.convert(damaged)
    assert text.encode() == expected.stdout
    # The warnings say what the command says, without its "wp4: " and level.
    said = [line.split(": warning: ", 1)[1] for line in expected.stderr.decode().splitlines()]
    assert [str(w.message).split(": ", 1)[1] for w in caught] == said
    with pytest.raises(wp4.DecodeError) as e:
        wp4.convert(damaged, strict=True)
    assert e.value.offset == e.value.malformed[0][0] and e.value.count == len(said)
    assert e.value.output == text
    with pytest.raises(wp4.DecodeError):
        list(wp4.paragraphs(damaged, strict=True))


def test_past_ten_malformed_codes_the_rest_are_counted(tmp_path):
    # Twelve wrong closing codes: ten told one by one, then one warning that
    # counts the rest, the lines the command prints.
    damaged = tmp_path / "many.wp4"
    damaged.write_bytes(b"text " + bytes([0xE1, 0x41, 0x00, 0x42]) * 12)
    expected = command("text", "--force", str(damaged))
    with pytest.warns(wp4.MalformedCodeWarning) as caught:
        wp4.convert(damaged, force=True)
    said = [line.split(": warning: ", 1)[1] for line in expected.stderr.decode().splitlines()]
    assert len(said) == 11 and said[-1] == "2 more malformed codes"
    assert [str(w.message).split(": ", 1)[1] for w in caught] == said


def test_past_the_filters_reach(tmp_path):
    # A sparse file one byte past what 32-bit offsets reach: under strict an
    # error before anything is read, as the command has it. Its zeros are
    # no document to the identifier, which comes first: force passes it.
    big = tmp_path / "big.wp4"
    with open(big, "wb") as f:
        f.truncate(wp4.FILTER_LIMIT + 1)
    with pytest.raises(wp4.NotWp4Error):
        wp4.convert(big, strict=True)
    with pytest.raises(wp4.DecodeError, match="decoding stopped at byte offset 4294967295") as e:
        wp4.convert(big, strict=True, force=True)
    assert e.value.offset == wp4.FILTER_LIMIT
    # paragraphs() identifies nothing: the limit refuses it before a paragraph.
    with pytest.raises(wp4.DecodeError, match="decoding stopped at byte offset 4294967295"):
        next(wp4.paragraphs(big, strict=True))


@pytest.mark.skipif(not MODULE, reason="WP4_MODULE not set")
def test_a_loaded_module_gives_the_same():
    assert wp4.filter_identity()["origin"] == "built-in"
    loaded = wp4.filter_identity(MODULE)
    assert loaded["origin"] == MODULE and loaded["name"] == wp4.filter_identity()["name"]
    for path in SAMPLES[:3]:
        assert wp4.convert(path, to="html", module=MODULE) == wp4.convert(path, to="html")


def test_many_threads_at_once():
    jobs = [(path, to, subdocs) for path in SAMPLES[:3] for to in sorted(wp4.FORMATS)
            for subdocs in ("end", "inline", "omit")] * 4
    serial = [wp4.convert(*j[:2], subdocs=j[2]) for j in jobs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        threaded = list(pool.map(lambda j: wp4.convert(j[0], j[1], subdocs=j[2]), jobs))
        paras = list(pool.map(lambda p: [x.text for x in wp4.paragraphs(p)], SAMPLES[:3] * 8))
    assert threaded == serial
    assert paras == [[x.text for x in wp4.paragraphs(p)] for p in SAMPLES[:3]] * 8


def test_the_gil_is_released_while_decoding():
    # While one thread converts a long document, this one keeps running
    # Python: it sees the clock at a time inside the conversion. With the
    # GIL held it could not run at all between the conversion's start and
    # its end.
    import time
    doc = b"word " * 2_000_000
    span = {}
    done = threading.Event()

    def convert():
        span["start"] = time.monotonic()
        wp4.convert(doc)
        span["end"] = time.monotonic()
        done.set()

    t = threading.Thread(target=convert)
    t.start()
    inside = []
    while not done.is_set():
        now = time.monotonic()
        if "start" in span and now > span["start"] and not inside:
            inside.append(now)
    t.join()
    assert inside and inside[0] < span["end"]


IDENTIFY_KEYS = {"filename", "filesize", "verdict", "confidence", "id", "format", "version", "mime", "basis",
                 "warning"}


def test_identify():
    got = wp4.identify(SAMPLES[0])
    assert set(got) == IDENTIFY_KEYS
    assert got["verdict"] == "wp4" and got["id"] == "fmt/949" and got["filename"] == SAMPLES[0]
    assert got["filesize"] == os.path.getsize(SAMPLES[0])
    pdf = wp4.identify(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    assert pdf["verdict"] == "not-wp4" and pdf["format"] == "PDF" and pdf["filename"] is None and pdf["id"] == ""
    assert wp4.identify(b"\xfe\xffaa" + bytes(100))["id"] == "fmt/1424"
    with pytest.raises(FileNotFoundError):
        wp4.identify("/nonexistent.wp4")


def test_identify_as_the_command(tmp_path):
    import json
    others = {"pdf.wp4": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "empty.wp4": b"", "encrypted.wp4": b"\xfe\xffaa" + bytes(100),
              "text.wp4": b"just words\n", "elf.wp4": open("/bin/true", "rb").read()}
    paths = list(SAMPLES)
    for name, data in others.items():
        (tmp_path / name).write_bytes(data)
        paths.append(str(tmp_path / name))
    listed = json.loads(command("identify", "--format", "json", *paths).stdout)
    assert [wp4.identify(p) for p in paths] == listed
    with open(paths[0], "rb") as f:
        assert wp4.identify(f.read()) == dict(listed[0], filename=None)


def test_refusals_say_what_the_command_says(tmp_path):
    for name, data in {"elf.wp4": open("/bin/true", "rb").read(), "encrypted.wp4": b"\xfe\xffaa" + bytes(100)}.items():
        path = tmp_path / name
        path.write_bytes(data)
        said = command("text", str(path)).stderr.decode().strip()
        with pytest.raises(wp4.Error) as e:
            wp4.convert(path)
        assert said == f"wp4: {e.value}"


def test_convert_identifies_first():
    pdf = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    with pytest.raises(wp4.NotWp4Error, match=r"not a WordPerfect 4 document \(looks like PDF\)") as e:
        wp4.convert(pdf)
    assert e.value.code == "not-wp4"
    with pytest.raises(wp4.EncryptedError):
        wp4.convert(b"\xfe\xffaa" + bytes(100))
    # --force: whatever it is, the filter's reading of the bytes.
    assert wp4.convert(pdf, force=True).startswith("%PDF-1.4")
    # Uncertain (plain text): converted.
    assert wp4.identify(b"just words\n")["verdict"] == "uncertain"
    assert wp4.convert(b"just words\n") == "just words\n"


def test_every_converting_command_is_a_format(tmp_path):
    # A command that converts documents takes --subdocs; each is a format of
    # convert(), and wp4.dask names its outputs as the command does. The one
    # that takes --to (wp4 convert) chooses among them and is none itself.
    import wp4.dask
    listing = command("--help").stdout.decode()
    names = listing.split("Commands:\n", 1)[1].split("\n\n", 1)[0].split("\n")
    helps = {line.split()[0]: command("help", line.split()[0]).stdout.decode() for line in names}
    converting = [name for name, text in helps.items() if "--subdocs" in text and "--to FORMAT" not in text]
    assert converting and sorted(converting) == sorted(wp4.FORMATS)
    for to in converting:
        out = tmp_path / to
        assert command(to, "-o", f"{out}/", SAMPLES[0]).returncode == 0
        assert os.listdir(out) == [wp4.dask.output_name("sample.wp4", to)]


def lock(doc: bytes, password: str) -> bytes:
    """A document locked as WordPerfect 4.2 locks it, written from the
    published description and not with the module: FE FF 61 61, the
    checksum of the upper-cased password high byte first (each byte: rotate
    right by one, XOR the byte shifted left by 8), then byte i XOR password
    byte i mod L XOR (L + 1 + i)."""
    key = bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in password.encode("ascii"))
    total = 0
    for c in key:
        total = (((total >> 1) | (total << 15)) & 0xFFFF) ^ (c << 8)
    n = len(key)
    return b"\xfe\xffaa" + bytes([total >> 8, total & 0xFF]) + bytes(
        b ^ key[i % n] ^ ((n + 1 + i) & 0xFF) for i, b in enumerate(doc))


@pytest.mark.parametrize("to", sorted(wp4.FORMATS))
def test_a_locked_document_converts_with_its_password(tmp_path, to):
    for path in SAMPLES[:3]:
        with open(path, "rb") as f:
            plain = f.read()
        locked = tmp_path / os.path.basename(path)
        locked.write_bytes(lock(plain, "Open Sesame 42"))
        assert wp4.convert(locked, to=to, password="open sesame 42") == wp4.convert(path, to=to)
        title = os.path.basename(path)
        assert wp4.convert(lock(plain, "K"), to=to, password="k", title=title) == wp4.convert(plain, to=to, title=title)


def test_a_locked_document_without_its_password(tmp_path):
    sample = SAMPLES[0]
    with open(sample, "rb") as f:
        plain = f.read()
    path = tmp_path / "s.wp4"
    path.write_bytes(lock(plain, "Key"))
    with pytest.raises(wp4.EncryptedError) as e:
        wp4.convert(path)
    assert not isinstance(e.value, wp4.PasswordError) and e.value.code == "encrypted"
    with pytest.raises(wp4.PasswordError, match=r"wrong password") as e:
        wp4.convert(path, password="lock")
    assert e.value.code == "password"
    # What the command says, word for word.
    assert command("text", "--password", "lock", str(path)).stderr.decode().strip() == f"wp4: {e.value}"
    # A password of the same checksum, which decrypts to no document; force converts it all the same.
    with pytest.raises(wp4.PasswordError, match=r"the password's checksum matches, but "):
        wp4.convert(path, password="!4{")
    assert isinstance(wp4.convert(path, password="!4{", force=True), str)
    with pytest.raises(ValueError, match="code page 437"):
        wp4.convert(path, password="\u20ac")
    # Paragraphs and identification.
    assert [p.text for p in wp4.paragraphs(path, password="key")] == [p.text for p in wp4.paragraphs(sample)]
    with pytest.raises(wp4.PasswordError):
        list(wp4.paragraphs(path, password="lock"))
    assert wp4.identify(path, password="key")["password"] == "opens"
    assert wp4.identify(path, password="lock")["password"] == "wrong"
    assert "password" not in wp4.identify(path) and "password" not in wp4.identify(sample, password="key")
    import json
    listed = json.loads(command("identify", "--format", "json", "--password", "key", str(path), sample).stdout)
    assert [wp4.identify(p, password="key") for p in (str(path), sample)] == listed
    # A plain document is read as ever, whatever password is given.
    assert wp4.convert(sample, password="anything") == wp4.convert(sample)
