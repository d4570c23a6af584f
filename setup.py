"""Builds the Python package kam (python/kam/) with setuptools and pybind11's
setup helpers, both from Debian: nothing is fetched at build time.

The C++ library is compiled from src/ (every source but the command's entry
point and the window front end, as CMake's kamlib) into a static archive in
the build folder and linked into the extension kam._kam, so the wheel needs
nothing of the build at run time. The bindings (python/bindings.cpp) include
<kam/kam.h>, the public header, and nothing else of the library.

Compiles run in parallel (KAM_BUILD_JOBS, default: every processor) and
through ccache when it is installed (KAM_NO_CCACHE=1 leaves it out). The
build's own files go to build-python/, beside CMake's build/.
"""

import os
import re
import shutil
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent
BUILD_BASE = "build-python"
CXX_STANDARD = 20
# The library's own optimisation, as CMake's Release build compiles it.
OPTIMISE = ["-O3", "-DNDEBUG"]

ParallelCompile("KAM_BUILD_JOBS", default=0).install()


def project_version():
    """The version CMakeLists.txt gives the project: one number for both."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(kam VERSION (\d+\.\d+\.\d+)", text).group(1)


def library_sources():
    """Every .cpp under src/ that CMake puts into the library, relative to
    the repository's root, in a fixed order; but the kam command's own
    front end (its run, banner and hints, which name where CMake installs
    the header template), which the package does not call."""
    sources = []
    for path in sorted((ROOT / "src").rglob("*.cpp")):
        relative = path.relative_to(ROOT).as_posix()
        if relative in ("src/convert/main.cpp", "src/convert/command.cpp") or relative.startswith(
            "src/window/"
        ):
            continue
        sources.append(relative)
    return sources


class BuildWithLibrary(build_ext):
    """build_ext that first compiles the library into libkam.a in the build
    folder, then links it into the extension (only the parts it uses)."""

    def build_extensions(self):
        if shutil.which("ccache") and not os.environ.get("KAM_NO_CCACHE"):
            self.compiler.compiler_so = ["ccache"] + self.compiler.compiler_so
        # <kam/kam.h> as an installed program includes it: a folder named
        # kam that is the library's source folder.
        include = Path(self.build_temp) / "include"
        include.mkdir(parents=True, exist_ok=True)
        link = include / "kam"
        if not link.is_symlink():
            link.symlink_to(ROOT / "src", target_is_directory=True)
        for ext in self.extensions:
            ext.include_dirs[:0] = [str(include), "src"]
        super().build_extensions()

    def build_extension(self, ext):
        # The extension's flags (C++20, hidden symbols, no debugging
        # information, position-independent code) serve the library too.
        flags = list(ext.extra_compile_args)
        objects = self.compiler.compile(
            library_sources(),
            output_dir=self.build_temp,
            include_dirs=["src"],
            extra_postargs=flags,
        )
        self.compiler.create_static_lib(objects, "kam", output_dir=self.build_temp)
        archive = self.compiler.library_filename("kam", output_dir=self.build_temp)
        ext.extra_objects = [archive]
        # Linked again whenever the library was rebuilt.
        if archive not in ext.depends:
            ext.depends.append(archive)
        super().build_extension(ext)


extension = Pybind11Extension(
    "kam._kam",
    ["python/bindings.cpp"],
    cxx_std=CXX_STANDARD,
    define_macros=[("KAM_VERSION", f'"{project_version()}"')],
    extra_compile_args=OPTIMISE,
)

setup(
    version=project_version(),
    ext_modules=[extension],
    cmdclass={"build_ext": BuildWithLibrary},
    options={"build": {"build_base": BUILD_BASE}},
)
