# SPDX-License-Identifier: BSD-2-Clause
"""taloris-web in a real browser: Debian's chromium driven by its
chromium-driver through selenium, against the command serving a catalogue
made at test time. Skipped with a message when the browser is missing,
except under CI=true, where that fails.

Saves a screenshot of the search page into the build folder
(web-search.png), the one the README shows."""

import csv
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import urllib.parse
import zipfile

import pytest

from conftest import SAMPLES
from web_fixture import FILE_BIDI, FILE_CONTROL, FILE_MARKUP, MEMBER_SCRIPT, make_collection

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


def _browser_or_skip():
    missing = [name for name, path in (("chromium", CHROMIUM), ("chromium-driver", DRIVER)) if not os.path.exists(path)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        message = f"{', '.join(missing)} not installed (tools/setup.sh installs them): no browser test"
        if os.environ.get("CI") == "true":
            pytest.fail(message + " (CI=true: a missing browser fails)")
        pytest.skip(message)


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    _browser_or_skip()
    made = make_collection(tmp_path_factory.mktemp("browser"))
    yield made
    import hashlib
    assert hashlib.sha256(made["database"].read_bytes()).hexdigest() == made["sha256"]


@pytest.fixture(scope="module")
def site(collection):
    """The command serving the catalogue on a free port: its URL."""
    process = subprocess.Popen([sys.executable, "-m", "taloris.web", str(collection["database"]), "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    assert "serving" in line, process.stderr.read() if process.poll() is not None else line
    yield line.split(" at ")[1].split()[0].rstrip("/")
    process.terminate()
    out, err = process.communicate(timeout=30)
    assert process.returncode == 0 and "Traceback" not in err, err


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,860", "--force-device-scale-factor=1", "--lang=en-US"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    downloads = tmp_path_factory.mktemp("downloads")
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_page_load_timeout(60)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.downloads = downloads
    yield driver
    driver.quit()


def _by():
    from selenium.webdriver.common.by import By
    return By


def rows(browser):
    return browser.find_elements(_by().CSS_SELECTOR, "table.results tbody tr")


def no_alert_and_no_complaint(browser):
    """No dialog opened, no element made from a name, nothing refused by
    the Content-Security-Policy or failed in the console."""
    from selenium.common.exceptions import NoAlertPresentException
    with pytest.raises(NoAlertPresentException):
        browser.switch_to.alert.text
    assert browser.execute_script("return document.querySelectorAll('img, iframe, object, embed').length") == 0
    assert browser.execute_script("return document.scripts.length") == 1
    complaints = [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
    assert complaints == []


def api(browser, site, target):
    browser.get(site + target)
    return json.loads(browser.find_element(_by().TAG_NAME, "body").text)


def test_search_filter_and_page(browser, site):
    By = _by()
    browser.get(site + "/")
    box = browser.find_element(By.ID, "q")
    box.send_keys("MANUAL.DOC\n")
    _wait(lambda: "q=" in browser.current_url and browser.execute_script("return document.readyState") == "complete")
    assert urllib.parse.parse_qs(urllib.parse.urlsplit(browser.current_url).query) == {"q": ["MANUAL.DOC"]}
    shown = [r.find_element(By.CSS_SELECTOR, "a.name").text for r in rows(browser)]
    assert shown and set(shown) == {"DOCS/MANUAL.DOC"}
    no_alert_and_no_complaint(browser)
    assert len(shown) == api(browser, site, "/api/search?q=MANUAL.DOC")["total"]
    # A filter runs the search again (the page's script) and goes into the URL.
    from selenium.webdriver.support.ui import Select
    browser.get(site + "/")
    Select(browser.find_element(By.NAME, "kind")).select_by_value("ARJ")
    _wait(lambda: "kind=ARJ" in browser.current_url and
          browser.execute_script("return document.readyState") == "complete")
    assert "q=" not in browser.current_url  # empty fields stay out of the URL
    arj = api(browser, site, "/api/search?kind=ARJ")
    browser.back()
    assert [r.find_element(By.CSS_SELECTOR, "a.name").text for r in rows(browser)] == \
        [r["name"] for r in arj["results"]]
    # Paging: the next page follows the first.
    browser.get(site + "/?n=5")
    first = [r.find_element(By.CSS_SELECTOR, "a.name").get_attribute("href") for r in rows(browser)]
    browser.find_element(By.CSS_SELECTOR, "nav.pager a.next").click()
    assert "page=2" in browser.current_url and "n=5" in browser.current_url
    second = [r.find_element(By.CSS_SELECTOR, "a.name").get_attribute("href") for r in rows(browser)]
    everything = api(browser, site, "/api/search?n=10")["results"]
    assert [h.rsplit("/", 1)[1] for h in first + second] == [str(r["id"]) for r in everything]
    # Sorting by a column header, then the other way round.
    browser.get(site + "/?q=readme")
    browser.find_element(By.LINK_TEXT, "Size").click()
    sizes = [int(r.find_elements(By.TAG_NAME, "td")[1].text.replace(",", "")) for r in rows(browser)]
    assert sizes == sorted(sizes) and "sort=size" in browser.current_url
    browser.find_element(By.PARTIAL_LINK_TEXT, "Size").click()
    sizes = [int(r.find_elements(By.TAG_NAME, "td")[1].text.replace(",", "")) for r in rows(browser)]
    assert sizes == sorted(sizes, reverse=True) and "sort=-size" in browser.current_url


def _wait(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.05)


def test_browse_into_an_image_and_an_archive_then_an_entry_and_its_copies(browser, site):
    By = _by()
    browser.get(site + "/browse")
    # The image is shown by its volume label (genisoimage -V SHARECD1).
    browser.find_element(By.LINK_TEXT, "SHARECD1").click()
    browser.find_element(By.PARTIAL_LINK_TEXT, "GAMES").click()
    trail = browser.find_element(By.CSS_SELECTOR, "nav.trail").text
    assert "SHARECD1" in trail and "GAMES" in trail
    browser.find_element(By.PARTIAL_LINK_TEXT, "DEMO.ZIP").click()
    assert browser.find_element(By.TAG_NAME, "h1").text == "DEMO.ZIP"
    with zipfile.ZipFile(SAMPLES / "DEMO.ZIP") as demo:
        members = [(i.filename, f"{i.file_size:,}", "%08X" % i.CRC) for i in demo.infolist()]
    listed = [(r.find_element(By.CSS_SELECTOR, "a.name").text, r.find_elements(By.TAG_NAME, "td")[1].text,
               r.find_elements(By.TAG_NAME, "td")[4].text) for r in rows(browser)]
    assert listed == members
    browser.find_element(By.LINK_TEXT, "README.TXT").click()
    heading = browser.find_element(By.ID, "same").text
    assert heading.startswith("The same file in 5 other places")
    assert len(rows(browser)) == 5
    no_alert_and_no_complaint(browser)
    # The breadcrumbs lead back up to the folder.
    browser.find_element(By.CSS_SELECTOR, "nav.trail").find_element(By.LINK_TEXT, "GAMES").click()
    assert {"DEMO.ARJ", "DEMO.ZIP"} <= {a.text for a in browser.find_elements(By.CSS_SELECTOR,
                                                                                          "a.archive")}


def test_duplicates_damaged_and_summary_pages(browser, site):
    By = _by()
    browser.get(site + "/")
    browser.find_element(By.LINK_TEXT, "Duplicates").click()
    names = [r.find_element(By.CSS_SELECTOR, "a.name").text for r in rows(browser)]
    assert "README.TXT" in names and "DOCS/MANUAL.DOC" in names
    browser.find_element(By.LINK_TEXT, "Damaged").click()
    text = browser.find_element(By.TAG_NAME, "main").text
    assert "CUT.ZIP" in text and "archive cut short" in text and "GONE.ZIP" in text
    browser.find_element(By.LINK_TEXT, "Summary").click()
    charts = browser.find_elements(By.CSS_SELECTOR, "svg.chart")
    assert len(charts) == 4
    kinds = charts[0].find_elements(By.CSS_SELECTOR, "text.label")
    assert [k.text for k in kinds] == ["ZIP", "ARJ", "LHA"]
    for chart in charts:
        assert chart.find_elements(By.CSS_SELECTOR, "rect.bar")
    no_alert_and_no_complaint(browser)


def test_the_csv_download_and_the_json_api(browser, site):
    By = _by()
    browser.get(site + "/?q=readme&sort=name")
    browser.find_element(By.LINK_TEXT, "Download CSV").click()
    target = browser.downloads / "search.csv"
    _wait(lambda: target.exists() and target.stat().st_size > 0)
    with open(target, newline="", encoding="utf-8") as f:
        downloaded = list(csv.DictReader(f))
    found = api(browser, site, "/api/search?q=readme&sort=name")
    assert [(r["id"], r["name"]) for r in downloaded] == [(str(r["id"]), r["name"]) for r in found["results"]]
    assert found["total"] == len(downloaded) and found["total"] > 5
    browser.get(site + "/?q=readme")
    browser.find_element(By.CSS_SELECTOR, "footer a.api").click()
    assert json.loads(browser.find_element(By.TAG_NAME, "body").text)["total"] == found["total"]


def test_hostile_names_show_as_text_and_run_nothing(browser, site):
    By = _by()
    browser.get(site + "/?q=script")
    assert [a.text for a in browser.find_elements(By.CSS_SELECTOR, "a.name")] == [MEMBER_SCRIPT]
    no_alert_and_no_complaint(browser)
    browser.find_element(By.LINK_TEXT, MEMBER_SCRIPT).click()
    assert browser.find_element(By.TAG_NAME, "h1").text == "script>.txt"
    assert MEMBER_SCRIPT in browser.title
    no_alert_and_no_complaint(browser)
    # The files with hostile names, in their folder: as text, the
    # bidirectional override and the bell as code page 437 glyphs.
    listing = api(browser, site, "/api/browse?volume=0")
    folder = listing["folders"][0]["folder"]
    while True:
        listing = api(browser, site, "/api/browse?" + urllib.parse.urlencode({"volume": 0, "folder": folder}))
        if listing["results"]:
            break
        folder = listing["folders"][0]["folder"]
    browser.get(site + "/browse?" + urllib.parse.urlencode({"volume": 0, "folder": folder}))
    shown = [a.text for a in browser.find_elements(By.CSS_SELECTOR, "a.archive")]
    assert FILE_MARKUP in shown
    assert FILE_BIDI.replace("\u202e", "ΓÇ«") in shown and FILE_CONTROL.replace("\x07", "•") in shown
    no_alert_and_no_complaint(browser)


def test_another_address_is_refused(browser, site):
    from selenium.common.exceptions import WebDriverException
    port = urllib.parse.urlsplit(site).port
    try:
        browser.get(f"http://127.0.0.2:{port}/")
        refused = "ERR_CONNECTION_REFUSED" in browser.page_source
    except WebDriverException as error:
        refused = "ERR_CONNECTION_REFUSED" in str(error)
    assert refused
    browser.get_log("browser")  # the refusal's own console line


def test_a_screenshot_of_the_search_page(browser, site):
    build = pathlib.Path(os.environ.get("TALORIS_BUILD") or ".")
    browser.set_window_size(1280, 860)
    browser.get(site + "/?q=readme")
    no_alert_and_no_complaint(browser)
    target = build / "web-search.png"
    assert browser.save_screenshot(str(target))
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
