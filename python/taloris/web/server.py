# SPDX-License-Identifier: BSD-2-Clause
"""The HTTP side: routes, parameters, answers, the threading server.

Only GET and HEAD are served. A URL names a page or one of the packaged
static files by a fixed table; no part of it reaches the file system. A
bad parameter is a 400 with a message, a query past the time limit a 503,
and anything unforeseen a 500 whose text says nothing of the code.
"""

import base64
import csv
import dataclasses
import http
import http.server
import importlib.resources
import io
import json
import re
import socket
import sys
import typing
import urllib.parse

from taloris.web import pages
from taloris.web.catalogue import (DEEPEST_RESULT, DISK_VOLUME, SORTS, Catalogue, NotFound, NotReady, Record, Search,
                                   TimeLimit, base_name)

# Only the page's own files: no inline script, no style attribute, no
# frame, no form posted elsewhere.
CONTENT_SECURITY_POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self';"
                           " object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'")
_SECURITY_HEADERS = (
    ("Content-Security-Policy", CONTENT_SECURITY_POLICY),
    ("X-Content-Type-Options", "nosniff"),
    ("Referrer-Policy", "no-referrer"),
    ("X-Frame-Options", "DENY"),
    ("Cross-Origin-Resource-Policy", "same-origin"),
)

# The packaged files a URL may name, and their types.
_STATIC = {
    "style.css": "text/css; charset=utf-8",
    "page.js": "text/javascript; charset=utf-8",
    "icon.svg": "image/svg+xml",
}

HTML = "text/html; charset=utf-8"
JSON = "application/json"
CSV = "text/csv; charset=utf-8"

_LONGEST_TEXT = 256  # characters of a search text or an extension
_LONGEST_FOLDER = 4096
_MOST_FIELDS = 32
_BROWSE_PAGE = 500  # archives of a folder on a page
_ARCHIVE_PAGE = 500  # entries of an archive on a page
_DUPLICATES_PAGE = 50
_DAMAGED_PAGE = 100
_MOST_PER_PAGE = 500
_SIZE_UNITS = {"": 0, "K": 10, "M": 20, "G": 30, "T": 40}


class BadRequest(Exception):
    """A URL or parameter the server does not take: 400, with the message."""


@dataclasses.dataclass
class Response:
    status: int
    body: bytes
    content_type: str
    headers: typing.List[typing.Tuple[str, str]] = dataclasses.field(default_factory=list)


class Parameters:
    """A URL's parameters, each given at most once and each known."""

    def __init__(self, query: str, known: typing.Iterable[str]) -> None:
        try:
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, errors="strict",
                                           max_num_fields=_MOST_FIELDS)
        except UnicodeDecodeError:
            raise BadRequest("a parameter is not UTF-8 text") from None
        except ValueError:
            raise BadRequest(f"more than {_MOST_FIELDS} parameters") from None
        allowed = set(known)
        self.values: typing.Dict[str, str] = {}
        for key, value in pairs:
            if key not in allowed:
                raise BadRequest(f"unknown parameter {key!r}" + (f" (this page takes {', '.join(sorted(allowed))})"
                                                                 if allowed else " (this page takes none)"))
            if key in self.values:
                raise BadRequest(f"parameter {key!r} given twice")
            self.values[key] = value.strip()

    def text(self, key: str, longest: int = _LONGEST_TEXT) -> str:
        value = self.values.get(key, "")
        if len(value) > longest:
            raise BadRequest(f"{key}: longer than {longest} characters")
        if "\0" in value:
            raise BadRequest(f"{key}: holds a NUL character")
        return value

    def integer(self, key: str, lowest: int, highest: int, default: typing.Optional[int] = None,
                what: str = "a whole number") -> typing.Optional[int]:
        value = self.values.get(key, "")
        if value == "":
            return default
        if not re.fullmatch(r"[0-9]{1,19}", value) or not lowest <= int(value) <= highest:
            raise BadRequest(f"{key}: {what} from {lowest:,} to {highest:,}, not {value[:40]!r}")
        return int(value)

    def size(self, key: str) -> typing.Optional[int]:
        value = self.values.get(key, "")
        if value == "":
            return None
        found = re.fullmatch(r"([0-9]{1,19})\s*([KMGT]?)(?:i?B)?", value, re.IGNORECASE)
        size = int(found.group(1)) << _SIZE_UNITS[found.group(2).upper()] if found else -1
        if not 0 <= size < 1 << 63:
            raise BadRequest(f"{key}: a size in bytes (K, M, G, T for KiB ...), not {value[:40]!r}")
        return size


