"""examples/dask_compress.py on a local cluster of two worker processes."""
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
from PIL import Image

import tovra

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_compress.py"
pytest.importorskip("distributed")


def test_a_folder_is_compressed_on_two_workers_and_every_file_decodes_to_its_input(tmp_path):
    rng = numpy.random.default_rng(3)
    folder, output = tmp_path / "images", tmp_path / "compressed"
    folder.mkdir()
    images = {
        "gray.png": rng.integers(0, 256, (40, 50), numpy.uint8),
        "colour.png": rng.integers(100, 140, (230, 310, 3), numpy.uint8),
        "colour.ppm": numpy.full((9, 9, 3), 200, numpy.uint8),  # same stem as colour.png
        "tall.pgm": numpy.tile(numpy.arange(12, dtype=numpy.uint8) * 20, (401, 1)),
        "palette.gif": rng.integers(0, 4, (20, 30), numpy.uint8) * 60,
    }
    for name, samples in images.items():
        Image.fromarray(samples).save(folder / name)
    Image.new("RGBA", (16, 16)).save(folder / "alpha.png")

    run = subprocess.run([sys.executable, str(EXAMPLE), str(folder), str(output), "--workers", "2"],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 1, run.stderr  # the RGBA file fails, the others are done
    assert "alpha.png: mode RGBA is neither L nor RGB" in run.stderr
    bytes_in = sum(samples.size for samples in images.values()) + 20 * 30 * 2  # GIF widens to RGB
    summary = run.stdout.strip().splitlines()[-1]
    assert summary.startswith(f"5 files, {bytes_in} bytes in, ")
    assert summary.endswith(", 1 failed")

    written = {"gray.tvr", "colour.png.tvr", "colour.ppm.tvr", "tall.tvr", "palette.tvr"}
    assert {p.name for p in output.iterdir()} == written
    bytes_out = sum(p.stat().st_size for p in output.iterdir())
    assert f"{bytes_out} bytes out" in summary
    for name in images:
        stem = name if name.startswith("colour") else name.rsplit(".", 1)[0]
        with Image.open(folder / name) as original:
            expected = numpy.asarray(original.convert("RGB" if name.endswith(".gif") else None))
        numpy.testing.assert_array_equal(tovra.decode((output / (stem + ".tvr")).read_bytes()),
                                         expected)
