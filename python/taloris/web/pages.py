# SPDX-License-Identifier: BSD-2-Clause
"""The pages as HTML, drawn on the server: search and browse work without
JavaScript. Every text from the catalogue goes through `t` (visible, then
escaped) and every URL through `link`, so no name can become markup."""

import base64
import html
import stat
import typing
import urllib.parse

from taloris.web import charts
from taloris.web.catalogue import (COMPARED_ENTRIES, DISK_VOLUME, SORTS, Catalogue, Record, Results, Search, base_name,
                                   damaged_data, parent_folder)
from taloris.web.text import bytes_text, size_text, visible

TITLE = "TALORIS catalogue"


def t(text: typing.Any, stored: typing.Optional[str] = None) -> str:
    """A text of the catalogue as page text: visible, then escaped. `stored`
    is the base64 of the bytes it came from, where the record keeps them."""
    if text is None:
        return ""
    raw = base64.b64decode(stored) if stored else None
    return html.escape(visible(str(text), raw), quote=True)


def link(path: str, parameters: typing.Sequence[typing.Tuple[str, typing.Any]] = ()) -> str:
    """An escaped URL of this server."""
    query = urllib.parse.urlencode([(k, str(v)) for k, v in parameters if v not in (None, "")])
    return html.escape(path + ("?" + query if query else ""), quote=True)


def a(href: str, text: str, cls: str = "") -> str:
    """A link; `href` from link(), `text` already escaped."""
    return f'<a href="{href}"' + (f' class="{cls}"' if cls else "") + f">{text}</a>"


NAVIGATION = (("/", "Search"), ("/browse", "Browse"), ("/duplicates", "Duplicates"), ("/damaged", "Damaged"),
              ("/summary", "Summary"))


def page(title: str, body: str, current: str = "", api: str = "", catalogue_name: str = "") -> str:
    """The whole page around `body`."""
    items = "".join(f'<li><a href="{href}"' + (' aria-current="page"' if href == current else "") + f">{name}</a></li>"
                    for href, name in NAVIGATION)
    api_link = f'<a class="api" href="{api}">JSON</a>' if api else ""
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"<title>{t(title)} · {TITLE}</title>"
        '<link rel="stylesheet" href="/static/style.css">'
        '<link rel="icon" href="/static/icon.svg" type="image/svg+xml">'
        '<script src="/static/page.js" defer></script></head><body>'
        f'<header><a class="brand" href="/">{TITLE}</a><nav><ul>{items}</ul></nav>'
        f'<span class="database">{t(catalogue_name)}</span></header>'
        f"<main>{body}</main>"
        f"<footer>{api_link} Served read-only from the catalogue by taloris-web.</footer>"
        "</body></html>\n")


def error_page(status: int, reason: str, message: str) -> str:
    return page(f"{status} {reason}", f'<h1>{status} {html.escape(reason)}</h1><p class="message">'
                f"{html.escape(message)}</p><p>{a('/', 'Back to the search')}</p>")


# --- where a record lies -------------------------------------------------


def volume_link(catalogue: Catalogue, volume: int, folder: typing.Optional[str] = None) -> str:
    parameters: typing.List[typing.Tuple[str, typing.Any]] = [("volume", volume)]
    if folder:
        parameters.append(("folder", folder))
    return link("/browse", parameters)


def folder_trail(catalogue: Catalogue, volume: int, folder: str) -> typing.List[str]:
    """Links to the folders from the volume's top down to `folder`."""
    folders = []
    at: typing.Optional[str] = folder
    while at:
        folders.append(at)
        at = parent_folder(at)
    return [a(volume_link(catalogue, volume, f), t(base_name(f))) for f in reversed(folders)]


def volume_trail(catalogue: Catalogue, volume: int) -> typing.List[str]:
    """Links from the files on disk down to a volume: the volumes and
    folders that hold it."""
    trail: typing.List[str] = []
    at: typing.Optional[int] = volume
    while at is not None and at != DISK_VOLUME:
        shown = catalogue.places.volumes[at]
        trail[:0] = [a(volume_link(catalogue, at), t(shown.name), "volume")]
        trail[:0] = folder_trail(catalogue, shown.parent or DISK_VOLUME, shown.parent_folder)
        at = shown.parent
    return [a(volume_link(catalogue, DISK_VOLUME), "Files on disk", "volume")] + trail


