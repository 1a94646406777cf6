# SPDX-License-Identifier: BSD-2-Clause
"""taloris-web over HTTP: the search and its filters against how the
collection was made, the pages and their JSON twins, the status codes, the
headers, hostile names shown as text, the time limit, the command's exit
statuses and signals, and the database left as it was."""

import csv
import hashlib
import html
import html.parser
import http.client
import io
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.parse

import pytest

from web_fixture import COMMENT_LINES, FILE_BIDI, FILE_CONTROL, FILE_MARKUP, MEMBER_SCRIPT, Running, make_collection


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    made = make_collection(tmp_path_factory.mktemp("web"))
    yield made
    # Nothing the server did changed the database.
    assert hashlib.sha256(made["database"].read_bytes()).hexdigest() == made["sha256"]
    assert made["database"].stat().st_mtime_ns == made["mtime"]
    assert not [p for p in made["database"].parent.iterdir() if p.name.startswith("catalogue.db-")]


@pytest.fixture(scope="module")
def server(collection):
    running = Running(collection["database"])
    yield running
    running.close()


def get(server, target, method="GET"):
    """(status, headers, body bytes) of one request."""
    host, port = urllib.parse.urlsplit(server.url).netloc.split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=30)
    try:
        connection.request(method, target)
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def api(server, target):
    status, headers, body = get(server, target)
    assert status == 200, body
    assert headers["content-type"] == "application/json"
    return json.loads(body)


def every_entry(server, **filters):
    """Every result of a search, page by page."""
    results, page = [], 1
    while True:
        query = urllib.parse.urlencode({**filters, "n": 500, "page": page})
        found = api(server, f"/api/search?{query}")
        results += found["results"]
        if len(found["results"]) < 500:
            return results, found["total"]
        page += 1


# --- search ------------------------------------------------------------------


def test_a_search_takes_its_text_as_words(server, collection):
    # MANUAL.DOC is in DEMO.ZIP (Info-ZIP's zip made it), on disk, in the
    # CD image and behind the three hostile file names; in CUT.ZIP when its
    # header is within the cut.
    manual = next(m for m in collection["demo_zip"] if m[0] == "DOCS/MANUAL.DOC")
    found = api(server, "/api/search?q=MANUAL.DOC")
    assert found["total"] == len(found["results"]) == 5 + ("DOCS/MANUAL.DOC" in collection["cut_zip"])
    for record in found["results"]:
        assert (record["name"], record["original_size"], record["crc"]) == (manual[0], manual[1], "%08X" % manual[2])
        assert record["type"] == "entry" and record["kind"] == "ZIP" and record["crc_bits"] == 32
    # A backslash and a dot are no query syntax; the words are all needed.
    found = api(server, "/api/search?" + urllib.parse.urlencode({"q": "DOCS\\FOX.TXT"}))
    assert [(r["name"], os.path.basename(r["path"])) for r in found["results"]] == [("DOCS\\FOX.TXT", "DEMO.LZH")]
    for text in ('"', "AND", "NEAR(", "*", "docs OR readme", "-x", "^"):
        assert get(server, "/api/search?" + urllib.parse.urlencode({"q": text}))[0] == 200, text
    assert api(server, "/api/search?q=MANUAL+nothinglikethis")["total"] == 0


FILTERS = [
    ({"kind": "ARJ"}, lambda r: r["kind"] == "ARJ"),
    ({"from": "1995", "to": "1995"}, lambda r: (r["date"] or "").startswith("1995")),
    ({"from": "1996"}, lambda r: (r["date"] or "") >= "1996"),
    ({"min": "1000", "max": "3000"}, lambda r: 1000 <= r["original_size"] <= 3000),
    ({"min": "2K"}, lambda r: r["original_size"] >= 2048),
    ({"ext": "txt"}, lambda r: r["name"].lower().endswith(".txt")),
    ({"ext": ".DOC", "kind": "ZIP"}, lambda r: r["name"].lower().endswith(".doc") and r["kind"] == "ZIP"),
    ({"q": "readme", "kind": "LHA"}, lambda r: r["kind"] == "LHA" and "readme" in r["name"].lower()),
]


