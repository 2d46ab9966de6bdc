"""The command line under the faults a user's machine has: a kill during
--fix, a full disk, a file edited meanwhile, read-only files, hostile bytes and
hostile sizes. Nothing may be lost, nothing may print a traceback."""

import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

from graphvet import CypherGenerator, Schema
from graphvet import _cli
from graphvet._cli import clean, main

SCHEMA = Schema(
    {"Person": ["name", "age"], "Movie": ["title", "released"]},
    {"ACTED_IN": ("Person", "Movie", ["roles"])},
)


@pytest.fixture
def schema_file(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(SCHEMA.to_json())
    return str(path)


def run(*argv, stdin=b""):
    out, err = io.StringIO(), io.StringIO()
    status = main(list(argv), stdin=io.BytesIO(stdin), stdout=out, stderr=err)
    return status, out.getvalue(), err.getvalue()


def cli(*argv, **kwargs):
    """The installed command in its own process."""
    return subprocess.run([sys.executable, "-m", "graphvet", *argv], capture_output=True, **kwargs)


# ------------------------------------------------------------------ --fix


def test_fix_changes_only_the_fixed_bytes(tmp_path, schema_file):
    # A BOM, CRLF and lone CR line ends (inside a string too), tabs, a
    # comment, no final line end: all of it stays as it was.
    original = (
        b"\xef\xbb\xbfMATCH (p:Persn) RETURN p;\r\n"
        b"RETURN 'a\r\nb\rc';\r"
        b"/* \xc3\xa9 */\tMATCH (m:Movie) WHERE m.titel = 'x' RETURN m"
    )
    path = tmp_path / "q.cypher"
    path.write_bytes(original)
    os.chmod(path, 0o640)
    status, out, err = run("check", str(path), "--schema", schema_file, "--fix")
    assert (status, err) == (0, "")
    assert path.read_bytes() == original.replace(b":Persn", b":Person").replace(b"m.titel", b"m.title")
    assert os.stat(path).st_mode & 0o777 == 0o640
    # Positions are counted without the BOM.
    assert out.splitlines()[:2] == [
        f"{path}:1:10: fixed E201 UnknownNodeLabel: :Persn -> :Person",
        f"{path}:3:39: fixed E303 UnknownNodePropertyOnVar: titel -> title",
    ]
    assert sorted(os.listdir(tmp_path)) == ["q.cypher", "schema.json"]  # no temporary file left


def test_fix_leaves_a_file_alone_that_cannot_or_must_not_be_written(tmp_path, schema_file, monkeypatch):
    folder = tmp_path / "queries"
    folder.mkdir()
    text = "MATCH (p:Persn) RETURN p;\n"
    for name in ("a.cypher", "b.cypher", "c.cypher"):
        (folder / name).write_text(text)
    os.chmod(folder / "a.cypher", 0o444)

    # b.cypher is edited while it is being checked.
    check_source = _cli.check_source

    def edited_meanwhile(vet, source, *args):
        replacements = check_source(vet, source, *args)
        if source.path.endswith("b.cypher"):
            with open(source.path, "a") as f:
                f.write("RETURN 'added meanwhile';\n")
        return replacements

    monkeypatch.setattr(_cli, "check_source", edited_meanwhile)
    status, out, err = run("check", str(folder), "--schema", schema_file, "--fix")
    assert status == 2
    assert err.splitlines() == [
        f"graphvet: error: cannot write {folder / 'a.cypher'}: the file is read-only; left unchanged",
        f"graphvet: error: {folder / 'b.cypher'} changed while it was checked; left unchanged",
    ]
    # The run went on past both and ended with its summary.
    assert out.splitlines()[-1] == "Checked 3 queries in 3 files, 0 errors, 0 warnings, 2 failures, fixed 1 query in 1 file"
    assert (folder / "a.cypher").read_text() == text
    assert (folder / "b.cypher").read_text() == text + "RETURN 'added meanwhile';\n"
    assert (folder / "c.cypher").read_text() == text.replace("Persn", "Person")
    assert sorted(os.listdir(folder)) == ["a.cypher", "b.cypher", "c.cypher"]


def test_fix_through_a_symlink_rewrites_its_target(tmp_path, schema_file):
    target = tmp_path / "real.cypher"
    target.write_text("MATCH (p:Persn) RETURN p")
    link = tmp_path / "link.cypher"
    link.symlink_to(target)
    assert run("check", str(link), "--schema", schema_file, "--fix")[0] == 0
    assert link.is_symlink() and target.read_text() == "MATCH (p:Person) RETURN p"


def _fixable_script(n):
    return "".join(f"MATCH (p:Persn {{name: 'n{i}'}}) RETURN p.nme;\n" for i in range(n)).encode()


def test_a_kill_during_fix_leaves_the_old_file_or_the_new_one(tmp_path, schema_file):
    original = _fixable_script(60_000)
    fixed = original.replace(b":Persn", b":Person").replace(b"p.nme", b"p.name")
    path = tmp_path / "big.cypher"
    for delay in (0.3, 1.0, 2.0, 4.0):
        path.write_bytes(original)
        proc = subprocess.Popen(
            [sys.executable, "-m", "graphvet", "check", str(path), "--schema", schema_file, "--fix"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        content = path.read_bytes()
        assert content in (original, fixed)
    # With no kill, the whole file is fixed.
    path.write_bytes(original)
    assert cli("check", str(path), "--schema", schema_file, "--fix").returncode == 0
    assert path.read_bytes() == fixed


def test_a_full_disk_leaves_the_file_whole(tmp_path, schema_file):
    mount = tmp_path / "small"
    mount.mkdir()
    if os.geteuid() != 0 or subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount)], capture_output=True
    ).returncode != 0:
        pytest.skip("needs to mount a small tmpfs")
    try:
        # The fixed file is longer than the room left beside the original.
        original = _fixable_script(1_500)
        path = mount / "q.cypher"
        path.write_bytes(original)
        # Leave less room than the fixed file needs.
        (mount / "filler").write_bytes(b"\0" * (256 * 1024 - len(original) - 32 * 1024))
        status, out, err = run("check", str(path), "--schema", schema_file, "--fix")
        assert status == 2
        assert err == f"graphvet: error: cannot write {path}: No space left on device; left unchanged\n"
        assert path.read_bytes() == original
        assert sorted(os.listdir(mount)) == ["filler", "q.cypher"]  # no temporary file left
    finally:
        subprocess.run(["umount", str(mount)], check=True)


