"""Shared fixtures: the renderer to compare with and the bundled examples."""
import os
import pathlib
import subprocess

import pytest

import nebrix  # noqa: F401  (its warning class, for the filter below)


@pytest.fixture(scope="session")
def examples():
    return pathlib.Path(os.environ["NEBRIX_EXAMPLES"])


@pytest.fixture(scope="session")
def render():
    """Runs nebrix-render; returns the completed process (output as text)."""
    program = os.environ["NEBRIX_RENDER"]

    def run(*args, check=True):
        done = subprocess.run([program, *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"nebrix-render {args} failed ({done.returncode}): {done.stderr}")
        return done

    return run


def pytest_configure(config):
    # The bundled pictures are raw files; the note on each is tested on its own.
    config.addinivalue_line("filterwarnings", "ignore::nebrix.RawPictureWarning")
