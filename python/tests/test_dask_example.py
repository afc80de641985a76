"""examples/dask_compress.py on a local cluster of two worker processes."""
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image

import tovra
import tovra.pillow

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_compress.py"
pytest.importorskip("distributed")


def test_a_folder_is_compressed_on_two_workers_and_every_file_decodes_to_its_input(tmp_path):
    rng = numpy.random.default_rng(3)
    folder, output = tmp_path / "images", tmp_path / "compressed"
    folder.mkdir()
    arrays = {
        "gray.png": rng.integers(0, 256, (40, 50), numpy.uint8),
        "colour.png": rng.integers(100, 140, (230, 310, 3), numpy.uint8),
        "colour.ppm": numpy.full((9, 9, 3), 200, numpy.uint8),  # same stem as colour.png
        "tall.pgm": numpy.tile(numpy.arange(12, dtype=numpy.uint8) * 20, (401, 1)),
        "palette.gif": rng.integers(0, 4, (20, 30), numpy.uint8) * 60,  # P, widened to RGB
        "icon.png": rng.integers(0, 256, (24, 24, 4), numpy.uint8),  # RGBA
        "shadow.png": rng.integers(0, 256, (30, 20, 2), numpy.uint8),  # LA
    }
    for name, samples in arrays.items():
        Image.fromarray(samples).save(folder / name)
    sprite = Image.fromarray(rng.integers(0, 5, (16, 18), numpy.uint8), "P")
    sprite.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
    sprite.save(folder / "sprite.png", transparency=0)  # P with transparency, widened to RGBA
    flag = rng.integers(0, 3, (20, 24), numpy.uint8) * 100
    Image.fromarray(flag).save(folder / "flag.png", transparency=100)  # L and tRNS: LA
    Image.fromarray(numpy.dstack([flag] * 3)).save(folder / "tile.png",
                                                   transparency=(200, 200, 200))  # RGBA
    Image.new("CMYK", (16, 16)).save(folder / "print.tiff")  # no mode holds it exactly

    run = subprocess.run([sys.executable, str(EXAMPLE), str(folder), str(output), "--workers", "2"],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 1, run.stderr  # the CMYK file fails, the others are done
    assert "print.tiff: cannot write mode CMYK as TOVRA" in run.stderr
    done = [p for p in sorted(folder.iterdir()) if p.name != "print.tiff"]
    expected = {}
    for path in done:
        with Image.open(path) as original:
            stem = path.name if path.stem == "colour" else path.stem
            expected[stem + ".tvr"] = tovra.pillow.exact_samples(original)
    assert {p.name for p in output.iterdir()} == set(expected)
    transparent = (flag == 100, flag == 200)
    for name, pixels in zip(("flag.tvr", "tile.tvr"), transparent):
        numpy.testing.assert_array_equal(expected[name][:, :, -1] == 0, pixels)
    for name, samples in expected.items():
        numpy.testing.assert_array_equal(tovra.decode((output / name).read_bytes()), samples)
    summary = run.stdout.strip().splitlines()[-1]
    bytes_in = sum(samples.nbytes for samples in expected.values())
    bytes_out = sum(p.stat().st_size for p in output.iterdir())
    failed = 11 - len(expected)
    assert summary.startswith(f"{len(expected)} files, {bytes_in} bytes in, {bytes_out} bytes out")
    assert summary.endswith(f", {failed} failed")
