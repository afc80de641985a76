"""Builds the extension against the TOVRA library: an installed one, else one it builds.

An installed library is found with pkg-config (its tovra.pc): under
TOVRA_PREFIX when that is set, else wherever PKG_CONFIG_PATH and the system
paths lead. When there is none, the static library is built from the source
tree this folder belongs to (or TOVRA_SOURCE_DIR) with the project's own
CMake, in Release with its default flags and run-time kernel choice, into
this build's temporary folder, and linked in. A static libtovra.a leaves the
extension needing nothing at run time; a shared libtovra.so is found again
through a run path to its directory.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent


def pkg_config_dirs(prefix):
    return [str(p.parent) for p in Path(prefix).glob("lib*/**/pkgconfig/tovra.pc")]


def pkg_config(pc_dirs):
    """The words of `pkg-config --cflags --libs tovra`, or None when it finds no library."""
    env = dict(os.environ)
    if pc_dirs:
        env["PKG_CONFIG_PATH"] = os.pathsep.join(pc_dirs + [env.get("PKG_CONFIG_PATH", "")])
    try:
        out = subprocess.run(["pkg-config", "--cflags", "--libs", "tovra"], env=env,
                             check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return shlex.split(out)


def extension_flags(words):
    flags = {"include_dirs": [], "library_dirs": [], "libraries": [], "runtime_library_dirs": [],
             "depends": []}
    for word in words:
        if word.startswith("-I"):
            flags["include_dirs"].append(word[2:])
        elif word.startswith("-L"):
            flags["library_dirs"].append(word[2:])
            if Path(word[2:], "libtovra.so").exists():
                flags["runtime_library_dirs"].append(word[2:])
            # build_ext relinks only what is older than its depends: a library
            # rebuilt or installed anew since the last build must be among them.
            flags["depends"] += [str(p) for p in Path(word[2:]).glob("libtovra.*")]
        elif word.startswith("-l"):
            flags["libraries"].append(word[2:])
    return flags


def source_tree():
    """The repository to build the library from, or None when there is none."""
    given = os.environ.get("TOVRA_SOURCE_DIR")
    root = Path(given).resolve() if given else HERE.parent
    cmake_lists = root / "CMakeLists.txt"
    if cmake_lists.is_file() and "project(tovra" in cmake_lists.read_text():
        return root
    if given:
        sys.exit(f"tovra: TOVRA_SOURCE_DIR={given} is not a TOVRA source tree")
    return None


def run(command):
    print(" ".join(map(str, command)), flush=True)
    subprocess.run(command, check=True)


def build_library(source, build_dir):
    """Builds and installs the static library under build_dir; returns its prefix."""
    if shutil.which("cmake") is None:
        sys.exit("tovra: building the TOVRA library needs CMake (tools/install-deps build)")
    cmake_build, prefix = build_dir / "cmake", build_dir / "prefix"
    run(["cmake", "-S", source, "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release",
         "-DBUILD_SHARED_LIBS=OFF", "-DTOVRA_BUILD_TESTS=OFF", "-DTOVRA_BUILD_TOOLS=OFF",
         "-DTOVRA_BUILD_EXAMPLES=OFF", "-DTOVRA_BUILD_PLUGINS=OFF"])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    run(["cmake", "--build", cmake_build, "-j", jobs])
    run(["cmake", "--install", cmake_build, "--prefix", prefix, "--component", "library"])
    return prefix


class BuildWithLibrary(build_ext):
    """build_ext that first finds, or else builds, the library the extension links."""

    def build_extensions(self):
        prefix = os.environ.get("TOVRA_PREFIX")
        words = pkg_config(pkg_config_dirs(prefix) if prefix else [])
        if words is None and prefix:
            sys.exit(f"tovra: no TOVRA library under TOVRA_PREFIX={prefix} (no lib*/pkgconfig/"
                     "tovra.pc there); install it with cmake --install build --prefix PREFIX")
        if words is None:
            source = source_tree()
            if source is None:
                sys.exit("tovra: no installed TOVRA library was found by pkg-config and this "
                         "folder is not inside a TOVRA source tree: set TOVRA_PREFIX to an "
                         "installed library or TOVRA_SOURCE_DIR to the source tree")
            built = build_library(source, Path(self.build_temp).resolve() / "tovra-library")
            library = next(built.glob("lib*/libtovra.a"))
            words = [f"-I{built / 'include'}", f"-L{library.parent}", "-ltovra"]
        for extension in self.extensions:
            for key, values in extension_flags(words).items():
                getattr(extension, key).extend(values)
        super().build_extensions()


def project_version():
    """The version written once, in project(VERSION) of the source tree's CMakeLists.txt;
    outside a source tree, that of the installed library."""
    source = source_tree()
    if source is not None:
        text = (source / "CMakeLists.txt").read_text()
        return re.search(r"project\(tovra VERSION ([0-9.]+)", text).group(1)
    prefix = os.environ.get("TOVRA_PREFIX")
    env = dict(os.environ)
    if prefix:
        env["PKG_CONFIG_PATH"] = os.pathsep.join(pkg_config_dirs(prefix) +
                                                 [env.get("PKG_CONFIG_PATH", "")])
    return subprocess.run(["pkg-config", "--modversion", "tovra"], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


extension = Pybind11Extension(
    "tovra._tovra",
    ["src/tovra/_tovra.cpp"],
    cxx_std=17,
    extra_compile_args=["-ffp-contract=off"],
)

setup(version=project_version(), ext_modules=[extension],
      cmdclass={"build_ext": BuildWithLibrary})
