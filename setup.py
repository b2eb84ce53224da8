"""The build hook of the Python package quendril (pyproject.toml names the
rest). The package is the one the project's CMake build lays out in
<build>/python/quendril: the target quendril_python (the extension, with the
library linked in) and __init__.py, __init__.pyi and py.typed beside it.
This file configures and builds that target, then copies the folder into the
wheel, so no source is listed twice.

The CMake build lives in build/pip/<interpreter>/ of the source folder, made
for the Python that runs pip (a virtual environment's base interpreter), and
is reused by the next pip install or wheel for the same interpreter: only
what changed is built again. CMAKE_BUILD_PARALLEL_LEVEL sets the jobs (by
default one per processor).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Command, setup
from setuptools.command.build import build
from setuptools.dist import Distribution

# Setuptools of Debian 12 leaves the wheel format to the package wheel, and
# a virtual environment made by python3 -m venv holds setuptools and pip but
# not wheel. With --no-build-isolation, offline, the build then takes Debian's
# python3-wheel, after the environment's own packages.
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:
    if not os.path.isdir(os.path.join(DEBIAN_PACKAGES, "wheel")):
        sys.exit("quendril: the package wheel is needed to build the module (apt-get install python3-wheel)")
    sys.path.append(DEBIAN_PACKAGES)
    from wheel.bdist_wheel import bdist_wheel

SOURCE_DIR = pathlib.Path(__file__).resolve().parent
BUILD_DIR = SOURCE_DIR / "build" / "pip"


def library_version():
    """The version that quendril.__version__ gives: the library's, from its header."""
    header = (SOURCE_DIR / "include" / "quendril.h").read_text(encoding="utf-8")
    return re.search(r'^#define QUENDRIL_VERSION_STRING "([^"]+)"$', header, re.MULTILINE).group(1)


class BinaryDistribution(Distribution):
    """The package holds an extension built outside setuptools: its wheel is
    for one interpreter and platform, and it installs into platlib."""

    def has_ext_modules(self):
        return True


class build_quendril(Command):
    """Builds the target quendril_python with CMake and copies its package
    folder into the build's library folder, where the wheel is made from."""

    description = "build the quendril package with the project's CMake build"
    user_options = []

    def initialize_options(self):
        self.build_lib = None

    def finalize_options(self):
        self.set_undefined_options("build", ("build_lib", "build_lib"))

    def run(self):
        if shutil.which("cmake") is None:
            sys.exit("quendril: cmake is needed to build the module (apt-get install cmake g++ python3-dev)")
        cmake_dir = BUILD_DIR / sys.implementation.cache_tag
        # The interpreter itself rather than a virtual environment's link to
        # it: its headers and extension suffix are the ones the build needs.
        python = os.path.realpath(sys.executable)
        # Another interpreter of the same version (pyenv's beside Debian's)
        # gets a build of its own: the cache holds the first one's headers.
        cache = cmake_dir / "CMakeCache.txt"
        if cache.exists() and f"Python3_EXECUTABLE:FILEPATH={python}\n" not in cache.read_text(encoding="utf-8"):
            shutil.rmtree(cmake_dir)
        configure = ["cmake", "-S", str(SOURCE_DIR), "-B", str(cmake_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DQUENDRIL_PYTHON=ON", "-DQUENDRIL_TESTS=OFF", f"-DPython3_EXECUTABLE={python}"]
        # cmake --build takes CMAKE_BUILD_PARALLEL_LEVEL itself when it is set.
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count() or 1)]
        compile_ = ["cmake", "--build", str(cmake_dir), "--target", "quendril_python", *jobs]
        for command in (configure, compile_):
            self.announce(" ".join(command), level=2)
            subprocess.run(command, check=True)
        package = pathlib.Path(self.build_lib) / "quendril"
        if package.exists():
            shutil.rmtree(package)
        shutil.copytree(cmake_dir / "python" / "quendril", package)


class build_with_cmake(build):
    sub_commands = [("build_quendril", None)] + build.sub_commands


BUILD_DIR.mkdir(parents=True, exist_ok=True)
setup(
    version=library_version(),
    distclass=BinaryDistribution,
    packages=[],
    cmdclass={"build": build_with_cmake, "build_quendril": build_quendril, "bdist_wheel": bdist_wheel},
    options={
        "build": {"build_base": str(BUILD_DIR / "setuptools")},
        "egg_info": {"egg_base": str(BUILD_DIR)},
    },
)
