#!/usr/bin/env python3
"""The storage cost of one authorised note, as the service writes it, on the filesystem of DIR.

  old:     send log, answer and recipient document each written to a temporary file, fsync'ed and
           renamed over the name (3 fsyncs; the renames themselves are not made durable)
  durable: the same three files, each fdatasync'ed and linked under its name only when it is free
           (renameat2 RENAME_NOREPLACE), then its folder fsync'ed once per step: the send log before
           sending (log folder), the answer (log folder), the recipient document (its own folder)
           — 3 fdatasyncs + 3 folder fsyncs, every name durable before the call answers
  durable, one step: the answer and the recipient document written as one step (one fsync per folder)

  bench/fsync_passos.py [DIR] [NOTES]   prints ms per note for each pattern and the ratio to old.
"""
import ctypes, os, sys, tempfile, time

libc = ctypes.CDLL(None, use_errno=True)
RENAME_NOREPLACE = 1
AT_FDCWD = -100
NOTA = b"<nfeProc>" + b"x" * 9000 + b"</nfeProc>"


def temp(path, data, sync):
    tmp = f"{path}.tmp-{os.getpid()}-0"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    sync(fd)
    os.close(fd)
    return tmp


def fsync_dir(d):
    fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)


def link(tmp, path):
    if libc.renameat2(AT_FDCWD, tmp.encode(), AT_FDCWD, path.encode(), RENAME_NOREPLACE) != 0:
        raise OSError(ctypes.get_errno(), path)


def old(log, dest, k):
    for d, n in ((log, f"{k}-env.xml"), (log, f"{k}-ret.xml"), (dest, f"{k}-nfce.xml")):
        os.rename(temp(f"{d}/{n}", NOTA, os.fsync), f"{d}/{n}")


def durable(log, dest, k):
    for d, n in ((log, f"{k}-env.xml"), (log, f"{k}-ret.xml"), (dest, f"{k}-nfce.xml")):
        link(temp(f"{d}/{n}", NOTA, os.fdatasync), f"{d}/{n}")
        os.unlink(f"{d}/{n}.tmp-{os.getpid()}-0") if os.path.exists(f"{d}/{n}.tmp-{os.getpid()}-0") else None
        fsync_dir(d)


def durable_step(log, dest, k):
    link(temp(f"{log}/{k}-env.xml", NOTA, os.fdatasync), f"{log}/{k}-env.xml")
    fsync_dir(log)
    a = temp(f"{log}/{k}-ret.xml", NOTA, os.fdatasync)
    b = temp(f"{dest}/{k}-nfce.xml", NOTA, os.fdatasync)
    link(a, f"{log}/{k}-ret.xml")
    link(b, f"{dest}/{k}-nfce.xml")
    fsync_dir(log)
    fsync_dir(dest)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else tempfile.gettempdir()
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    res = {}
    for nome, f in (("old", old), ("durable", durable), ("durable, one step", durable_step)):
        with tempfile.TemporaryDirectory(dir=base) as d:
            log, dest = f"{d}/log", f"{d}/dest"
            os.mkdir(log)
            os.mkdir(dest)
            t = time.perf_counter()
            for i in range(n):
                f(log, dest, f"{i:044d}")
            res[nome] = (time.perf_counter() - t) / n * 1000
    load = os.getloadavg()[0]
    print(f"| pattern | ms per note | × old |  (DIR {base}, {n} notes, load {load:.1f})")
    print("|---|---|---|")
    for nome, ms in res.items():
        print(f"| {nome} | {ms:.3f} | {ms / res['old']:.2f} |")


main()
