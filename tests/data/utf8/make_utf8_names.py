#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
# Writes utf8_names.zip: Python's zipfile sets general-purpose bit 11 for
# every name that is not ASCII. Two names are patched afterwards, in the
# local and the central header alike: one flagged name gets bytes that are
# not UTF-8, and one UTF-8 name loses its flag.
import struct
import zipfile

ENTRIES = [
    "café.txt",
    "Ελληνικά_αρχεία.κείμενο",
    "docs/naïve résumé.txt",
    "evil\u202etxt.exe",
    "next\u0085line.txt",
    "bad__name.txt",          # patched: b"bad\xff\xfename.txt", flag kept
    "plain_é.txt",            # patched: flag cleared
    "a." + "é" * 63,          # 128 bytes: the 127-byte cut splits the last é
    "README.TXT",
    "\U0001F600 smile.txt",
]
PATCHES = {
    "bad__name.txt": (b"bad\xff\xfename.txt", True),
    "plain_é.txt": ("plain_é.txt".encode(), False),
}

with zipfile.ZipFile("utf8_names.zip", "w", zipfile.ZIP_STORED) as archive:
    for index, name in enumerate(ENTRIES):
        info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        info.create_system = 0
        info.external_attr = 0x20
        archive.writestr(info, ("entry %d\n" % index).encode())

data = bytearray(open("utf8_names.zip", "rb").read())
for old, (new, flagged) in PATCHES.items():
    old_bytes = old.encode()
    assert len(old_bytes) == len(new)
    for signature, flag_at, name_at in ((b"PK\x03\x04", 6, 30), (b"PK\x01\x02", 8, 46)):
        at = data.find(signature)
        while at >= 0:
            (length,) = struct.unpack_from("<H", data, at + name_at - 4 if signature == b"PK\x03\x04" else at + 28)
            if bytes(data[at + name_at:at + name_at + length]) == old_bytes:
                data[at + name_at:at + name_at + length] = new
                (flags,) = struct.unpack_from("<H", data, at + flag_at)
                flags = flags | 0x800 if flagged else flags & ~0x800
                struct.pack_into("<H", data, at + flag_at, flags)
            at = data.find(signature, at + 4)
open("utf8_names.zip", "wb").write(bytes(data))
