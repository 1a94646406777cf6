# SPDX-License-Identifier: BSD-2-Clause
"""Bar charts as SVG drawn on the server: no script, no chart service. The
labels are escaped like every other text of the page."""

import html
import typing

from taloris.web.text import visible

_ROW = 22  # pixels a bar takes, with its gap
_LABEL = 150  # pixels of the label column
_BARS = 360  # pixels of the longest bar
_NUMBER = 110  # pixels of the number beside the bar


def bar_chart(title: str, rows: typing.Sequence[typing.Tuple[str, int]], number: typing.Callable[[int], str],
              most: int = 40) -> str:
    """Horizontal bars, one per (label, value), the value written beside
    each; at most `most` rows, the rest summed as "others"."""
    shown = list(rows[:most])
    if len(rows) > most:
        shown.append((f"{len(rows) - most} others", sum(value for _, value in rows[most:])))
    top = max([value for _, value in shown] + [1])
    height = _ROW * len(shown) + 4
    width = _LABEL + _BARS + _NUMBER
    parts = [f'<svg class="chart" role="img" viewBox="0 0 {width} {height}" width="{width}" height="{height}"'
             f' xmlns="http://www.w3.org/2000/svg"><title>{html.escape(title)}</title>']
    for at, (label, value) in enumerate(shown):
        y = at * _ROW + 2
        bar = max(1, round(_BARS * value / top)) if value else 0
        text = visible(label)
        short = text if len(text) <= 22 else text[:21] + "…"
        parts.append(
            f'<g><title>{html.escape(text)}: {html.escape(number(value))}</title>'
            f'<text x="{_LABEL - 6}" y="{y + 15}" text-anchor="end" class="label">{html.escape(short)}</text>'
            f'<rect x="{_LABEL}" y="{y + 2}" width="{bar}" height="{_ROW - 6}" rx="2" class="bar"/>'
            f'<text x="{_LABEL + bar + 6}" y="{y + 15}" class="value">{html.escape(number(value))}</text></g>')
    parts.append("</svg>")
    return "".join(parts)