def _page_number(parameters: Parameters, per_page: int) -> int:
    deepest = max(1, DEEPEST_RESULT // per_page)
    page = parameters.integer("page", 1, deepest, 1, "a page number")
    assert page is not None
    return page


SEARCH_PARAMETERS = ("q", "kind", "from", "to", "min", "max", "volume", "ext", "sort", "page", "n")


def parse_search(catalogue: Catalogue, parameters: Parameters) -> Search:
    sort = parameters.text("sort")
    if sort and sort.lstrip("-") not in SORTS or sort.startswith("--"):
        raise BadRequest(f"sort: one of {', '.join(sorted(SORTS))} (a '-' in front for descending), not {sort!r}")
    ext = parameters.text("ext").lstrip(".")
    if ext and not re.fullmatch(r"[\w$~!#&+-]{1,16}", ext):
        raise BadRequest(f"ext: a name's extension (letters and digits, up to 16), not {ext[:40]!r}")
    kind = parameters.text("kind", 32)
    volume = parameters.integer("volume", 0, len(catalogue.places.volumes) - 1, None, "a volume number")
    per_page = parameters.integer("n", 1, _MOST_PER_PAGE, 50, "a count of results")
    assert per_page is not None
    year_from = parameters.integer("from", 0, 9999, None, "a year")
    year_to = parameters.integer("to", 0, 9999, None, "a year")
    size_min, size_max = parameters.size("min"), parameters.size("max")
    return Search(q=parameters.text("q"), kind=kind, year_from=year_from, year_to=year_to, size_min=size_min,
                  size_max=size_max, volume=volume, ext=ext, sort=sort, page=_page_number(parameters, per_page),
                  per_page=per_page)


def json_bytes(value: typing.Any) -> bytes:
    """JSON whose text holds no < > &: harmless even if read as markup."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") + "\n").encode("utf-8")


_CSV_FIELDS = ("id", "archive_id", "path", "kind", "name", "directory", "original_size", "compressed_size", "method",
               "crc", "date", "deleted", "security_mark", "time_kind", "crc_bits", "path_bytes", "name_bytes",
               "inside")


def csv_bytes(records: typing.Iterable[Record]) -> bytes:
    """The records as CSV (RFC 4180): a header row, then one row each."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    fields: typing.Optional[typing.List[str]] = None
    for record in records:
        if fields is None:
            fields = list(_CSV_FIELDS) + [k for k in record if k not in _CSV_FIELDS and k != "type"]
            writer.writerow(fields)
        writer.writerow([_csv_value(record.get(field)) for field in fields])
    if fields is None:
        writer.writerow(_CSV_FIELDS)
    return out.getvalue().encode("utf-8")


def _csv_value(value: typing.Any) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, dict)):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return str(value)