def archive_trail(catalogue: Catalogue, archive_id: int) -> typing.List[str]:
    """Links from the volume down to an archive (the archives holding it
    among them)."""
    chain = catalogue.places.chain(archive_id)
    outer = catalogue.places.places[chain[0]]
    trail = volume_trail(catalogue, outer.volume) + folder_trail(catalogue, outer.volume, outer.folder)
    for held in chain:
        trail.append(a(link(f"/archive/{held}"), t(catalogue.places.places[held].name), "archive"))
    return trail


def breadcrumbs(trail: typing.Sequence[str]) -> str:
    return '<nav class="trail" aria-label="Where">' + '<span class="sep">›</span>'.join(trail) + "</nav>"


def where(catalogue: Catalogue, archive_id: int) -> str:
    """An archive's place in one line: volume › folder › archive."""
    chain = catalogue.places.chain(archive_id)
    outer = catalogue.places.places[chain[0]]
    parts = []
    if outer.volume != DISK_VOLUME:
        parts.append(a(volume_link(catalogue, outer.volume), t(catalogue.places.volumes[outer.volume].name),
                       "volume"))
    if outer.folder:
        parts.append(a(volume_link(catalogue, outer.volume, outer.folder), t(outer.folder), "folder"))
    for held in chain:
        parts.append(a(link(f"/archive/{held}"), t(catalogue.places.places[held].name), "archive"))
    return '<span class="sep">›</span>'.join(parts)


# --- tables --------------------------------------------------------------


def facts_table(rows: typing.Sequence[typing.Tuple[str, str]]) -> str:
    """Label and value pairs; values already escaped."""
    return '<table class="facts">' + "".join(f"<tr><th>{html.escape(k)}</th><td>{v}</td></tr>" for k, v in rows) + \
        "</table>"


def _data_column(catalogue: Catalogue) -> bool:
    return catalogue.schema.has("entries", "data")


def entry_cells(catalogue: Catalogue, entry: Record, place: bool = True) -> str:
    name = a(link(f"/entry/{entry['id']}"), t(entry["name"], entry.get("name_bytes")), "name")
    if entry.get("directory"):
        name += ' <span class="tag">folder</span>'
    if entry.get("encrypted"):
        name += ' <span class="tag">encrypted</span>'
    cells = [name, f'<td class="n">{size_text(entry["original_size"])}</td>',
             f'<td class="date">{t((entry.get("date") or "").replace("T", " "))}</td>',
             f"<td>{t(entry.get('method'))}</td>", f'<td class="crc">{t(entry["crc"])}</td>']
    if _data_column(catalogue):
        data = entry.get("data")
        cells.append(f'<td class="data {"bad" if damaged_data(data) else ""}">{t(data)}</td>')
    if place:
        cells.append(f'<td class="where">{where(catalogue, entry["archive_id"])}</td>')
    return f"<td>{cells[0]}</td>" + "".join(cells[1:])


def entry_table(catalogue: Catalogue, entries: typing.Sequence[Record], headers: typing.Sequence[str],
                place: bool = True) -> str:
    rows = "".join(f"<tr>{entry_cells(catalogue, e, place)}</tr>" for e in entries)
    return f'<table class="results"><thead><tr>{"".join(headers)}</tr></thead><tbody>{rows}</tbody></table>'


def plain_headers(catalogue: Catalogue, place: bool = True) -> typing.List[str]:
    names = ["Name", "Size", "Date", "Method", "CRC"] + (["Data"] if _data_column(catalogue) else []) + \
        (["Where"] if place else [])
    return [f"<th>{name}</th>" for name in names]


def pager(path: str, parameters: typing.Callable[[int], typing.Sequence[typing.Tuple[str, typing.Any]]], page_no: int,
          pages: typing.Optional[int], more: bool) -> str:
    """Previous and next links, and where this page lies; nothing for a
    single page."""
    if page_no == 1 and not more:
        return ""
    parts = []
    if page_no > 1:
        parts.append(a(link(path, parameters(page_no - 1)), "‹ Previous", "previous"))
    parts.append(f"<span>Page {page_no:,}" + (f" of {pages:,}" if pages else "") + "</span>")
    if more:
        parts.append(a(link(path, parameters(page_no + 1)), "Next ›", "next"))
    return '<nav class="pager">' + "".join(parts) + "</nav>"