# ------------------------------------------------------------- bad inputs


def _deep(n):
    return "[" * n + "]" * n


@pytest.mark.parametrize(
    "schema_text, message",
    [
        ('{"nodes": ' + _deep(100_000) + "}", "is not JSON: nested too deeply"),
        ('{"nodes": {"A": [' + "9" * 5000 + "]}}", "is not JSON: Exceeds the limit"),
        ('\xef\xbb\xbf{"nodes": {"A": ["k"]}, "relationships": {}}', None),  # a BOM is fine
        ('{"nodes": 3, ' + '"x": 1, ' * 3 + "}", "is not JSON"),
    ],
)
def test_a_bad_schema_file_is_one_line_and_exit_2(tmp_path, schema_text, message):
    path = tmp_path / "s.json"
    path.write_bytes(schema_text.encode("latin-1") if schema_text.startswith("\xef") else schema_text.encode())
    status, out, err = run("schema", str(path))
    if message is None:
        assert status == 0 and "A" in out
        return
    assert (status, out) == (2, "")
    assert err.startswith(f"graphvet: error: schema file {path} {message}") and err.count("\n") == 1


def test_sizes_are_bounded(tmp_path, schema_file):
    status, _, err = run("schema", "/dev/zero", "--max-schema-size", "1M")
    assert (status, err) == (2, "graphvet: error: schema file /dev/zero is larger than 1048576 bytes (see --max-schema-size)\n")
    path = tmp_path / "q.cypher"
    path.write_text("RETURN 1;\nRETURN '" + "x" * 3000 + "';\nMATCH (p:Persn) RETURN p")
    status, out, err = run("check", str(path), "--schema", schema_file, "--max-query-size", "2K")
    assert status == 2
    assert err == f"{path}:2:1: error: statement longer than 2048 characters\n"
    assert out.splitlines()[-1] == "Checked 2 queries in 1 file, 1 error, 0 warnings, 1 unreadable entry"
    with pytest.raises(SystemExit) as exc:
        run("check", str(path), "--schema", schema_file, "--max-query-size", "lots")
    assert exc.value.code == 2