@pytest.mark.parametrize("filters, wanted", FILTERS, ids=[urllib.parse.urlencode(f) for f, _ in FILTERS])
def test_each_filter_gives_exactly_the_entries_it_describes(server, filters, wanted):
    everything, _ = every_entry(server)
    expected = [r["id"] for r in everything if wanted(r)]
    found, total = every_entry(server, **filters)
    assert expected and [r["id"] for r in found] == expected
    assert total == len(expected)


def test_the_volume_filter_keeps_the_entries_of_the_image(server):
    volumes = api(server, "/api/browse")["results"]
    image = next(v for v in volumes if v["kind"] == "ISO9660")
    found, _ = every_entry(server, volume=image["id"])
    assert found and all(r["inside"] and r["inside"][0]["kind"] == "ISO9660" for r in found)
    everything, _ = every_entry(server)
    assert len(found) == sum(1 for r in everything if r["inside"] and r["inside"][0]["kind"] == "ISO9660")


def test_pages_and_sorts_cover_the_same_results(server):
    everything, total = every_entry(server)
    assert total == len(everything) > 20
    paged = []
    for page in range(1, -(-total // 7) + 1):
        paged += api(server, f"/api/search?n=7&page={page}")["results"]
    assert [r["id"] for r in paged] == [r["id"] for r in everything]
    for sort, key, reverse in (("size", "original_size", False), ("-size", "original_size", True),
                               ("name", "name", False), ("-date", "date", True)):
        sorted_results, _ = every_entry(server, sort=sort)
        keys = [r[key] if r[key] is not None else "" for r in sorted_results]
        assert keys == sorted(keys, reverse=reverse), sort
        assert sorted(r["id"] for r in sorted_results) == sorted(r["id"] for r in everything)


def test_the_csv_download_holds_the_search(server):
    status, headers, body = get(server, "/search.csv?q=readme&sort=name")
    assert status == 200 and headers["content-type"].startswith("text/csv")
    assert "attachment" in headers["content-disposition"]
    assert body.count(b"\r\n") == body.count(b"\n")  # RFC 4180 line ends
    rows = list(csv.DictReader(io.StringIO(body.decode("utf-8"), newline="")))
    found = api(server, "/api/search?q=readme&sort=name")["results"]
    assert [(r["id"], r["name"], r["crc"], r["path"]) for r in rows] == \
        [(str(r["id"]), r["name"], r["crc"], r["path"]) for r in found]


# --- browse, archive, entry ------------------------------------------------


def test_browse_goes_from_the_volumes_into_an_image_and_its_archives(server):
    volumes = api(server, "/api/browse")["results"]
    image = next(v for v in volumes if v["kind"] == "ISO9660")
    assert image["path"].endswith("/cd.iso")
    top = api(server, f"/api/browse?volume={image['id']}")
    assert [f["name"] for f in top["folders"]] == ["GAMES", "UTILS"]
    games = api(server, f"/api/browse?volume={image['id']}&folder=GAMES")
    assert sorted((a["name"], a["kind"]) for a in games["results"]) == [("DEMO.ARJ", "ARJ"), ("DEMO.ZIP", "ZIP")]
    utils = api(server, f"/api/browse?volume={image['id']}&folder=UTILS")
    (depth3,) = utils["results"]
    # depth3.zip holds MID.ZIP, which holds INNER.ARJ (tests/data/nested).
    mid = api(server, f"/api/archive/{depth3['id']}")["inside"]
    assert [a["inside"][-1]["name"] for a in mid] == ["MID.ZIP"]
    inner = api(server, f"/api/archive/{mid[0]['id']}")["inside"]
    assert [(a["kind"], a["inside"][-1]["name"]) for a in inner] == [("ARJ", "INNER.ARJ")]
    # The disk's folders lead to the image as well.
    disk = api(server, "/api/browse?volume=0")
    folder = disk["folders"][0]["folder"]
    while True:
        listing = api(server, "/api/browse?" + urllib.parse.urlencode({"volume": 0, "folder": folder}))
        if listing["volumes"] or not listing["folders"]:
            break
        folder = listing["folders"][0]["folder"]
    assert [v["id"] for v in listing["volumes"]] == [image["id"]]


def test_an_archive_shows_its_entries_and_where_else_it_is(server, collection):
    zips = api(server, "/api/search?q=GAME.EXE")["results"]
    on_disc = next(r for r in zips if r["inside"])
    view = api(server, f"/api/archive/{on_disc['archive_id']}")
    assert [(e["name"], e["original_size"], e["crc"]) for e in view["results"]] == \
        [(n, s, "%08X" % c) for n, s, c in collection["demo_zip"]]
    assert view["total"] == view["archive"]["entries"] == len(collection["demo_zip"])
    # The same archive is on disk four times (DEMO.ZIP and the hostile names).
    assert len(view["same"]) == 4 and view["same_by"] == "entries"
    cut = next(r for r in every_entry(server)[0] if r["path"].endswith("CUT.ZIP"))
    assert api(server, f"/api/archive/{cut['archive_id']}")["archive"]["truncated"] is True


def test_an_entry_shows_the_same_file_elsewhere(server, collection):
    readme = next(r for r in api(server, "/api/search?q=README.TXT&kind=ZIP")["results"] if r["inside"])
    view = api(server, f"/api/entry/{readme['id']}")
    assert view["entry"] == readme
    # README.TXT of DEMO.ZIP: on disk four times, and in CUT.ZIP.
    assert "README.TXT" in collection["cut_zip"]
    assert view["total"] == 5 and len(view["results"]) == 5 and view["same_by"] == "size and CRC"
    assert all((r["original_size"], r["crc"]) == (readme["original_size"], readme["crc"]) for r in view["results"])


def test_duplicates_damaged_and_summary(server, collection):
    duplicates = api(server, "/api/duplicates")
    readme = next(g for g in duplicates["results"] if g["first"]["name"] == "README.TXT" and
                  g["first"]["kind"] == "ZIP")
    assert readme["copies"] == 6
    damaged = api(server, "/api/damaged")["results"]
    reasons = {(os.path.basename(d["path"]), d["type"]) for d in damaged}
    assert ("CUT.ZIP", "archive") in reasons and ("GONE.ZIP", "error") in reasons
    summary = api(server, "/api/summary")
    kinds = {k["kind"]: k["archives"] for k in summary["archives_by_kind"]}
    # ZIP: DEMO, CUT, HOSTILE and three copies on disk; DEMO and the
    # three of depth3.zip's chain but INNER.ARJ on the disc.
    assert kinds == {"ZIP": 6 + 3, "ARJ": 2 + 1, "LHA": 1}
    assert summary["volumes"] == 1
    everything, total = every_entry(server)
    assert summary["entries"] == total and summary["bytes"] == sum(r["original_size"] for r in everything)


# --- the HTTP side -----------------------------------------------------------


BAD_REQUESTS = [
    "/?page=0", "/?page=x", "/?page=99999999", "/?n=501", "/?n=-1", "/?from=19x5", "/?min=lots", "/?sort=evil",
    "/?sort=--size", "/?volume=999", "/?ext=a/b", "/?bogus=1", "/?q=a&q=b", "/?q=%ff%fe", "/?q=" + "x" * 300,
    "/api/search?kind=" + "K" * 40, "/browse?folder=GAMES", "/summary?x=1", "/api/entry/1?x=1", "/?q=%00",
    "/?" + "&".join(f"p{i}=1" for i in range(40)),
]


@pytest.mark.parametrize("target", BAD_REQUESTS)
def test_a_bad_parameter_is_a_400_with_a_message(server, target):
    status, headers, body = get(server, target)
    assert status == 400, body
    text = body.decode("utf-8")
    assert "Traceback" not in text and 'File "' not in text
    if target.startswith("/api/"):
        assert json.loads(text)["error"]
    else:
        assert '<p class="message">' in text


NOT_THERE = ["/nothing", "/entry/999999", "/api/archive/999999", "/archive/x", "/static/../server.py",
             "/static/%2e%2e/server.py", "/static/..%2fserver.py", "/static/catalogue.py", "/static/",
             "/static//etc/passwd",
             "/static/style.css/../../__init__.py", "/api/", "/browse?volume=0&folder=..%2F..",
             "/%2e%2e/%2e%2e/etc/passwd"]


@pytest.mark.parametrize("target", NOT_THERE)
def test_no_url_reaches_the_file_system(server, target):
    status, _, body = get(server, target)
    assert status == 404, (target, body)
    assert b"SPDX" not in body and b"root:" not in body


def test_only_get_and_head_are_served(server):
    status, get_headers, body = get(server, "/?q=readme")
    assert status == 200 and body
    status, head_headers, head_body = get(server, "/?q=readme", "HEAD")
    assert status == 200 and head_body == b""
    assert head_headers["content-length"] == str(len(body))
    for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"):
        status, headers, _ = get(server, "/", method)
        assert status == 405 and headers["allow"] == "GET, HEAD", method


def test_every_answer_carries_a_strict_content_security_policy(server):
    for target in ("/", "/api/search", "/static/style.css", "/nothing", "/?page=0"):
        _, headers, _ = get(server, target)
        policy = headers["content-security-policy"]
        assert "default-src 'self'" in policy and "unsafe" not in policy
        assert "script-src 'self'" in policy and "frame-ancestors 'none'" in policy
        assert headers["x-content-type-options"] == "nosniff"


class _Elements(html.parser.HTMLParser):
    """The elements of a page and what could run in it."""

    def __init__(self):
        super().__init__()
        self.tags, self.running, self.text = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        names = {name for name, _ in attrs}
        if tag == "script" and "src" not in names:
            self.running.append(f"inline script {attrs}")
        self.running += [f"{tag} {name}" for name in names if name.startswith("on") or name == "style"]
        self.running += [f"{tag} {name}={value}" for name, value in attrs if (value or "").startswith("javascript:")]

    def handle_data(self, data):
        self.text.append(data)


def _pages(server):
    """Every page the fixture's collection has, HTML."""
    targets = ["/", "/?page=2&n=10", "/?q=script", "/?q=alert", "/browse", "/duplicates", "/damaged", "/summary"]
    browse = api(server, "/api/browse?volume=0")
    folder = browse["folders"][0]["folder"]
    targets.append("/browse?" + urllib.parse.urlencode({"volume": 0, "folder": folder}))
    for record in every_entry(server)[0]:
        targets += [f"/entry/{record['id']}", f"/archive/{record['archive_id']}"]
    return sorted(set(targets))


def test_hostile_names_show_as_text_and_run_nothing(server):
    shown = {}
    for target in _pages(server):
        status, headers, body = get(server, target)
        assert status == 200, target
        page = body.decode("utf-8")
        elements = _Elements()
        elements.feed(page)
        assert elements.running == [], target
        assert not {"img", "b"} & set(elements.tags) and elements.tags.count("script") == 1, target
        # No control character or bidirectional control reaches the page.
        assert not any(c in page for c in ("\u202e", "\x07", "\u2066")), target
        shown[target] = "".join(elements.text)
    text = "\n".join(shown.values())
    assert MEMBER_SCRIPT in text and FILE_MARKUP in text and all(line in text for line in COMMENT_LINES)
    # The override and the bell as code page 437 glyphs of their bytes:
    # U+202E is E2 80 AE (Γ Ç «), 0x07 the glyph •.
    assert FILE_BIDI.replace("\u202e", "ΓÇ«") in text and FILE_CONTROL.replace("\x07", "•") in text
    # The JSON keeps the names as they are, with no markup character raw.
    status, _, body = get(server, "/api/search?q=script")
    assert b"<" not in body and json.loads(body)["results"][0]["name"] == MEMBER_SCRIPT


def test_a_query_past_the_time_limit_is_a_503(collection):
    slow = Running(collection["database"], time_limit=1e-9, check_every=1)
    try:
        for target, api_page in (("/?q=readme", False), ("/api/search?sort=-size", True)):
            status, headers, body = get(slow, target)
            assert status == 503 and headers["retry-after"], body
            message = json.loads(body)["error"] if api_page else body.decode("utf-8")
            assert "took more than" in message and "Traceback" not in message
    finally:
        slow.close()


# --- the command ---------------------------------------------------------------


def _command(*arguments):
    return [sys.executable, "-m", "taloris.web", *map(str, arguments)]


def test_a_missing_or_foreign_database_is_exit_2(tmp_path):
    text = tmp_path / "notes.db"
    text.write_text("not a database at all, just some words that fill a page " * 20)
    other = tmp_path / "other.db"
    with sqlite3.connect(other) as made:
        made.execute("CREATE TABLE things (id INTEGER)")
    for path, said in ((tmp_path / "absent.db", "No such file"), (text, "not a catalogue"),
                       (other, "not a catalogue"), (tmp_path, "not a file")):
        done = subprocess.run(_command(path, "--port", "0"), capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and said in done.stderr and "Traceback" not in done.stderr, done.stderr
        assert done.stderr.startswith("taloris-web: ")
    for arguments in ((), ("a.db", "b.db"), ("--port", "70000", "a.db"), ("--bogus", "a.db")):
        done = subprocess.run(_command(*arguments), capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and "--help" in done.stderr, arguments
    for option, said in (("--help", "Usage: taloris-web"), ("--version", "taloris-web (TALORIS) ")):
        done = subprocess.run(_command(option), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0 and done.stdout.startswith(said) and not done.stderr, option


def test_browse_follows_absolute_paths_from_the_top(tmp_path):
    from conftest import CATALOG, SAMPLES
    if CATALOG is None:
        pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
    database = tmp_path / "absolute.db"
    subprocess.run([CATALOG, "--quiet", "--format=sqlite", f"--output={database}", str(SAMPLES / "DEMO.ZIP")],
                   check=True)
    running = Running(database)
    try:
        listing, names = api(running, "/api/browse?volume=0"), []
        while not listing["results"]:
            (folder,) = listing["folders"]
            names.append(folder["name"])
            listing = api(running, "/api/browse?" + urllib.parse.urlencode({"volume": 0, "folder": folder["folder"]}))
        assert names == ["/"] + list(SAMPLES.parts[1:])
        assert [a["name"] for a in listing["results"]] == ["DEMO.ZIP"]
        trail = get(running, f"/archive/{listing['results'][0]['id']}")[2].decode("utf-8")
        assert all(f">{name}</a>" in trail for name in SAMPLES.parts[1:])
    finally:
        running.close()


def _start(*arguments):
    process = subprocess.Popen(_command(*arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    assert "serving" in line, (line, process.stderr.read() if process.poll() is not None else "")
    return process, line.split(" at ")[1].split()[0]


def _reaches(host, port):
    try:
        socket.create_connection((host, port), timeout=5).close()
        return True
    except OSError:
        return False


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_the_command_serves_until_a_signal_and_then_exits_0(collection, stop):
    process, url = _start(collection["database"], "--port", "0")
    try:
        port = urllib.parse.urlsplit(url).port
        assert url == f"http://127.0.0.1:{port}/"
        status = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        status.request("GET", "/api/summary")
        assert status.getresponse().status == 200
        # Only this machine's own address: another is refused.
        assert not _reaches("127.0.0.2", port)
    finally:
        process.send_signal(stop)
        out, err = process.communicate(timeout=30)
    assert process.returncode == 0 and "Traceback" not in err, err
    assert "stopped" in out


def test_another_address_is_served_only_when_asked(collection):
    process, url = _start(collection["database"], "--host", "0.0.0.0", "--port", "0")
    try:
        port = urllib.parse.urlsplit(url).port
        assert _reaches("127.0.0.2", port) and _reaches("127.0.0.1", port)
    finally:
        process.terminate()
        process.communicate(timeout=30)
    # A port in use is a clear error.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    try:
        done = subprocess.run(_command(collection["database"], "--port", holder.getsockname()[1]),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and "in use" in done.stderr
    finally:
        holder.close()


def test_pages_answer_while_many_clients_ask(server):
    import concurrent.futures
    targets = ["/?q=readme", "/api/search?q=docs", "/summary", "/browse", "/api/duplicates"] * 20
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        statuses = list(pool.map(lambda t: get(server, t)[0], targets))
    assert statuses == [200] * len(targets), time.monotonic() - started


def test_the_columns_and_tables_a_later_catalogue_adds_are_used(collection, tmp_path):
    # A catalogue with tested data, hashes and a volume table, as later
    # catalogues write them, made from this one by SQL.
    database = tmp_path / "later.db"
    database.write_bytes(collection["database"].read_bytes())
    with sqlite3.connect(database) as db:
        have = {row[1] for row in db.execute("PRAGMA table_info(entries)")}
        for column in ("data", "sha256"):
            if column not in have:
                db.execute(f"ALTER TABLE entries ADD COLUMN {column} TEXT")
        db.execute("UPDATE entries SET data = 'ok'")
        readmes = [row[0] for row in db.execute(
            "SELECT e.id FROM entries e JOIN archives a ON a.id = e.archive_id"
            " WHERE e.name = 'README.TXT' AND a.kind = 'ZIP' ORDER BY e.id")]
        on_disc = db.execute("SELECT e.id FROM entries e JOIN archives a ON a.id = e.archive_id"
                             " WHERE e.name = 'README.TXT' AND a.kind = 'ZIP' AND a.inside IS NOT NULL").fetchone()[0]
        db.execute("UPDATE entries SET sha256 = 'aa' WHERE id IN (SELECT value FROM json_each(?))",
                   (json.dumps(readmes),))
        db.execute("UPDATE entries SET sha256 = 'bb', data = 'bad crc' WHERE id = ?", (on_disc,))
        # The catalogue writes the volume table itself (the fixture's CD is
        # labelled SHARECD1); the other columns are still made here.
        ((volume_id, created),) = db.execute("SELECT id, created FROM volume WHERE kind = 'ISO9660'").fetchall()
        assert db.execute("SELECT label FROM volume WHERE id = ?", (volume_id,)).fetchone() == ("SHARECD1",)
    later = Running(database)
    try:
        same = api(later, f"/api/entry/{on_disc}")
        assert same["same_by"] == "sha256" and same["total"] == 0
        other = api(later, f"/api/entry/{next(r for r in readmes if r != on_disc)}")
        assert other["same_by"] == "sha256" and other["total"] == len(readmes) - 2
        damaged = [d for d in api(later, "/api/damaged")["results"] if d["type"] == "entry"]
        assert [d["id"] for d in damaged] == [on_disc] and "bad crc" in damaged[0]["reason"]
        found = api(later, "/api/search?q=README.TXT")["results"]
        assert {r["data"] for r in found} == {"ok", "bad crc"}
        assert "<th>Data</th>" in get(later, "/?q=README.TXT")[2].decode("utf-8")
        image = next(v for v in api(later, "/api/browse")["results"] if v["kind"] == "ISO9660")
        assert image["name"] == image["label"] == "SHARECD1" and image["volume_id"] == volume_id
        volumes = get(later, "/browse")[2].decode("utf-8")
        assert "SHARECD1" in volumes and (created or "").replace("T", " ") in volumes
    finally:
        later.close()


def test_a_page_worked_out_in_the_background_is_a_503_until_it_is_ready(collection):
    import threading
    from taloris.web.catalogue import Catalogue, NotReady
    from taloris.web.server import App
    catalogue = Catalogue(str(collection["database"]), time_limit=0.05)
    release = threading.Event()
    job = catalogue._jobs["summary"]
    made = job.make
    job.make = lambda: (release.wait(30), made())[1]
    app = App(catalogue)
    with pytest.raises(NotReady, match="summary is being worked out"):
        app.respond("/api/summary", "")
    release.set()
    job.done.wait(30)
    assert json.loads(app.respond("/api/summary", "").body)["archives"] == 13


def test_an_archive_comment_shows_line_by_line_as_text(server):
    (found,) = api(server, "/api/search?q=plain.txt")["results"]
    view = api(server, f"/api/archive/{found['archive_id']}")
    assert view["archive"]["comment"].rstrip("\n").split("\n") == COMMENT_LINES
    page = get(server, f"/archive/{found['archive_id']}")[2].decode("utf-8")
    shown = page.split('<div class="comment">')[1].split("</div>")[0]
    assert shown.split("<br>")[:2] == [html.escape(line) for line in COMMENT_LINES]


@pytest.fixture(scope="module")
def tested(tmp_path_factory):
    """The collection catalogued with --test --hash, and its server."""
    made = make_collection(tmp_path_factory.mktemp("tested"), ("--test", "--hash=sha256,md5"))
    running = Running(made["database"])
    yield made, running
    running.close()
    assert hashlib.sha256(made["database"].read_bytes()).hexdigest() == made["sha256"]


def test_a_tested_and_hashed_catalogue_compares_by_its_hashes(tested):
    made, server = tested
    everything, _ = every_entry(server)
    demo = [r for r in everything if r["path"].endswith("DISK/DEMO.ZIP")]
    assert {r["name"]: r["sha256"] for r in demo if not r["directory"]} == made["demo_sha256"]
    assert {r["data"] for r in demo if not r["directory"]} == {"ok"}
    # CUT.ZIP holds MANUAL.DOC's header but not its data.
    (cut,) = [r for r in everything if r["path"].endswith("CUT.ZIP") and r["name"] == "DOCS/MANUAL.DOC"]
    assert cut["data"] == "cut short" and cut["sha256"] is None
    damaged = [d for d in api(server, "/api/damaged")["results"] if d["type"] == "entry"]
    assert [(d["id"], "cut short" in d["reason"]) for d in damaged] == [(cut["id"], True)]
    readme = next(r for r in demo if r["name"] == "README.TXT")
    copies = [r["id"] for r in everything if r["sha256"] == readme["sha256"]]
    view = api(server, f"/api/entry/{readme['id']}")
    assert view["same_by"] == "sha256" and sorted(r["id"] for r in view["results"]) == \
        sorted(c for c in copies if c != readme["id"])
    group = next(g for g in api(server, "/api/duplicates")["results"] if g.get("sha256") == readme["sha256"])
    assert group["same"] == "sha256" and group["copies"] == len(copies)
    # The same archive elsewhere by the archive file's own hash.
    archive = api(server, f"/api/archive/{readme['archive_id']}")
    # The three hostile file names and the copy in the CD image.
    assert archive["same_by"] == "sha256" and len(archive["same"]) == 4
    summary = api(server, "/api/summary")
    assert {d["data"]: d["entries"] for d in summary["data_tested"]}["cut short"] == 1
    for target in ("/", "/duplicates", "/damaged", "/summary", f"/entry/{cut['id']}", f"/archive/{cut['archive_id']}"):
        status, _, body = get(server, target)
        elements = _Elements()
        elements.feed(body.decode("utf-8"))
        assert status == 200 and elements.running == [], target


def test_the_partitions_of_a_disk_image_are_volumes_of_their_own(collection, tmp_path):
    # As a catalogue numbers the partitions of a disk image in its steps.
    database = tmp_path / "partitions.db"
    database.write_bytes(collection["database"].read_bytes())
    with sqlite3.connect(database) as db:
        rows = db.execute("SELECT id, inside FROM archives WHERE inside LIKE '%ISO9660%'").fetchall()
        for archive_id, inside in rows:
            steps = json.loads(inside)
            steps[0]["partition"] = 1 if steps[0]["name"].startswith("GAMES/") else 2
            db.execute("UPDATE archives SET inside = ? WHERE id = ?", (json.dumps(steps), archive_id))
    later = Running(database)
    try:
        images = [v for v in api(later, "/api/browse")["results"] if v["kind"].startswith("ISO9660")]
        assert sorted(v["kind"] for v in images) == ["ISO9660 partition 1", "ISO9660 partition 2"]
        assert sum(v["archives"] for v in images) == 3
    finally:
        later.close()
