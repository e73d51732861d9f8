#!/usr/bin/env python3
"""Makes the zip archives of tests/model/data/zip.

Run it from anywhere when the cases change; the outputs are committed so the tests need no
Python. Archives come from three writers: Python's zipfile, the `zip` command (split archives
with -s) and a small writer here that sets every field by hand (ZIP64 records, data descriptor
forms, host systems, split parts of any size, lying sizes and offsets).
"""

import io
import os
import random
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "zip")


def model_text(tag):
    return (
        "ISO-10303-21;\r\nHEADER;\r\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\r\n"
        f"FILE_NAME('{tag}.ifc','2024-01-01T00:00:00',(''),(''),'','','');\r\n"
        "FILE_SCHEMA(('IFC4'));\r\nENDSEC;\r\nDATA;\r\n"
        f"#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'{tag}',$,$,$,$,$,$);\r\n"
        "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall',$,$,$,$,$,$);\r\n"
        "ENDSEC;\r\nEND-ISO-10303-21;\r\n"
    ).encode()


MODEL_A = model_text("A")
MODEL_B = model_text("B")
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(64)) * 3
JPG = b"\xff\xd8\xff\xe0" + b"JFIF" * 40

UNIX_FILE = (0o100644 << 16) | 0x20
UNIX_DIR = (0o040755 << 16) | 0x10
HOST_DOS, HOST_UNIX, HOST_NTFS = 0, 3, 10


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class M:
    """One member of a hand-made archive; every field may lie."""

    def __init__(self, name, data=b"", method=8, **kw):
        self.name = name.encode() if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.payload = kw.get("payload")  # the stored bytes; default: data, deflated if method 8
        if self.payload is None:
            self.payload = raw_deflate(data) if method == 8 else data
        self.crc = kw.get("crc", zlib.crc32(data))
        self.usize = kw.get("usize", len(data))
        self.csize = kw.get("csize", len(self.payload))
        self.flags = kw.get("flags", 0)
        self.host = kw.get("host", HOST_DOS)
        self.attr = kw.get("attr", 0x20)
        self.zip64_local = kw.get("zip64_local", False)
        self.zip64_central = kw.get("zip64_central", False)
        self.descriptor = kw.get("descriptor")  # None, "sig", "nosig" or "sig64"
        self.offset_of = kw.get("offset_of")  # index of the member whose local header it claims
        if self.descriptor:
            self.flags |= 0x08