def test_a_long_syntax_error_line_is_clipped_around_the_caret(tmp_path, schema_file):
    path = tmp_path / "q.cypher"
    path.write_text("RETURN " + " + ".join(["1"] * 50_000) + " +")
    status, out, _ = run("check", str(path), "--schema", schema_file)
    assert status == 1
    lines = out.splitlines()
    assert len(out) < 2000
    source, caret = lines[3], lines[4]
    assert source.startswith("    1 | ...") and source.endswith("+ 1 +")
    # The caret still stands where the query ends, as in the unclipped report.
    assert caret.index("^") == len(source) and caret.endswith("^---")


def test_hostile_bytes_in_inputs(tmp_path, schema_file):
    # Invalid UTF-8 on standard input: the statements around it are checked.
    status, out, err = run("check", "-", "--schema", schema_file,
                           stdin=b"MATCH (p:Persn) RETURN p;\nRETURN '\xff';\nRETURN 2")
    assert status == 2
    assert err == "<stdin>:2:1: error: the statement is not valid UTF-8 (byte 0xff)\n"
    assert out.splitlines()[-1] == "Checked 2 queries in 1 file, 1 error, 0 warnings, 1 unreadable entry"

    # A file name that is not UTF-8, in text and in JSON.
    name = os.fsdecode(b"caf\xe9.cypher")
    (tmp_path / name).write_text("MATCH (p:Persn) RETURN p")
    status, out, _ = run("check", str(tmp_path / name), "--schema", schema_file)
    assert status == 1 and out.startswith(f"{tmp_path}/caf\\xe9.cypher:1:10: E201")
    status, out, _ = run("check", str(tmp_path / name), "--schema", schema_file, "--format", "json")
    assert json.loads(out)["path"] == f"{tmp_path}/caf\\xe9.cypher"

    # JSONL: a lone surrogate in another member, U+2028 and U+0085 inside a
    # record (a line ends at a line feed only), a deep and a huge value.
    data = tmp_path / "q.jsonl"
    data.write_text(
        '{"id": "\\ud800", "query": "RETURN 1"}\n'
        + json.dumps({"query": "RETURN '\u2028\u0085'"}, ensure_ascii=False) + "\n"
        + '{"query": ' + _deep(100_000) + "}\n"
        + '{"query": "RETURN 1", "n": ' + "9" * 5000 + "}\n"
        + '{"query": "MATCH (p:Persn) RETURN p"}\n'
    )
    status, out, err = run("check", str(data), "--schema", schema_file, "--format", "json")
    assert status == 2
    # Every record is one line, whatever a reader takes for a line break.
    assert len(out.splitlines()) == 5
    records = [json.loads(line) for line in out.splitlines()]
    assert records[0]["record"] == {"id": "\ud800"} and records[1]["line"] == 2
    assert [(r["line"], r["error"][:25]) for r in records[2:4]] == [
        (3, "not JSON: nested too deep"), (4, "not JSON: Exceeds the lim")]
    assert records[4]["line"] == 5 and records[4]["result"]["is_valid"] is False
    assert err.splitlines()[-1] == "Checked 3 queries in 1 file, 1 error, 0 warnings, 2 unreadable entries"


def test_control_characters_are_escaped_in_text_output(tmp_path, schema_file):
    path = tmp_path / "q.cypher"
    path.write_text("MATCH (p:`\x1b]0;pwned\x07\u202eX`) RETURN p;\nMATCH (p:Person) RETURN p.\x08x")
    status, out, _ = run("check", str(path), "--schema", schema_file)
    assert status == 1
    assert "\\x1b]0;pwned\\x07\\u202eX" in out and "\\x08" in out
    assert all(c == "\n" or c.isprintable() for c in out)
    assert clean("tab\tstays, é too, \x00\x9b\u2066 do not") == "tab\tstays, é too, \\x00\\x9b\\u2066 do not"


