# SPDX-License-Identifier: BSD-2-Clause
"""Plain text as words for the catalogue's full-text index.

A person types ``test.exe`` or ``DOCS\\X``; FTS5 reads ``.`` and ``\\`` as
query syntax (``fts5: syntax error near "."``). Each word separated by
white space is quoted as an FTS5 string instead: the index's tokenizer then
splits it into the same words it split the names into, and they must
follow each other as in the text. The words are all required.
"""

import typing


def words(text: str) -> typing.List[str]:
    """The words of `text`: its runs of non-white-space characters."""
    return text.split()


def match_expression(text: str) -> str:
    """An FTS5 MATCH expression that finds the names holding every word of
    `text`, each word read as plain text (a double quote in it doubled);
    empty for a text of no word."""
    return " ".join('"' + word.replace('"', '""') + '"' for word in words(text))
