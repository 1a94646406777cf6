# SPDX-License-Identifier: BSD-2-Clause
"""taloris-web: a catalogue database as a local web page.

    taloris-web CATALOGUE.db [--host ADDR] [--port N]
    python3 -m taloris.web CATALOGUE.db

Serves a database written by ``taloris-catalog --format=sqlite`` on
http://127.0.0.1:8642/ until interrupted: a search over the entry names,
the volumes, folders and archives to browse, each archive and entry with
the same file elsewhere, duplicates, damaged archives and a summary, each
page with a JSON twin under /api/. The database is opened read-only.

Exit status: 0 when stopped by SIGINT or SIGTERM; 2 for a usage error, a
database that is missing or no catalogue, or an address that cannot be
served.
"""

import getopt
import signal
import sys
import threading
import typing

__all__ = ["main"]

PROGRAM = "taloris-web"
DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8642

USAGE = f"""Usage: {PROGRAM} [OPTION]... CATALOGUE.db
Serve a catalogue database written by taloris-catalog --format=sqlite as a
web page on this machine, read-only, until interrupted.

  -H, --host=ADDR  the address to listen on (default {DEFAULT_HOST}, this
                   machine only; 0.0.0.0 or :: for every address)
  -p, --port=N     the port (default {DEFAULT_PORT}; 0 for any free one)
      --help       display this help and exit
      --version    output version information and exit

Exit status: 0 when stopped (SIGINT, SIGTERM); 2 for a usage error, a
database that is missing or no catalogue, or an address that cannot be used.
"""


class _Usage(Exception):
    pass


def _arguments(argv: typing.List[str]) -> typing.Tuple[str, str, int]:
    try:
        options, rest = getopt.gnu_getopt(argv, "H:p:", ["host=", "port=", "help", "version"])
    except getopt.GetoptError as error:
        raise _Usage(str(error)) from None
    host, port = DEFAULT_HOST, DEFAULT_PORT
    for option, value in options:
        if option == "--help":
            sys.stdout.write(USAGE)
            raise SystemExit(0)
        if option == "--version":
            from taloris import __version__
            sys.stdout.write(f"{PROGRAM} (TALORIS) {__version__}\n")
            raise SystemExit(0)
        if option in ("-H", "--host"):
            if not value or "\0" in value:
                raise _Usage("--host needs an address")
            host = value
        if option in ("-p", "--port"):
            if not value.isdigit() or not 0 <= int(value) <= 65535:
                raise _Usage(f"--port: a port number from 0 to 65535, not {value!r}")
            port = int(value)
    if len(rest) != 1:
        raise _Usage("give one catalogue database" if not rest else "give only one catalogue database")
    return rest[0], host, port


def _stop_on_signals(server: typing.Any) -> None:
    """SIGINT and SIGTERM end serve_forever from another thread (shutdown
    waits for it), so the main thread closes the server and exits 0."""
    def stop(number: int, frame: typing.Any) -> None:
        threading.Thread(target=server.shutdown, daemon=True).start()
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, stop)


def main(argv: typing.Optional[typing.List[str]] = None) -> int:
    try:
        database, host, port = _arguments(sys.argv[1:] if argv is None else argv)
    except _Usage as error:
        sys.stderr.write(f"{PROGRAM}: {error}\nTry '{PROGRAM} --help' for more information.\n")
        return 2
    from taloris.web.catalogue import NotACatalogue
    from taloris.web.server import make_server
    try:
        server = make_server(database, host, port)
    except NotACatalogue as error:
        sys.stderr.write(f"{PROGRAM}: {database}: {error}\n")
        return 2
    except OSError as error:
        where = database if error.filename else f"{host}:{port}"
        sys.stderr.write(f"{PROGRAM}: {where}: {error.strerror or error}\n")
        return 2
    _stop_on_signals(server)
    sys.stdout.write(f"{PROGRAM}: serving {database} at {server.url()} (Ctrl-C to stop)\n")
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    try:
        sys.stdout.write(f"{PROGRAM}: stopped\n")
        sys.stdout.flush()
    except OSError:
        pass  # no one reads it any more (a closed pipe): stopping is what was asked
    return 0


if __name__ == "__main__":
    sys.exit(main())
