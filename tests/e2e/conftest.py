"""Fixtures of the end-to-end tests: one X session and one portal server for
the whole run, and a factory for program runs that stops every run."""

from __future__ import annotations

import signal
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402


def _interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


# A run ended by SIGTERM (a timeout, CI) still stops what it started.
signal.signal(signal.SIGTERM, _interrupt)


@pytest.fixture(scope="session")
def x_session(tmp_path_factory):
    missing = harness.have_tools()
    if missing:
        pytest.fail(f"tools missing for the end-to-end tests (scripts/setup.sh installs them): {missing}")
    session = harness.XSession(tmp_path_factory.mktemp("x")).start()
    yield session
    session.stop()


@pytest.fixture(scope="session")
def portal():
    server = harness.Portal()
    yield server
    server.stop()


@pytest.fixture
def run_app(x_session, portal, tmp_path):
    """run_app(program_name, *args) starts a program of the build; every run is
    stopped when the test ends."""
    apps: list[harness.App] = []
    portal.reports.clear()
    portal.routes.clear()

    def start(name: str, *args: str) -> harness.App:
        app = harness.App(x_session, harness.program_path(name), list(args), tmp_path / f"run{len(apps)}")
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()
    portal.routes.clear()


@pytest.fixture
def start_page(run_app, portal):
    """start_page(page, *args) serves the portal file `page` as the main
    window's page (/pc.php), starts the test build with args and waits until
    that page is driven (portal/driver.js); (App, Page of "main")."""

    def start(page: str = "page.html", *args: str) -> tuple[harness.App, harness.Page]:
        portal.routes["/pc.php"] = page
        app = run_app(harness.PROGRAM, *args)
        main = harness.Page(portal, "main")
        main.wait_ready(timeout=60)
        return app, main

    return start
