#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the hand-made hostile seeds of fuzz/regressions/<target>/.

No fuzz run has reported a finding yet, so the folders hold small hostile
inputs instead: truncated headers, chains that point at themselves or back,
sizes near 2**32, counts that do not fit the file. The test
FuzzRegressions.EveryInputThatOnceFailedKeepsTheRules and fuzz/ci.sh replay
them through the targets' own checks (no crash, a walk that ends within its
cap, read-only opens, well-formed output). Inputs that a fuzz run reports
go beside them under their own names (README.md).

    fuzz/regressions/make_seeds.py   (rewrites the seed_* files)
"""
import io
import pathlib
import struct
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
u8 = lambda v: struct.pack("<B", v)
u16 = lambda v: struct.pack("<H", v)
u32 = lambda v: struct.pack("<I", v)
HUGE = 0xFFFFFFFF


def zip_local(name=b"A.TXT", size=5, packed=5, extra=b"", flags=0):
    return (b"PK\x03\x04" + u16(20) + u16(flags) + u16(0) + u32(0x21A50000) + u32(0) + u32(packed) + u32(size)
            + u16(len(name)) + u16(len(extra)) + name + extra)


def zip_central_end(entries, cd_size, cd_offset):
    return b"PK\x05\x06" + u16(0) + u16(0) + u16(entries) + u16(entries) + u32(cd_size) + u32(cd_offset) + u16(0)


def lha0(name=b"A.TXT", packed=0, size=0, head_size=None, method=b"-lh0-"):
    body = method + u32(packed) + u32(size) + u32(0x21A50000) + u8(0x20) + u8(0) + u8(len(name)) + name + u16(0)
    head_size = len(body) if head_size is None else head_size
    return u8(head_size) + u8(0) + body


def lha2(name=b"A.TXT", packed=0, total=None):
    # Level 2: 16-bit total header size first; extended header "name" (1).
    ext = u16(3 + len(name)) + u8(1) + name
    fixed = b"-lh0-" + u32(packed) + u32(0) + u32(0x40000000) + u8(0x20) + u8(2) + u16(0) + u8(ord("U"))
    size = 2 + len(fixed) + len(ext) + 2
    return u16(size if total is None else total) + fixed + ext + u16(0)


def arj_header(body, basic_size=None):
    basic_size = len(body) if basic_size is None else basic_size
    return b"\x60\xEA" + u16(basic_size) + body + u32(0)


def arj_body(name=b"A.TXT", file_type=2, packed=0, size=0):
    first = (u8(30) + u8(11) + u8(1) + u8(0) + u8(0) + u8(0) + u8(0) + u8(file_type) + u8(0) + u32(0x21A50000)
             + u32(packed) + u32(size) + u32(0) + u16(0) + u16(0) + u16(0) + u16(0))
    return first + name + b"\0" + b"\0"


def zoo(entries):
    header = b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0") + u32(0xFDC4A7DC) + u32(34) + u32(0xFFFFFFDE) + u8(2) + u8(0)
    header = header.ljust(34, b"\0")
    return header + b"".join(entries)


def zoo_entry(next_pos, offset, packed=0, size=0, name=b"A.TXT"):
    entry = (u32(0xFDC4A7DC) + u8(1) + u8(0) + u32(next_pos) + u32(offset) + u16(0x21A5) + u16(0) + u16(0)
             + u32(size) + u32(packed) + u8(1) + u8(0) + u8(0) + u16(0) + u16(0) + u16(0) + u8(0))
    entry = entry.ljust(38, b"\0") + name.ljust(13, b"\0")
    return entry


def arc_entry(method, name=b"A.TXT", packed=0, size=0):
    return b"\x1a" + u8(method) + name.ljust(13, b"\0") + u32(packed) + u16(0x21A5) + u16(0) + u16(0) + u32(size)


RAR_MARK = b"Rar!\x1a\x07\x00"


def rar_block(block_type, flags, head_size, rest=b""):
    return u16(0) + u8(block_type) + u16(flags) + u16(head_size) + rest


def rar_file(name=b"A.TXT", packed=0, size=0, flags=0x8000, head_size=None, high=None):
    rest = (u32(packed) + u32(size) + u8(0) + u32(0) + u32(0x21A50000) + u8(20) + u8(0x30) + u16(len(name))
            + u32(0x20))
    if high is not None:
        rest += u32(high[0]) + u32(high[1])
        flags |= 0x100
    rest += name
    size_field = 7 + len(rest) if head_size is None else head_size
    return rar_block(0x74, flags, size_field, rest)


def rar_archive():
    return RAR_MARK + rar_block(0x73, 0, 13, u16(0) + u32(0))


def dwc(count, entry_size=34, directory=b"", size_pad=0):
    trailer = (u16(27) + u16(entry_size) + b"\0" * 13 + u32(0) + u32(count)).ljust(24, b"\0") + b"DWC"
    return b"\0" * size_pad + directory + trailer


def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def iso_record(name, extent, length, flags=0):
    pad = b"\0" if len(name) % 2 == 0 else b""
    body = (u8(0) + both32(extent) + both32(length) + b"\0" * 7 + u8(flags) + u8(0) + u8(0) + both16(1)
            + u8(len(name)) + name + pad)
    return u8(len(body) + 1) + body


def iso_descriptors(image, block_size, blocks, root):
    pvd = bytearray(2048)
    pvd[0:7] = b"\x01CD001\x01"
    pvd[80:88] = both32(blocks)
    pvd[128:132] = both16(block_size)
    pvd[156:156 + len(root)] = root
    image[32768:34816] = pvd
    image[34816:34822] = b"\xffCD001"


def overlapping_iso_folders(size):
    """512-byte blocks; folder i covers blocks 72 + i to the end, each block
    names the three folders after its own (as tests/image_work_test.cpp)."""
    image = bytearray(size)
    blocks = size // 512
    folders = blocks - 72

    def folder(i, name=None):
        return iso_record(name or b"D%05d" % i, 72 + i, (folders - i) * 512, 2)

    iso_descriptors(image, 512, blocks, folder(0, b"\0"))
    for k in range(folders):
        records = b"".join(folder(j) for j in range(k + 1, min(k + 4, folders)))
        image[(72 + k) * 512:(72 + k) * 512 + len(records)] = records
    return bytes(image)


def overlapping_fat_folders():
    """A 1.44M FAT12 floppy whose data area is one chain; folder c starts at
    cluster c and each cluster names the three folders after its own."""
    last = 2848
    image = bytearray(2880 * 512)
    image[0:24] = bytes([0xEB, 0x3C, 0x90]) + b"MSDOS5.0" + u16(512) + u8(1) + u16(1) + u8(2) + u16(224) \
        + u16(2880) + u8(0xF0) + u16(9)
    image[510:512] = b"\x55\xaa"

    def fat12(cluster, value):
        for table in range(2):
            at = 512 + table * 9 * 512 + cluster + cluster // 2
            if cluster % 2 == 0:
                image[at] = value & 0xFF
                image[at + 1] = (image[at + 1] & 0xF0) | ((value >> 8) & 0x0F)
            else:
                image[at] = (image[at] & 0x0F) | ((value << 4) & 0xF0)
                image[at + 1] = (value >> 4) & 0xFF

    def entry(at, cluster):
        image[at:at + 32] = (b"D%05d" % cluster).ljust(11) + u8(0x10) + b"\0" * 14 + u16(cluster) + u32(0)

    fat12(0, 0xFF0)
    fat12(1, 0xFFF)
    for c in range(2, last):
        fat12(c, c + 1)
    fat12(last, 0xFFF)
    entry(19 * 512, 2)
    for c in range(2, last + 1):
        at = (33 + c - 2) * 512
        image[at:at + 512] = b"\xe5" * 512
        for n, j in enumerate(range(c + 1, min(c + 4, last + 1))):
            entry(at + 32 * n, j)
    return bytes(image)


def shared_extent_iso(inner, files, extension):
    """An ISO of `files` file records sharing one extent, which holds `inner`."""
    root_blocks = (files + 2) // 46 + 1
    data = 18 + root_blocks
    blocks = data + (len(inner) + 2047) // 2048
    image = bytearray(blocks * 2048)
    iso_descriptors(image, 2048, blocks, iso_record(b"\0", 18, root_blocks * 2048, 2))
    records = [iso_record(b"\0", 18, 2048, 2), iso_record(b"\1", 18, 2048, 2)]
    records += [iso_record(b"F%05d" % i + extension, data, len(inner)) for i in range(files)]
    at = 18 * 2048
    for record in records:
        if at % 2048 + len(record) > 2048:
            at = (at // 2048 + 1) * 2048
        image[at:at + len(record)] = record
        at += len(record)
    image[data * 2048:data * 2048 + len(inner)] = inner
    return bytes(image)


def nested_shared_extents(levels, files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(zipfile.ZipInfo("A.TXT", date_time=(2001, 1, 1, 14, 0, 0)), b"hi")
    image = shared_extent_iso(buffer.getvalue(), files, b".ZIP;1")
    for _ in range(1, levels):
        image = shared_extent_iso(image, files, b".ISO;1")
    return image


# Images whose walk once took work beyond all proportion to their size.
HOSTILE_IMAGES = {
    "seed_iso_folders_overlap_657k": lambda: overlapping_iso_folders(657 * 1024),
    "seed_iso_folders_overlap_6m": lambda: overlapping_iso_folders(6 << 20),
    "seed_fat_folders_overlap_floppy": overlapping_fat_folders,
    "seed_iso_shared_extents_three_deep": lambda: nested_shared_extents(3, 1000),
}

SEEDS = {
    "reader_zip": {
        "seed_truncated_local_header": b"PK\x03\x04" + u16(20) + u16(0) + u16(8),
        "seed_huge_sizes": zip_local(size=HUGE, packed=HUGE - 2) + b"hello",
        "seed_central_directory_points_at_itself": zip_local() + b"hello"
        + zip_central_end(0xFFFF, HUGE, 35),
        "seed_extra_field_longer_than_file": zip_local(extra=u16(0x0001) + u16(0xFFF0) + b"\0" * 8),
    },
    "reader_lha": {
        "seed_truncated_header": lha0()[:12],
        "seed_header_size_larger_than_file": lha0(head_size=255, packed=HUGE, size=HUGE),
        "seed_level2_zero_header_size": lha2(total=0) * 3,
        "seed_huge_packed_size": lha0(packed=HUGE - 8) + lha0(name=b"B.TXT"),
    },
    "reader_arj": {
        "seed_truncated_main_header": arj_header(arj_body())[:9],
        "seed_basic_size_past_the_end": arj_header(arj_body(), basic_size=2600),
        "seed_huge_packed_size": arj_header(arj_body()) + arj_header(arj_body(file_type=0, packed=HUGE, size=HUGE)),
    },
    "reader_zoo": {
        # The first entry's link points at the entry itself, the second back
        # at the first: a chain that never ends unless the walk checks it.
        "seed_chain_points_at_itself": zoo([zoo_entry(34, 85)]),
        "seed_chain_points_back": zoo([zoo_entry(85, 136), zoo_entry(34, 136)]),
        "seed_truncated_entry": zoo([zoo_entry(0, 0)[:20]]),
        "seed_huge_sizes": zoo([zoo_entry(HUGE, HUGE, packed=HUGE, size=HUGE)]),
    },
    "reader_arc": {
        "seed_truncated_header": arc_entry(2)[:12],
        "seed_huge_packed_size": arc_entry(2, packed=HUGE, size=HUGE) + arc_entry(2, b"B.TXT"),
        "seed_method1_short_header": (b"\x1a\x01" + b"A.TXT".ljust(13, b"\0") + u32(HUGE)
                                      + u16(0) + u16(0) + u16(0)) * 2,
    },
    "reader_rar": {
        "seed_header_size_zero": rar_archive() + rar_file(head_size=0) * 3,
        "seed_header_size_below_fixed_part": rar_archive() + rar_file(head_size=5),
        "seed_huge_64bit_sizes": rar_archive() + rar_file(packed=HUGE, size=HUGE, high=(HUGE, HUGE)),
        "seed_name_longer_than_header": rar_archive() + rar_file(name=b"N" * 40, head_size=40),
    },
    "reader_dwc": {
        "seed_count_past_the_file": dwc(0x7FFFFFFF),
        "seed_count_overflows_32_bits": dwc(0x0787878A),
        "seed_entry_size_zero": dwc(5, entry_size=0, size_pad=200),
        "seed_shorter_than_trailer": dwc(1)[-20:],
    },
    "whole_path": {
        "seed_mz_stub_then_nothing": b"MZ" + b"\0" * 14998,
        "seed_every_signature_truncated": b"PK\x03\x04-lh5-\x60\xEAHLSQZ\x1aHPDWCMDmdZOO" + RAR_MARK,
        "seed_zoo_chain_points_at_itself": zoo([zoo_entry(34, 85)]),
        "seed_rar_header_size_zero": rar_archive() + rar_file(head_size=0) * 3,
    },
}


# Each where its walk runs: the image layouts' targets walk the images, the
# nested path catalogues the files inside them.
for target, prefix in (("image_iso", "seed_iso_folders"), ("image_fat", "seed_fat_"), ("nested_path", "seed_iso_shared")):
    SEEDS[target] = {name: build() for name, build in HOSTILE_IMAGES.items() if name.startswith(prefix)}


def main():
    for target, seeds in SEEDS.items():
        folder = HERE / target
        folder.mkdir(exist_ok=True)
        for old in folder.glob("seed_*"):
            old.unlink()
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
