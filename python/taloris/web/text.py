# SPDX-License-Identifier: BSD-2-Clause
"""Texts of the catalogue as a person sees them, and the values the pages
and the API share.

Names come from archives and are hostile text. A text that is valid UTF-8
holding no control character and no bidirectional control is shown as it
is; any other is shown byte by byte through code page 437 with its DOS
glyphs, as taloris-catalog's text output shows paths, so that nothing in a
name can reorder, hide or break the page around it.
"""

import base64
import re
import typing

# Code page 437's glyphs for the bytes 0x00-0x1F (0x00 a blank) and 0x7F.
_LOW_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
_CP437 = _LOW_GLYPHS + bytes(range(0x20, 0x7F)).decode("ascii") + "⌂" + bytes(range(0x80, 0x100)).decode("cp437")

# C0 and C1 controls, DEL, the bidirectional embeddings and overrides
# (U+202A-U+202E) and isolates (U+2066-U+2069), and lone surrogates.
_NOT_SHOWN = re.compile("[\x00-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\ud800-\udfff]")


def cp437_glyphs(data: bytes) -> str:
    """Each byte as its code page 437 character, controls as DOS glyphs."""
    return "".join(_CP437[byte] for byte in data)


def visible(text: str, stored: typing.Optional[bytes] = None) -> str:
    """`text` as it may be shown: as it is when it holds nothing that is not
    shown; otherwise its bytes (`stored`, the bytes it was decoded from,
    when the catalogue kept them) through code page 437."""
    if stored is None and not _NOT_SHOWN.search(text):
        return text
    data = stored if stored is not None else text.encode("utf-8", "surrogateescape")
    return cp437_glyphs(data)


def crc_text(value: int, bits: int) -> str:
    """A checksum as the catalogue's JSON Lines write it: upper-case hex,
    8 digits for 32 bits, 4 for 16, one digit per four bits otherwise."""
    if bits <= 0:
        return ""
    return "%0*X" % ((bits + 3) // 4, value & ((1 << bits) - 1))


def base64_or_none(data: typing.Optional[bytes]) -> typing.Optional[str]:
    return None if data is None else base64.b64encode(data).decode("ascii")


def size_text(size: int) -> str:
    """A byte count with thousands separators: 1,234,567."""
    return f"{size:,}"


def bytes_text(size: int) -> str:
    """A byte count for people: 1.2 MiB."""
    value = float(size)
    for unit in ("bytes", "KiB", "MiB", "GiB", "TiB"):
        if value < 1024 or unit == "TiB":
            return f"{size:,} bytes" if unit == "bytes" else f"{value:.1f} {unit}"
        value /= 1024
    return f"{size:,} bytes"
