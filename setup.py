"""Builds the Python module with the project's own CMake build.

pyproject.toml names setuptools as the backend; this file tells it that the
one extension is made by CMake (the module target only: no desktop program,
tests or benchmarks) and takes the version from CMakeLists.txt, the project's
one place for it. CMAKE_ARGS adds options to the configuration (a compiler
launcher, say).
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Nebrix VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        destination = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNEBRIX_BUILD_GUI=OFF", "-DNEBRIX_BUILD_TESTS=OFF", "-DNEBRIX_BUILD_BENCH=OFF",
            "-DNEBRIX_BUILD_PYTHON=ON",
            # The interpreter pip runs for (a venv's) is the one the module is for.
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = str(self.parallel or os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "nebrix_python", "-j", jobs], check=True)
        built = sorted((build / "python").glob("nebrix*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made no single module in {build / 'python'}: {built}")
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


setup(
    version=project_version(),
    packages=[],
    py_modules=[],
    ext_modules=[CMakeExtension("nebrix")],
    cmdclass={"build_ext": CMakeBuild},
)