# --- the pages -----------------------------------------------------------


def _select(name: str, label: str, options: typing.Sequence[typing.Tuple[str, str]], chosen: str) -> str:
    items = "".join(f'<option value="{html.escape(v, quote=True)}"' + (" selected" if v == chosen else "") +
                    f">{text}</option>" for v, text in options)
    return f'<label>{label} <select name="{name}">{items}</select></label>'


def _number(name: str, label: str, value: typing.Optional[int], placeholder: str) -> str:
    shown = "" if value is None else str(value)
    return (f'<label>{label} <input name="{name}" value="{shown}" inputmode="numeric" size="8"'
            f' placeholder="{placeholder}"></label>')


def search_form(catalogue: Catalogue, search: Search) -> str:
    kinds = [("", "any")] + [(k, t(k)) for k in catalogue.kinds]
    volumes = [("", "any")] + [(str(v.id), t(v.name) + (f" ({t(v.where)})" if v.where and v.where != v.name else ""))
                               for v in catalogue.places.volumes if v.id != DISK_VOLUME or v.archives]
    return (
        '<form class="search" action="/" method="get" role="search">'
        '<div class="box"><input type="search" name="q" id="q" autofocus'
        ' placeholder="Names to find: test.exe, DOCS\\README"'
        f' value="{html.escape(search.q, quote=True)}" aria-label="Words to find">'
        '<button type="submit">Search</button></div>'
        '<fieldset class="filters"><legend>Filters</legend>'
        + _select("kind", "Kind", kinds, search.kind)
        + _number("from", "Years", search.year_from, "from") + _number("to", "–", search.year_to, "to")
        + _number("min", "Size", search.size_min, "min bytes") + _number("max", "–", search.size_max, "max bytes")
        + _select("volume", "Volume", volumes, "" if search.volume is None else str(search.volume))
        + f'<label>Extension <input name="ext" value="{html.escape(search.ext, quote=True)}" size="5"'
        ' placeholder="zip"></label>'
        + (f'<input type="hidden" name="sort" value="{html.escape(search.sort, quote=True)}">' if search.sort else "")
        + (f'<input type="hidden" name="n" value="{search.per_page}">' if search.per_page != 50 else "")
        + "</fieldset></form>")


_SORT_COLUMNS = (("Name", "name"), ("Size", "size"), ("Date", "date"), ("Method", "method"), ("CRC", "crc"))


def _sort_header(search: Search, label: str, key: str) -> str:
    """A column header that sorts by it; again, the other way round."""
    now = search.sort
    next_sort = "-" + key if now == key else key
    mark = " ▲" if now == key else " ▼" if now == "-" + key else ""
    state = ' aria-sort="ascending"' if now == key else ' aria-sort="descending"' if now == "-" + key else ""
    return f"<th{state}>" + a(link("/", search.parameters(sort=next_sort, page=1)), label + mark) + "</th>"