@pytest.mark.parametrize(
    "argv, message",
    [
        (["--seed", "-1"], "--seed must be between 0 and 18446744073709551615, got -1"),
        (["--seed", str(1 << 64)], "--seed must be between 0 and"),
        (["-n", "-5"], "-n must not be negative, got -5"),
    ],
)
def test_generate_bad_numbers(schema_file, argv, message):
    status, out, err = run("generate", schema_file, "--type", "create", *argv)
    assert (status, out) == (2, "")
    assert err.startswith(f"graphvet: error: {message}") and err.count("\n") == 1


def test_generate_streams_the_same_sequence_in_chunks(schema_file):
    n = _cli.GENERATE_CHUNK * 2 + 7
    status, out, _ = run("generate", schema_file, "--type", "match_relationship", "-n", str(n), "--seed", "5")
    assert status == 0
    assert out.splitlines() == [q + ";" for q in CypherGenerator(SCHEMA, seed=5).generate_batch("match_relationship", n)]


# --------------------------------------------------------- reading inputs


def test_pipes_devices_and_unreadable_entries(tmp_path, schema_file, monkeypatch):
    fifo = tmp_path / "pipe.cypher"
    os.mkfifo(fifo)

    def feed():
        with open(fifo, "w") as f:
            f.write("MATCH (p:Persn) RETURN p")

    writer = threading.Thread(target=feed)
    writer.start()
    status, out, _ = run("check", str(fifo), "--schema", schema_file)
    writer.join()
    assert status == 1 and out.startswith(f"{fifo}:1:10: E201")

    done = cli("check", "/dev/stdin", "--schema", schema_file, input=b"MATCH (p:Persn) RETURN p")
    assert done.returncode == 1 and done.stdout.startswith(b"/dev/stdin:1:10: E201")

    # A folder or a file that cannot be read is reported; the rest is checked.
    tree = tmp_path / "tree"
    (tree / "locked").mkdir(parents=True)
    (tree / "locked" / "x.cypher").write_text("RETURN 1")
    (tree / "secret.cypher").write_text("RETURN 1")
    (tree / "ok.cypher").write_text("MATCH (p:Persn) RETURN p")
    (tree / "link.cypher").symlink_to(tree / "ok.cypher")  # links inside a folder are not followed
    scandir, open_input = os.scandir, _cli.open_input

    def locked_scandir(path):
        if str(path).endswith("locked"):
            raise PermissionError(13, "Permission denied", str(path))
        return scandir(path)

    def locked_open(path):
        if path.endswith("secret.cypher"):
            raise PermissionError(13, "Permission denied", path)
        return open_input(path)

    monkeypatch.setattr(os, "scandir", locked_scandir)
    monkeypatch.setattr(_cli, "open_input", locked_open)
    status, out, err = run("check", str(tree), "--schema", schema_file)
    assert status == 2
    assert err.splitlines() == [
        f"graphvet: error: cannot read directory {tree / 'locked'}: Permission denied",
        f"graphvet: error: cannot read {tree / 'secret.cypher'}: Permission denied",
    ]
    assert out.splitlines() == [
        f"{tree / 'ok.cypher'}:1:10: E201 UnknownNodeLabel: Unknown node label: :Persn, did you mean :Person? [*]",
        "[*] 1 error fixable with --fix",
        "Checked 1 query in 1 file, 1 error, 0 warnings, 2 failures",
    ]


def test_no_traceback_from_the_command(tmp_path, schema_file):
    # Through the real entry point: invalid UTF-8 on stdin and a deep schema.
    done = cli("check", "-", "--schema", schema_file, input=b"RETURN '\xc3';")
    assert done.returncode == 2 and b"Traceback" not in done.stderr
    deep = tmp_path / "deep.json"
    deep.write_text('{"nodes": ' + _deep(200_000) + "}")
    done = cli("check", "-", "--schema", str(deep), input=b"RETURN 1")
    assert (done.returncode, done.stderr) == (2, f"graphvet: error: schema file {deep} is not JSON: nested too deeply\n".encode())
