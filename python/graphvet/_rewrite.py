"""Rewriting a file with some of its byte ranges replaced, so that no crash,
full disk or concurrent edit can leave it lost, cut short or mixed.

The new content goes to a temporary file in the same folder, which is synced
and given the original's mode, then renamed over the original; the original
is left alone when it changed since it was read or carries no write
permission. A named symbolic link stays a link: its target is rewritten.
"""

from __future__ import annotations

import os
import stat
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass
from typing import BinaryIO

_COPY = 1 << 20


class RewriteError(Exception):
    """The file was left as it was; the message says why."""


@dataclass(frozen=True)
class Snapshot:
    """What identifies a file's content as it was read."""

    device: int
    inode: int
    size: int
    mtime_ns: int
    ctime_ns: int

    @staticmethod
    def of(st: os.stat_result) -> Snapshot:
        return Snapshot(st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def rewrite(path: str, snapshot: Snapshot, replacements: Sequence[tuple[int, int, bytes]]) -> None:
    """Replaces each (start, end) byte range of the file at `path`, given in
    increasing order and not overlapping, with its bytes; everything else is
    copied unchanged. Raises RewriteError, leaving the file as it was."""
    target = os.path.realpath(path)
    try:
        st = os.stat(target)
    except OSError as e:
        raise RewriteError(f"cannot write {path}: {e.strerror}") from None
    _check_unchanged(path, st, snapshot)
    if not st.st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) or not os.access(target, os.W_OK):
        raise RewriteError(f"cannot write {path}: the file is read-only")
    folder = os.path.dirname(target)
    try:
        fd, temp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".", suffix=".tmp")
    except OSError as e:
        raise RewriteError(f"cannot write {path}: {e.strerror}") from None
    try:
        with os.fdopen(fd, "wb") as out, open(target, "rb") as original:
            if Snapshot.of(os.fstat(original.fileno())) != snapshot:
                raise RewriteError(f"{path} changed while it was checked")
            copy_with_replacements(original, out, replacements)
            out.flush()
            os.fsync(out.fileno())
            os.fchmod(out.fileno(), stat.S_IMODE(st.st_mode))
            try:
                os.fchown(out.fileno(), st.st_uid, st.st_gid)
            except OSError:
                pass  # not ours to give away; the mode is kept all the same
        _check_unchanged(path, os.stat(target), snapshot)
        os.replace(temp, target)
    except BaseException as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise RewriteError(f"cannot write {path}: {e.strerror or e}") from None
        raise
    _sync_folder(folder)


def _check_unchanged(path: str, st: os.stat_result, snapshot: Snapshot) -> None:
    if Snapshot.of(st) != snapshot:
        raise RewriteError(f"{path} changed while it was checked")


def copy_with_replacements(
    original: BinaryIO, out: BinaryIO, replacements: Sequence[tuple[int, int, bytes]]
) -> None:
    """Copies `original`, read from its start, into `out`, each
    (start, end) byte range, in increasing order and not overlapping, by its
    bytes."""
    at = 0
    for start, end, data in replacements:
        _copy(original, out, start - at)
        out.write(data)
        original.seek(end)
        at = end
    while chunk := original.read(_COPY):
        out.write(chunk)


def _copy(original: BinaryIO, out: BinaryIO, n: int) -> None:
    while n > 0:
        chunk = original.read(min(n, _COPY))
        if not chunk:
            raise RewriteError("the file is shorter than when it was read")
        out.write(chunk)
        n -= len(chunk)


def _sync_folder(folder: str) -> None:
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)