def search_page(catalogue: Catalogue, search: Search, found: Results) -> str:
    body = search_form(catalogue, search)
    count = f"{found.total:,}" if found.exact else f"more than {found.total:,}"
    noun = "entry" if found.exact and found.total == 1 else "entries"
    query = search.query(page=1)
    body += (f'<p class="count"><strong>{count}</strong> {noun}'
             f' <span class="time">({found.seconds * 1000:.0f} ms)</span>'
             + f' · {a(link("/search.csv", search.parameters(page=1)), "Download CSV", "csv")}'
             + f' · {a(html.escape("/api/search" + ("?" + query if query else ""), quote=True), "JSON")}</p>')
    if found.results:
        headers = [_sort_header(search, label, key) for label, key in _SORT_COLUMNS]
        if _data_column(catalogue):
            headers.append("<th>Data</th>")
        headers.append(_sort_header(search, "Where", "path"))
        body += entry_table(catalogue, found.results, headers)
        pages = -(-found.total // search.per_page) if found.exact else None
        more = search.page * search.per_page < found.total or (not found.exact and len(found.results) ==
                                                                search.per_page)
        body += pager("/", lambda n: search.parameters(page=n), search.page, pages, more)
    elif search.q or search.parameters():
        body += '<p class="empty">Nothing found. Each word must appear in the name, as a whole word.</p>'
    title = f"“{search.q}”" if search.q else "Search"
    return page(title, body, "/", link("/api/search", search.parameters()), catalogue.name)


_VOLUME_TRAITS = (("joliet", "Joliet"), ("rock_ridge", "Rock Ridge"), ("raw_sectors", "raw sectors"))


def _volume_traits(volume: Record) -> str:
    traits = [name for key, name in _VOLUME_TRAITS if volume.get(key)]
    return f" <span class='muted'>({html.escape(', '.join(traits))})</span>" if traits else ""


def volumes_page(catalogue: Catalogue, volumes: typing.Sequence[Record]) -> str:
    rows = []
    for volume in volumes:
        size = volume.get("size")
        rows.append(
            f"<tr><td>{a(volume_link(catalogue, volume['id']), t(volume['name']), 'volume')}</td>"
            f"<td>{t(volume['kind'] or 'folders')}{_volume_traits(volume)}</td><td>{t(volume.get('label'))}</td>"
            f"<td class='date'>{t(str(volume.get('created') or '').replace('T', ' '))}</td>"
            f"<td class='n'>{html.escape(bytes_text(size)) if isinstance(size, int) else ''}</td>"
            f"<td class='n'>{volume['archives']:,}</td>"
            f"<td class='where'>{t(' › '.join([volume['path']] + [s['name'] for s in volume['inside']]))}</td></tr>")
    body = ("<h1>Volumes</h1><p>The disc and disk images of the catalogue, and the files on disk.</p>"
            '<table class="results"><thead><tr><th>Volume</th><th>Kind</th><th>Label</th><th>Made</th>'
            '<th>Size</th><th>Archives</th>'
            f'<th>File</th></tr></thead><tbody>{"".join(rows)}</tbody></table>')
    return page("Volumes", body, "/browse", link("/api/browse"), catalogue.name)


def folder_page(catalogue: Catalogue, listing: Record) -> str:
    volume, folder = listing["volume"], listing["folder"]
    trail = volume_trail(catalogue, volume) + folder_trail(catalogue, volume, folder)
    rows = []
    for sub in listing["folders"]:
        rows.append(f"<tr><td>{a(volume_link(catalogue, volume, sub['folder']), t(sub['name']), 'folder')}"
                    "</td><td>folder</td><td></td><td></td></tr>")
    for image in listing["volumes"]:
        rows.append(f"<tr><td>{a(volume_link(catalogue, image['id']), t(image['name']), 'volume')}</td>"
                    f"<td>{t(image['kind'])} image</td><td>{image['archives']:,} archives</td><td></td></tr>")
    for archive in listing["results"]:
        rows.append(f"<tr><td>{a(link('/archive/' + str(archive['id'])), t(archive['name']), 'archive')}"
                    f"</td><td>{t(archive['kind'])}</td><td>{archive['entries']:,} entries</td>"
                    f"<td>{'<span class=tag>cut short</span>' if archive['truncated'] else ''}</td></tr>")
    title = base_name(folder) if folder else catalogue.places.volumes[volume].name
    body = (breadcrumbs(trail) + f"<h1>{t(title)}</h1>"
            '<table class="results listing"><thead><tr><th>Name</th><th>Kind</th><th>Holds</th><th></th></tr>'
            f'</thead><tbody>{"".join(rows)}</tbody></table>')
    if not rows:
        body += '<p class="empty">This folder holds no archive.</p>'
    parameters = [("volume", volume), ("folder", folder or None)]
    body += pager("/browse", lambda n: parameters + [("page", n)], listing["page"], listing["pages"],
                  listing["page"] < listing["pages"])
    return page(title, body, "/browse", link("/api/browse", parameters), catalogue.name)


def _flag_text(archive: Record) -> str:
    flags = [name.replace("_", " ") for name in ("self_extractor", "encrypted", "solid", "locked",
                                                  "security_envelope") if archive.get(name)]
    return html.escape(", ".join(flags) or "none")


_ARCHIVE_SHOWN = {"type", "path", "kind", "compressor", "min_version", "self_extractor", "encrypted", "solid",
                  "locked", "security_envelope", "note", "truncated", "entries", "path_bytes", "inside", "id"}


def comment_html(comment: str) -> str:
    """A stored comment (a BBS advert, often drawn in code page 437) line by
    line: the catalogue keeps its line ends as the one control character."""
    return '<div class="comment">' + "<br>".join(t(line) for line in comment.split("\n")) + "</div>"


_DOS_ATTRIBUTES = ((1, "read-only"), (2, "hidden"), (4, "system"), (8, "volume label"), (16, "folder"),
                   (32, "archive"))


def _attributes_text(bits: typing.Any) -> str:
    names = [name for bit, name in _DOS_ATTRIBUTES if int(bits) & bit]
    return f"{int(bits)} ({', '.join(names) or 'none'})"


def _unix_mode_text(mode: typing.Any) -> str:
    return f"{int(mode):o} ({stat.filemode(int(mode))})"


# How the fields that a catalogue may hold beside the listing's are shown;
# any other is shown as its text.
_FIELD_VIEWS: typing.Dict[str, typing.Tuple[str, typing.Callable[[typing.Any], str]]] = {
    "comment": ("Comment", lambda value: comment_html(str(value))),
    "host_os": ("Made on", t),
    "attributes": ("DOS attributes", lambda value: html.escape(_attributes_text(value))),
    "unix_mode": ("Unix mode", lambda value: html.escape(_unix_mode_text(value))),
    "encrypted": ("Encrypted", lambda value: "yes" if value else "no"),
    "utc_time": ("UTC time", lambda value: t(str(value).replace("T", " "))),
    "sha256": ("SHA-256", lambda value: f'<span class="hash">{t(value)}</span>'),
    "md5": ("MD5", lambda value: f'<span class="hash">{t(value)}</span>'),
    "sha1": ("SHA-1", lambda value: f'<span class="hash">{t(value)}</span>'),
    "crc32": ("CRC-32 of the data", lambda value: f'<span class="hash">{t(value)}</span>'),
    "data": ("Data", lambda value: f'<span class="{"bad" if damaged_data(value) else ""}">{t(value)}</span>'),
    "size": ("File size", lambda value: html.escape(f"{size_text(int(value))} bytes")),
    "mtime": ("Modified", lambda value: t(str(value).replace("T", " "))),
}


def _more_facts(record: Record, shown: typing.Set[str]) -> typing.List[typing.Tuple[str, str]]:
    """The fields beside the listing's that the catalogue holds: the known
    ones in their own form, the others as their text; the bytes of a text
    (its *_bytes field) only in the JSON."""
    facts = []
    for key, value in record.items():
        if key in shown or key.endswith("_bytes") or value in (None, "") or isinstance(value, (list, dict)):
            continue
        label, view = _FIELD_VIEWS.get(key, (key.replace("_", " ").capitalize(), t))
        facts.append((label, view(value)))
    return facts


def archive_page(catalogue: Catalogue, view: Record) -> str:
    archive = view["archive"]
    facts = [("Kind", t(archive["kind"])), ("Compressor", t(archive["compressor"])),
             ("Needs version", t(archive.get("min_version") if archive.get("min_version") is not None else "—")),
             ("Flags", _flag_text(archive)), ("Note", t(archive.get("note")) or "—"),
             ("Entries", f"{archive['entries']:,}"),
             ("Complete", '<span class="bad">no: cut short</span>' if archive["truncated"] else "yes"),
             ("File", t(archive["path"], archive.get("path_bytes")))]
    if archive["inside"]:
        facts.append(("Inside", " › ".join(f"{t(s.get('kind'))} {t(s.get('name'), s.get('name_bytes'))}"
                                           for s in archive["inside"])))
    facts += _more_facts(archive, _ARCHIVE_SHOWN)
    if view["errors"]:
        facts.append(("Errors", "<br>".join(f'<span class="bad">{t(e)}</span>' for e in view["errors"])))
    body = breadcrumbs(archive_trail(catalogue, archive["id"])) + \
        f"<h1>{t(catalogue.places.places[archive['id']].name)}</h1>" + facts_table(facts)
    body += "<h2>Entries</h2>"
    if view["results"]:
        body += entry_table(catalogue, view["results"], plain_headers(catalogue, place=False), place=False)
        body += pager(f"/archive/{archive['id']}", lambda n: [("page", n)], view["page"], view["pages"],
                      view["page"] < view["pages"])
    else:
        body += '<p class="empty">No entry.</p>'
    if view["inside"]:
        body += "<h2>Archives inside it</h2><ul class='plain'>" + "".join(
            f"<li>{a(link('/archive/' + str(x['id'])), t(catalogue.places.places[x['id']].name), 'archive')}"
            f" <span class='muted'>{t(x['kind'])}, {x['entries']:,} entries</span></li>" for x in view["inside"]) + \
            "</ul>"
    how, same = view["same_by"], view["same"]
    body += f"<h2>The same archive elsewhere <span class='muted'>(same {html.escape(how)})</span></h2>"
    if same:
        body += "<ul class='plain'>" + "".join(f"<li>{where(catalogue, x['id'])}</li>" for x in same) + "</ul>"
    elif how == "entries" and archive["entries"] > COMPARED_ENTRIES:
        body += f'<p class="empty">Not compared: more than {COMPARED_ENTRIES:,} entries.</p>'
    else:
        body += '<p class="empty">Nowhere else.</p>'
    return page(catalogue.places.places[archive["id"]].name, body, "", link(f"/api/archive/{archive['id']}"),
                catalogue.name)


_ENTRY_SHOWN = {"type", "path", "name", "directory", "original_size", "compressed_size", "method", "crc", "date",
                "deleted", "security_mark", "time_kind", "crc_bits", "path_bytes", "name_bytes", "inside", "id",
                "archive_id", "kind"}


def entry_page(catalogue: Catalogue, view: Record) -> str:
    entry = view["entry"]
    facts = [("Name", t(entry["name"], entry.get("name_bytes"))), ("Folder", "yes" if entry["directory"] else "no"),
             ("Size", f"{size_text(entry['original_size'])} bytes"),
             ("Packed", f"{size_text(entry['compressed_size'])} bytes"), ("Method", t(entry["method"])),
             ("CRC", t(entry["crc"]) + (f" <span class='muted'>({entry['crc_bits']} bits)</span>"
                                        if entry.get("crc_bits") else "")),
             ("Date", t((entry.get("date") or "—").replace("T", " ")) +
              (f" <span class='muted'>({t(entry.get('time_kind'))} time)</span>" if entry.get("time_kind") else "")),
             ("Deleted", "yes" if entry.get("deleted") else "no"),
             ("Security mark", t(entry.get("security_mark")) or "—"),
             ("Archive", where(catalogue, entry["archive_id"]))]
    facts += _more_facts(entry, _ENTRY_SHOWN)
    trail = archive_trail(catalogue, entry["archive_id"]) + [t(entry["name"], entry.get("name_bytes"))]
    body = breadcrumbs(trail) + f"<h1>{t(base_name(entry['name'].rstrip('/')) or entry['name'])}</h1>" + \
        facts_table(facts)
    count, how = view["same_count"], view["same_by"]
    shown = f"{count:,}" if count <= 10_000 else "more than 10,000"
    if not entry.get("sha256") and (entry["directory"] or not entry["original_size"] or not entry.get("crc_bits")):
        body += ("<h2 id='same'>The same file elsewhere</h2>"
                 '<p class="empty">Not compared: a folder, an empty file or one without a CRC.</p>')
    else:
        body += (f"<h2 id='same'>The same file in {shown} other place{'s' if count != 1 else ''}"
                 f" <span class='muted'>(same {html.escape(how)})</span></h2>")

    if view["results"]:
        body += entry_table(catalogue, view["results"], plain_headers(catalogue))
    return page(entry["name"], body, "", link(f"/api/entry/{entry['id']}"), catalogue.name)


def duplicates_page(catalogue: Catalogue, total: int, groups: typing.Sequence[Record], page_no: int,
                    per_page: int) -> str:
    rows = []
    for group in groups:
        first = group["first"]
        key = group.get(group["same"], "")
        shown_key = t(key[:16] + "…" if len(key) > 16 else key)
        rows.append(f"<tr><td>{a(link('/entry/' + str(first['id']), ) + '#same', t(first['name']), 'name')}</td>"
                    f"<td class='n'>{size_text(group['original_size'])}</td>"
                    f"<td class='crc' title='{t(key)}'>{shown_key} <span class='muted'>{_SAME_NAMES[group['same']]}"
                    "</span></td>"
                    f"<td class='n'>{group['copies']:,}</td><td class='n'>{bytes_text(group['wasted'])}</td>"
                    f"<td class='where'>{where(catalogue, first['archive_id'])}</td></tr>")
    body = ("<h1>Duplicates</h1><p>Files found in more than one place (the same SHA-256 where hashed, else the"
            " same size and CRC-32 of the data where tested, else the same size and stored CRC), those that hold"
            f" the most bytes more than once first: {total:,} groups.</p>")
    if rows:
        body += ('<table class="results"><thead><tr><th>Name (first found)</th><th>Size</th><th>Same</th>'
                 '<th>Copies</th><th>Held more than once</th><th>First found in</th></tr></thead>'
                 f'<tbody>{"".join(rows)}</tbody></table>')
    pages = max(1, -(-total // per_page))
    body += pager("/duplicates", lambda n: [("page", n)], page_no, pages, page_no < pages)
    return page("Duplicates", body, "/duplicates", link("/api/duplicates", [("page", page_no)]), catalogue.name)


_SAME_NAMES = {"sha256": "SHA-256", "crc32": "CRC-32 of the data", "crc": "CRC"}


def damaged_page(catalogue: Catalogue, total: int, rows: typing.Sequence[Record], page_no: int,
                 per_page: int) -> str:
    shown = []
    for row in rows:
        if row["archive_id"] is not None:
            place = where(catalogue, row["archive_id"])
        else:
            place = t(row["path"], row["path_bytes"]) + "".join(
                f" › {t(step.get('name'))}" for step in row["inside"])
        kind = {"error": "error", "archive": "cut short", "entry": "bad data"}.get(row["type"], row["type"])
        reason = t(row["reason"])
        if row["type"] == "entry":
            reason = a(link(f"/entry/{row['id']}"), reason)
        shown.append(f"<tr><td><span class='tag bad'>{html.escape(kind)}</span></td><td>{reason}</td>"
                     f"<td class='where'>{place}</td></tr>")
    body = f"<h1>Damaged</h1><p>Errors, archives cut short and entries whose data is not sound: {total:,}.</p>"
    if shown:
        body += ('<table class="results"><thead><tr><th>What</th><th>Reason</th><th>Where</th></tr></thead>'
                 f'<tbody>{"".join(shown)}</tbody></table>')
    else:
        body += '<p class="empty">Nothing damaged.</p>'
    pages = max(1, -(-total // per_page))
    body += pager("/damaged", lambda n: [("page", n)], page_no, pages, page_no < pages)
    return page("Damaged", body, "/damaged", link("/api/damaged", [("page", page_no)]), catalogue.name)


def _count(value: int) -> str:
    return f"{value:,}"


def summary_page(catalogue: Catalogue, summary: Record) -> str:
    numbers = [("Archives", _count(summary["archives"])), ("Entries", _count(summary["entries"])),
               ("Bytes (unpacked)", html.escape(bytes_text(summary["bytes"]))),
               ("Volumes (images)", _count(summary["volumes"])), ("Errors", _count(summary["errors"])),
               ("Archives cut short", _count(summary["truncated"]))]
    body = "<h1>Summary</h1>" + facts_table(numbers)
    sections = [
        ("Archives by kind", [(r["kind"], r["archives"]) for r in summary["archives_by_kind"]], _count),
        ("Entries by year", [(r["year"], r["entries"]) for r in summary["entries_by_year"]], _count),
        ("Bytes by volume", [(r["name"], r["bytes"]) for r in summary["bytes_by_volume"]], bytes_text),
        ("Methods", [(r["method"], r["entries"]) for r in summary["methods"]], _count),
    ]
    if summary["data_tested"]:
        sections.append(("Data tested", [(r["data"], r["entries"]) for r in summary["data_tested"]], _count))
    for title, rows, number in sections:
        body += f'<section class="chart"><h2>{html.escape(title)}</h2>' + \
            (charts.bar_chart(title, rows, number, 60 if title == "Entries by year" else 40) if rows
             else '<p class="empty">None.</p>') + "</section>"
    return page("Summary", body, "/summary", link("/api/summary"), catalogue.name)


def valid_sorts() -> typing.List[str]:
    return sorted(SORTS) + ["-" + key for key in sorted(SORTS)]
