#!/usr/bin/env bash
# The Python package as a user installs it, offline, with Debian's numpy, pybind11,
# Pillow, pypng, pytest, Dask, Zarr and numcodecs seen from a virtual environment:
#  1. from a clean copy of the source tree with no TOVRA library installed: pip builds
#     the library itself; then python/tests (the codec, the Pillow plugin, numcodecs
#     and Zarr, the Dask examples) run against that install;
#  2. against this build installed into a scratch prefix (TOVRA_PREFIX): pip wheel
#     links that library, builds none, and gives a wheel that needs nothing else.
#
#   tests/package/python_test.sh <build dir> [python]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: python_test.sh <build dir> [python]}" && pwd)
python=${2:-/usr/bin/python3}
work=$(mktemp -d /tmp/tovra-python-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

missing=$("$python" - <<'PY'
import importlib.util, pathlib, sysconfig
modules = ["numpy", "pybind11", "PIL", "png", "pytest", "distributed", "zarr", "numcodecs",
           "entrypoints", "setuptools", "wheel", "venv"]
missing = [m for m in modules if importlib.util.find_spec(m) is None]
if not (pathlib.Path(sysconfig.get_paths()["include"]) / "Python.h").exists():
    missing.append("Python.h")
print(" ".join(missing))
PY
)
[ -z "$missing" ] || fail "$python lacks $missing; run tools/install-deps python"

# No installed library may be found: pkg-config looks in an empty folder only.
export PKG_CONFIG_LIBDIR="$work/no-pkgconfig" PKG_CONFIG_PATH=
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
mkdir "$work/no-pkgconfig" "$work/clone"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./out \
    --exclude=./python/build --exclude='*.egg-info' -cf - . | tar -C "$work/clone" -xf -
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --no-index "$work/clone/python" \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install from the source tree"; }
ls "$work"/clone/python/build/temp*/tovra-library/prefix/lib*/libtovra.a >/dev/null ||
    fail "pip install did not build the library into the package's build folder"
# A library changed since, and the package installed again, is linked in anew.
status_cpp="$work/clone/src/api/status.cpp"
grep -q '"TOVRA file is truncated!"' "$status_cpp" || fail "no truncated message in $status_cpp"
sed -i 's/"TOVRA file is truncated!"/"TOVRA file is truncated (rebuilt)!"/' "$status_cpp"
"$work/venv/bin/pip" install --no-build-isolation --no-index --force-reinstall --no-deps \
    "$work/clone/python" >"$work/pip-again.log" 2>&1 ||
    { cat "$work/pip-again.log"; fail "pip install again from the changed source tree"; }
"$work/venv/bin/python" -c 'import tovra
try: tovra.decode(b"TOVRA 0.7.2")
except tovra.Error as e: assert "(rebuilt)" in str(e), str(e)' ||
    fail "pip install again kept the extension linked with the old library"
sed -i 's/"TOVRA file is truncated (rebuilt)!"/"TOVRA file is truncated!"/' "$status_cpp"
"$work/venv/bin/pip" install --no-build-isolation --no-index --force-reinstall --no-deps \
    "$work/clone/python" >"$work/pip-again.log" 2>&1 ||
    { cat "$work/pip-again.log"; fail "pip install again from the restored source tree"; }
# TOVRA_COMMAND: this build's tovra, which the Pillow tests compare files with.
command=$build_dir/tovra
[ -x "$command" ] || command=
(cd "$source_dir/python" && TOVRA_COMMAND=$command \
    PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" -m pytest -q -p no:cacheprovider tests)

cmake --install "$build_dir" --prefix "$work/prefix" --component library >"$work/install.log" ||
    { cat "$work/install.log"; fail "installing the library"; }
cp -r "$source_dir/python" "$work/python"  # outside a source tree: only the prefix can serve
rm -rf "$work/python/build"
TOVRA_PREFIX="$work/prefix" "$work/venv/bin/pip" wheel -v --no-build-isolation --no-index \
    --no-deps -w "$work/wheels" "$work/python" >"$work/wheel.log" 2>&1 ||
    { cat "$work/wheel.log"; fail "pip wheel against the installed library"; }
! grep -q "cmake -S" "$work/wheel.log" || fail "pip wheel built a library beside the installed one"
"$python" - "$work"/wheels/tovra-*.whl <<'PY' || fail "the wheel holds other files than the package"
import sys, zipfile
names = {n for n in zipfile.ZipFile(sys.argv[1]).namelist() if ".dist-info/" not in n}
package = {"tovra/__init__.py", "tovra/numcodecs.py", "tovra/pillow.py"}
extension = {n for n in names - package if n.startswith("tovra/_tovra.") and n.endswith(".so")}
assert len(extension) == 1 and names == package | extension, sorted(names)
PY
"$python" -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install --quiet --no-index "$work"/wheels/tovra-*.whl
rm -rf "$work/prefix"  # the wheel must not need it
"$work/venv-wheel/bin/python" - <<'PY' || fail "the wheel's package does not code an image"
import numcodecs, numpy, tovra
image = numpy.arange(30 * 40 * 3, dtype=numpy.uint8).reshape(30, 40, 3)
codec = numcodecs.get_codec({"id": "tovra"})
assert (codec.decode(codec.encode(image)) == image).all()
assert (tovra.decode(tovra.encode(image[:, :, 0])) == image[:, :, 0]).all()
PY
