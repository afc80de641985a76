"""Builds the extension against an installed TOVRA library.

The library is found with pkg-config (its tovra.pc): under TOVRA_PREFIX when
that is set, else wherever PKG_CONFIG_PATH and the system paths lead. A static
libtovra.a is linked into the extension, which then needs nothing at run time;
a shared libtovra.so is found again through a run path to its directory.
"""
import os
import shlex
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup


def pkg_config_dirs():
    prefix = os.environ.get("TOVRA_PREFIX")
    if not prefix:
        return []
    return [str(p.parent) for p in Path(prefix).glob("lib*/**/pkgconfig/tovra.pc")]


def tovra_flags():
    env = dict(os.environ)
    dirs = pkg_config_dirs()
    if dirs:
        env["PKG_CONFIG_PATH"] = os.pathsep.join(dirs + [env.get("PKG_CONFIG_PATH", "")])
    try:
        out = subprocess.run(["pkg-config", "--cflags", "--libs", "tovra"], env=env,
                             check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("tovra: the TOVRA library was not found by pkg-config (%s). Install it "
                 "(cmake --install build --prefix PREFIX) and set TOVRA_PREFIX=PREFIX."
                 % getattr(error, "stderr", error))
    flags = {"include_dirs": [], "library_dirs": [], "libraries": [], "runtime_library_dirs": []}
    for word in shlex.split(out):
        if word.startswith("-I"):
            flags["include_dirs"].append(word[2:])
        elif word.startswith("-L"):
            flags["library_dirs"].append(word[2:])
            if Path(word[2:], "libtovra.so").exists():
                flags["runtime_library_dirs"].append(word[2:])
        elif word.startswith("-l"):
            flags["libraries"].append(word[2:])
    return flags


extension = Pybind11Extension(
    "tovra._tovra",
    ["src/tovra/_tovra.cpp"],
    cxx_std=17,
    extra_compile_args=["-ffp-contract=off"],
    **tovra_flags(),
)

setup(ext_modules=[extension], cmdclass={"build_ext": build_ext})
