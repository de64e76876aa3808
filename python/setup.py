"""Builds the dnc package from a checkout of dnc, offline.

The library comes from the checkout's own CMake build: CMake knows its
sources and the flags that its arithmetic depends on (no contraction into
fused multiply-add), so the package is built from the same rules as the
tools. build_ext configures the checkout in its temporary folder, builds
the shared library libdnc.so.1 alone, links the extension module to it and
puts it beside the module, where the module finds it ($ORIGIN). It needs
cmake and a C++20 compiler besides Python's headers:

    python3 -m pip install --no-build-isolation ./python

CMAKE_ARGS adds options to the library's configuration (for example
-DDNC_DEFAULT_KEY=N); CMAKE_BUILD_PARALLEL_LEVEL sets its parallel jobs
(all processors by default).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
HEADER = ROOT / "include" / "dnc" / "dnc.h"
SONAME = "libdnc.so.1"


def version() -> str:
    if not HEADER.is_file():
        sys.exit(f"setup.py: {HEADER} not found: the package is built from a "
                 "checkout of dnc, from its python/ folder")
    found = re.search(r'#define DNC_VERSION_STRING "([^"]+)"',
                      HEADER.read_text())
    if found is None:
        sys.exit(f"setup.py: {HEADER} has no DNC_VERSION_STRING")
    return found.group(1)


class BuildWithLibrary(build_ext):
    """build_ext that first builds libdnc.so.1 with CMake."""

    def run(self) -> None:
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: cmake not found; install cmake and g++ "
                     "(apt-get install cmake g++)")
        build = Path(self.build_temp).resolve() / "libdnc"
        configure = [cmake, "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=Release", "-DDNC_BUILD_TESTS=OFF",
                     "-DDNC_BUILD_BENCH=OFF",
                     *shlex.split(os.environ.get("CMAKE_ARGS", ""))]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(
            len(os.sched_getaffinity(0)))
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build), "--target",
                        "dnc_shared", "--parallel", jobs], check=True)
        library = build / SONAME
        for extension in self.extensions:
            extension.include_dirs.append(str(ROOT / "include"))
            extension.extra_objects.append(str(library))
            extension.extra_link_args.append("-Wl,-rpath,$ORIGIN")
        super().run()
        for extension in self.extensions:
            module = Path(self.get_ext_fullpath(extension.name))
            shutil.copyfile(library, module.parent / SONAME)

    def get_outputs(self):
        # The library is installed beside the module.
        return super().get_outputs() + [
            str(Path(self.get_ext_fullpath(e.name)).parent / SONAME)
            for e in self.extensions]


setup(
    name="dnc",
    version=version(),
    description="Encrypt texts into .dnc cipher text and read it back",
    long_description=__doc__,
    license="MIT",
    python_requires=">=3.9",
    packages=["dnc"],
    package_data={"dnc": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("dnc._dnc", ["dnc/_dnc.c"])],
    cmdclass={"build_ext": BuildWithLibrary},
    zip_safe=False,
    classifiers=[
        "Programming Language :: Python :: 3",
        "Programming Language :: C",
        "Operating System :: POSIX :: Linux",
    ],
)