class App:
    """The answers: one method per page, each HTML or its JSON twin."""

    def __init__(self, catalogue: Catalogue) -> None:
        self.catalogue = catalogue
        package = importlib.resources.files("taloris.web") / "static"
        self.static = {name: (package / name).read_bytes() for name in _STATIC}
        self.routes: typing.List[typing.Tuple[typing.Pattern[str], typing.Callable[..., Response]]] = [
            (re.compile(r"/"), self.search),
            (re.compile(r"/(api)/search"), self.search),
            (re.compile(r"/search\.csv"), self.search_csv),
            (re.compile(r"/browse"), self.browse),
            (re.compile(r"/(api)/browse"), self.browse),
            (re.compile(r"/archive/([0-9]{1,18})"), self.archive),
            (re.compile(r"/(api)/archive/([0-9]{1,18})"), self.archive),
            (re.compile(r"/entry/([0-9]{1,18})"), self.entry),
            (re.compile(r"/(api)/entry/([0-9]{1,18})"), self.entry),
            (re.compile(r"/duplicates"), self.duplicates),
            (re.compile(r"/(api)/duplicates"), self.duplicates),
            (re.compile(r"/damaged"), self.damaged),
            (re.compile(r"/(api)/damaged"), self.damaged),
            (re.compile(r"/summary"), self.summary),
            (re.compile(r"/(api)/summary"), self.summary),
            (re.compile(r"/static/([a-z]+\.[a-z]+)"), self.static_file),
            (re.compile(r"/favicon\.ico"), lambda query: self.static_file(query, "icon.svg")),
        ]

    def respond(self, path: str, query: str) -> Response:
        for pattern, handler in self.routes:
            found = pattern.fullmatch(path)
            if found:
                return handler(query, *found.groups())
        raise NotFound(f"no page at {path[:200]}")

    @staticmethod
    def _html(text: str) -> Response:
        return Response(200, text.encode("utf-8"), HTML)

    @staticmethod
    def _json(value: typing.Any) -> Response:
        return Response(200, json_bytes(value), JSON)

    def search(self, query: str, api: typing.Optional[str] = None) -> Response:
        search = parse_search(self.catalogue, Parameters(query, SEARCH_PARAMETERS))
        found = self.catalogue.search(search)
        if api:
            return self._json({"total": found.total, "total_exact": found.exact, "page": search.page,
                               "per_page": search.per_page, "milliseconds": round(found.seconds * 1000, 1),
                               "results": found.results})
        return self._html(pages.search_page(self.catalogue, search, found))

    def search_csv(self, query: str) -> Response:
        search = parse_search(self.catalogue, Parameters(query, SEARCH_PARAMETERS))
        body = csv_bytes(self.catalogue.search_rows(search))
        return Response(200, body, CSV, [("Content-Disposition", 'attachment; filename="search.csv"')])

    def browse(self, query: str, api: typing.Optional[str] = None) -> Response:
        parameters = Parameters(query, ("volume", "folder", "page"))
        places = self.catalogue.places
        volume = parameters.integer("volume", 0, len(places.volumes) - 1, None, "a volume number")
        folder = parameters.text("folder", _LONGEST_FOLDER)
        if volume is None:
            if folder or "page" in parameters.values:
                raise BadRequest("folder and page belong to a volume: give volume too")
            volumes = [self._volume_record(v.id) for v in places.volumes if v.id != DISK_VOLUME or v.archives]
            if api:
                return self._json({"total": len(volumes), "results": volumes})
            return self._html(pages.volumes_page(self.catalogue, volumes))
        node = places.folders[volume].get(folder)
        if node is None:
            raise NotFound(f"no folder {folder[:200]!r} on volume {volume}")
        pages_count = max(1, -(-len(node.archives) // _BROWSE_PAGE))
        page = parameters.integer("page", 1, pages_count, 1, "a page number")
        assert page is not None
        shown = node.archives[(page - 1) * _BROWSE_PAGE:page * _BROWSE_PAGE]
        archives = []
        for archive_id in shown:
            archives.append(self.catalogue.archive(archive_id) | {"name": places.places[archive_id].name})
        listing = {
            "volume": volume, "folder": folder, "page": page, "pages": pages_count, "total": len(node.archives),
            "folders": [{"folder": f, "name": base_name(f)} for f in sorted(node.folders)],
            "volumes": [self._volume_record(v) for v in node.volumes],
            "results": archives,
        }
        if api:
            return self._json(listing)
        return self._html(pages.folder_page(self.catalogue, listing))

    def _volume_record(self, volume_id: int) -> Record:
        volume = self.catalogue.places.volumes[volume_id]
        record: Record = {"id": volume.id, "name": volume.name, "kind": volume.kind, "path": volume.path,
                          "path_bytes": base64.b64encode(volume.path_bytes).decode("ascii")
                          if volume.path_bytes else None,
                          "inside": [{"kind": k, "name": n} for k, n in volume.steps],
                          "archives": volume.archives, "parent": volume.parent}
        record.update({k: v for k, v in volume.facts.items() if k not in record})
        if "id" in volume.facts:
            record["volume_id"] = volume.facts["id"]
        return record

    def archive(self, query: str, *groups: str) -> Response:
        api, archive_id = (groups[0], groups[1]) if len(groups) == 2 else (None, groups[0])
        parameters = Parameters(query, ("page",))
        archive = self.catalogue.archive(int(archive_id))
        pages_count = max(1, -(-archive["entries"] // _ARCHIVE_PAGE))
        page = parameters.integer("page", 1, pages_count, 1, "a page number")
        assert page is not None
        how, same = self.catalogue.same_archives(archive)
        view = {"archive": archive, "total": archive["entries"], "page": page, "pages": pages_count,
                "results": self.catalogue.archive_entries(archive, page, _ARCHIVE_PAGE),
                "errors": self.catalogue.archive_errors(archive),
                "inside": self.catalogue.archives_inside(archive["id"]), "same_by": how, "same": same}
        if api:
            return self._json(view)
        return self._html(pages.archive_page(self.catalogue, view))

    def entry(self, query: str, *groups: str) -> Response:
        api, entry_id = (groups[0], groups[1]) if len(groups) == 2 else (None, groups[0])
        Parameters(query, ())
        entry = self.catalogue.entry(int(entry_id))
        how, count, same = self.catalogue.same_entries(entry)
        view = {"entry": entry, "same_by": how, "same_count": count, "total": count, "results": same}
        if api:
            return self._json(view)
        return self._html(pages.entry_page(self.catalogue, view))

    def duplicates(self, query: str, api: typing.Optional[str] = None) -> Response:
        page = _page_number(Parameters(query, ("page",)), _DUPLICATES_PAGE)
        total, groups = self.catalogue.duplicates(page, _DUPLICATES_PAGE)
        if api:
            return self._json({"total": total, "page": page, "per_page": _DUPLICATES_PAGE, "results": groups})
        return self._html(pages.duplicates_page(self.catalogue, total, groups, page, _DUPLICATES_PAGE))

    def damaged(self, query: str, api: typing.Optional[str] = None) -> Response:
        page = _page_number(Parameters(query, ("page",)), _DAMAGED_PAGE)
        total, rows = self.catalogue.damaged(page, _DAMAGED_PAGE)
        if api:
            return self._json({"total": total, "page": page, "per_page": _DAMAGED_PAGE, "results": rows})
        return self._html(pages.damaged_page(self.catalogue, total, rows, page, _DAMAGED_PAGE))

    def summary(self, query: str, api: typing.Optional[str] = None) -> Response:
        Parameters(query, ())
        summary = self.catalogue.summary()
        if api:
            return self._json(summary | {"total": summary["entries"], "results": []})
        return self._html(pages.summary_page(self.catalogue, summary))

    def static_file(self, query: str, name: str) -> Response:
        if name not in self.static:
            raise NotFound(f"no file {name}")
        Parameters(query, ())
        return Response(200, self.static[name], _STATIC[name], [("Cache-Control", "max-age=3600")])


def _failure(status: int, message: str, api: bool) -> Response:
    reason = http.HTTPStatus(status).phrase
    if api:
        return Response(status, json_bytes({"error": message, "status": status}), JSON)
    return Response(status, pages.error_page(status, reason, message).encode("utf-8"), HTML)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "taloris-web"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    timeout = 60  # seconds a connection may stay idle
    # The headers and the body go out in two writes: without this, a
    # client that keeps the connection waits for its delayed ACK (40 ms).
    disable_nagle_algorithm = True

    def do_GET(self) -> None:
        self._serve(send_body=True)

    def do_HEAD(self) -> None:
        self._serve(send_body=False)

    def _refuse(self) -> None:
        self._send(Response(405, b"only GET and HEAD\n", "text/plain; charset=utf-8", [("Allow", "GET, HEAD")]),
                   True)

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_TRACE = do_CONNECT = _refuse

    def _serve(self, send_body: bool) -> None:
        app: App = getattr(self.server, "app")
        target = self.path
        api = target.startswith("/api/")
        try:
            if not target.startswith("/") or target.startswith("//"):
                raise BadRequest("the request's target is not a path of this server")
            path, _, query = target.partition("?")
            path, _, _ = path.partition("#")
            response = app.respond(path, query)
        except BadRequest as error:
            response = _failure(400, str(error), api)
        except NotFound as error:
            response = _failure(404, str(error), api)
        except NotReady as error:
            response = _failure(503, str(error), api)
            response.headers.append(("Retry-After", "5"))
        except TimeLimit as error:
            response = _failure(503, f"{error}: narrow the search (more words, a filter) and try again", api)
            response.headers.append(("Retry-After", "5"))
        except Exception as error:  # noqa: BLE001 - a page fails, the server goes on, the visitor sees no code
            sys.stderr.write(f"taloris-web: {self.command} {target[:200]!r}: {type(error).__name__}: {error}\n")
            response = _failure(500, "the page failed; the server's standard error says why", api)
        self._send(response, send_body)

    def _send(self, response: Response, send_body: bool) -> None:
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        if response.content_type != _STATIC.get("style.css") and not any(k == "Cache-Control" for k, _ in
                                                                           response.headers):
            self.send_header("Cache-Control", "no-cache")
        for key, value in (*_SECURITY_HEADERS, *response.headers):
            self.send_header(key, value)
        self.end_headers()
        if send_body:
            self.wfile.write(response.body)

    def log_message(self, format: str, *args: typing.Any) -> None:  # noqa: A002 - the base class's name
        """Quiet: the server's standard error says only what failed."""

    def log_error(self, format: str, *args: typing.Any) -> None:  # noqa: A002
        """Quiet too: a client's idle connection timing out is no fault,
        and what fails inside a page is written by _serve."""


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address: typing.Tuple[str, int], app: App) -> None:
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.app = app
        super().__init__(address, Handler)

    def url(self) -> str:
        address, port = self.server_address[0], self.server_address[1]
        host = address.decode() if isinstance(address, bytes) else str(address)
        shown = f"[{host}]" if ":" in host else host
        return f"http://{shown}:{port}/"


def make_server(database: str, host: str = "127.0.0.1", port: int = 8642, time_limit: float = 2.0,
                check_every: int = 10_000) -> Server:
    """A server of the catalogue `database` on host:port, not yet serving
    (the time limit as Catalogue takes it)."""
    catalogue = Catalogue(database, time_limit, check_every)
    server = Server((host, port), App(catalogue))
    catalogue.start_background()
    return server