def build(members, zip64_end=False, comment=b"", count=None, cd_size=None, cut=None,
          split=None):
    """The archive bytes (or, with `split` part sizes, the list of part bytes)."""
    out = bytearray()
    if split:
        out += struct.pack("<I", 0x08074B50)
    offsets = []
    for m in members:
        offsets.append(len(out))
        extra = b""
        csize, usize, crc = m.csize, m.usize, m.crc
        if m.descriptor:
            csize = usize = crc = 0
        if m.zip64_local:
            extra = struct.pack("<HHQQ", 1, 16, usize, csize)
            csize = usize = 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if m.zip64_local else 20, m.flags,
                           m.method, 0, 0x21, crc, csize, usize, len(m.name), len(extra))
        out += m.name + extra + m.payload
        if m.descriptor == "sig":
            out += struct.pack("<IIII", 0x08074B50, m.crc, m.csize, m.usize)
        elif m.descriptor == "nosig":
            out += struct.pack("<III", m.crc, m.csize, m.usize)
        elif m.descriptor == "sig64":
            out += struct.pack("<IIQQ", 0x08074B50, m.crc, m.csize, m.usize)

    def place(offset):
        """(disk, offset within the disk) of a stream offset under the split sizes."""
        if not split:
            return 0, offset
        disk, start = 0, 0
        for size in split:
            if offset < start + size:
                return disk, offset - start
            disk, start = disk + 1, start + size
        return disk, offset - start

    cd_start = len(out)
    for m, off in zip(members, offsets):
        if m.offset_of is not None:
            off = offsets[m.offset_of]
        disk, rel = place(off)
        csize, usize, lho, dsk = m.csize, m.usize, rel, disk
        extra = b""
        if m.zip64_central:
            extra = struct.pack("<HHQQQI", 1, 28, usize, csize, lho, dsk)
            csize = usize = lho = 0xFFFFFFFF
            dsk = 0xFFFF
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (m.host << 8) | 45, 20, m.flags,
                           m.method, 0, 0x21, m.crc, csize, usize, len(m.name), len(extra), 0,
                           dsk, 0, m.attr, lho)
        out += m.name + extra
    cd_end = len(out)
    n = len(members) if count is None else count
    size = cd_end - cd_start if cd_size is None else cd_size
    cd_disk, cd_rel = place(cd_start)
    last_disk = len(split) if split else 0
    if zip64_end:
        end64 = len(out)
        e64_disk, e64_rel = place(end64)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, last_disk, cd_disk, n, n, size,
                           cd_rel)
        out += struct.pack("<IIQI", 0x07064B50, e64_disk, e64_rel, last_disk + 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, len(comment))
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, last_disk, cd_disk, n, n, size, cd_rel,
                           len(comment))
    out += comment
    data = bytes(out if cut is None else out[:cut])
    if not split:
        return data
    parts, start = [], 0
    for s in split:
        parts.append(data[start:start + s])
        start += s
    parts.append(data[start:])
    return parts


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def with_zipfile(entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False, stream=False):
    """entries: (name, bytes) pairs through Python's zipfile."""
    buf = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return buf.write(b)

    target = Unseekable() if stream else buf
    with zipfile.ZipFile(target, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.compress_type = compression
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return buf.getvalue()


def cut_at_directory(data):
    """The archive without its central directory and end record."""
    return data[: data.find(b"PK\x01\x02")]


def cut_directory(data):
    """The archive cut in the middle of its central directory (no end record left)."""
    cd = data.rfind(b"PK\x01\x02")
    first = data.find(b"PK\x01\x02")
    return data[: (first + cd) // 2 + 23]


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    # The member contents, for the tests to compare with.
    write("model_a.ifc", MODEL_A)
    write("model_b.ifc", MODEL_B)
    write("wall.png", PNG)
    write("nested.jpg", JPG)
    basic = [("Model.IFC", MODEL_A), ("Tex/Wall.PNG", PNG), ("other.ifc", MODEL_B)]

    # Writers of the real world.
    write("stored.ifczip", with_zipfile(basic, zipfile.ZIP_STORED))
    write("deflated.ifczip", with_zipfile(basic))
    write("zip64_local.ifczip", with_zipfile(basic, force_zip64=True))
    streamed = with_zipfile(basic, stream=True)
    write("descriptors.ifczip", streamed)
    write("descriptors_no_directory.ifczip", cut_directory(streamed))
    write("truncated_directory.ifczip", cut_directory(with_zipfile(basic)))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "model.ifc"), "wb") as f:
            f.write(MODEL_A)
        # Random bytes do not compress, so the archive needs a 64 KiB part and a last one.
        with open(os.path.join(tmp, "noise.png"), "wb") as f:
            f.write(random.Random(4).randbytes(70 * 1024))
        subprocess.run(["zip", "-q", "-s", "64k", "split.zip", "model.ifc", "noise.png"],
                       cwd=tmp, check=True)
        for part in ("split.z01",):
            shutil.copy(os.path.join(tmp, part), os.path.join(OUT, "zipsplit" + part[5:]))
        shutil.copy(os.path.join(tmp, "split.zip"), os.path.join(OUT, "zipsplit.ifczip"))

    # Hand-made archives.
    write("zip64_full.ifczip", build(
        [M("model.ifc", MODEL_A, zip64_local=True, zip64_central=True),
         M("wall.png", PNG, method=0, zip64_central=True)], zip64_end=True))
    parts = build([M("model.ifc", MODEL_A, method=0), M("tex/wall.png", PNG)],
                  split=[150, 200])
    for i, part in enumerate(parts[:-1]):
        write(f"handsplit.z{i + 1:02d}", part)
    write("handsplit.ifczip", parts[-1])
    missing = build([M("model.ifc", MODEL_A, method=0)], split=[100])
    write("missingpart.ifczip", missing[-1])

    write("corrupt_crc.ifczip", build([
        M("bad.ifc", MODEL_B, crc=zlib.crc32(MODEL_B) ^ 1),
        M("good.ifc", MODEL_A),
        M("badtex.png", PNG, method=0, crc=0),
        M("tex.png", PNG)]))
    write("directories.ifczip", build([
        M("dosdir", b"", method=0, host=HOST_DOS, attr=0x10),
        M("ntfsdir", b"", method=0, host=HOST_NTFS, attr=0x10),
        M("trap.ifc", MODEL_B, host=HOST_UNIX, attr=UNIX_DIR),
        M("slash.ifc/", MODEL_B),
        M("back.ifc\\", MODEL_B),
        M("dosdir.ifc", MODEL_B, host=HOST_DOS, attr=0x10),
        M("model.ifc", MODEL_A, host=HOST_UNIX, attr=UNIX_FILE | 0x10),
        M("unixfile.png", PNG, host=HOST_UNIX, attr=UNIX_FILE | 0x10),
        M("amiga.png", PNG, host=1, attr=0x10)]))
    write("names.ifczip", build([
        M("Model.IFC", MODEL_A),
        M("Tex/Wall.PNG", PNG),
        M("other.ifc", MODEL_B),
        M("images\\a.png", PNG),
        M("deep/er/mixed\\Nested.JPG", JPG),
        M("../../escape.png", PNG),
        M("/abs/root.png", PNG),
        M("C:\\drive\\d.png", PNG),
        M("folder.v2/noext", b"plain"),
        M("dup/tex.png", b"first"),
        M("other/TEX.PNG", b"second")]))
    write("empty_first_ifc.ifczip", build([
        M("empty.ifc", b"", method=0), M("real.ifc", MODEL_A), M("tex.png", PNG)]))
    write("only_empty_ifc.ifczip", build([M("empty.ifc", b"", method=0), M("tex.png", PNG)]))
    write("no_model.ifczip", build([M("tex.png", PNG), M("readme.txt", b"no model here")]))
    write("empty_archive.ifczip", build([]))
    write("descriptor_forms_no_directory.ifczip", cut_at_directory(build([
        M("stored_sig.png", PNG, method=0, descriptor="sig"),
        M("nosig.png", JPG, descriptor="nosig"),
        M("zip64.png", PNG, descriptor="sig64", zip64_local=True),
        M("model.ifc", MODEL_A, descriptor="sig")])))
    write("lying_count.ifczip", build([M("model.ifc", MODEL_A), M("tex.png", PNG)], count=60))
    write("comment.ifczip", build([M("model.ifc", MODEL_A)],
                                  comment=b"fake end PK\x05\x06 inside the comment"))
    garbage_front = b"MZ self-extractor stub " * 5 + build([M("model.ifc", MODEL_A)])
    write("prefixed.ifczip", garbage_front)

    # Members whose sizes or data lie; each is skipped and the walk goes on to model.ifc.
    write("lying_members.ifczip", build([
        M("more.ifc", MODEL_B, usize=len(MODEL_B) - 10),
        M("fewer.ifc", MODEL_B, usize=len(MODEL_B) + 10),
        M("stored_differs.ifc", MODEL_B, method=0, usize=len(MODEL_B) + 1),
        M("ratio.ifc", MODEL_B, usize=0x7FFFFFF0),
        M("huge.ifc", MODEL_B, usize=0x80000000, zip64_central=True),
        M("encrypted.ifc", MODEL_B, flags=1),
        M("bzip2.ifc", MODEL_B, method=12),
        M("garbage.ifc", MODEL_B, payload=b"\xff" * 40),
        M("cut.ifc", MODEL_B, payload=raw_deflate(MODEL_B)[:-8]),
        M("model.ifc", MODEL_A)]))
    # Two directory entries point at one local header: the second must not be inflated again.
    data = build([M("model.ifc", MODEL_A), M("tex.png", PNG), M("copy.png", PNG, offset_of=1)])
    write("overlapping.ifczip", data)


if __name__ == "__main__":
    main()
