"""tovra.numcodecs.Tovra: the codec alone, and Zarr 2 arrays stored with it."""
import json
import subprocess
import sys

import numpy
import pytest

numcodecs = pytest.importorskip("numcodecs")
zarr = pytest.importorskip("zarr")

import tovra  # noqa: E402
from tovra.numcodecs import Tovra  # noqa: E402

rng = numpy.random.default_rng(11)


def photo_like(height, width, channels=None):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [128 + 60 * numpy.sin(x * 0.03 + c) + 40 * numpy.cos(y * 0.02)
              for c in range(channels or 1)]
    image = numpy.stack(planes, axis=-1) + rng.integers(-3, 4, (height, width, channels or 1))
    image = image.clip(0, 255).astype(numpy.uint8)
    return image if channels else image[:, :, 0]


@pytest.mark.parametrize("image, chunks", [
    (photo_like(700, 1100), (512, 512)),
    (photo_like(600, 530, 3), (256, 300, 3)),
    (photo_like(300, 260, 4), (256, 256, 4)),
    (photo_like(20, 37, 2), (5, 7, 2)),
], ids=["gray with edge chunks", "colour", "rgba", "gray and alpha in tiny chunks"])
def test_a_zarr_array_with_tovra_chunks_reads_back_exactly_in_a_fresh_process(tmp_path, image,
                                                                              chunks):
    path = tmp_path / "image.zarr"
    array = zarr.open(str(path), mode="w", shape=image.shape, chunks=chunks, dtype="u1",
                      compressor=Tovra(threads=2))
    array[:] = image
    assert json.loads((path / ".zarray").read_text())["compressor"] == {"id": "tovra",
                                                                        "threads": 2}
    chunk_file = path / ".".join("0" * image.ndim)
    assert chunk_file.read_bytes().startswith(tovra.SIGNATURE)
    numpy.testing.assert_array_equal(zarr.open(str(path), mode="r")[:], image)
    # A process that never imports tovra finds the codec through the entry point.
    numpy.save(tmp_path / "expected.npy", image)
    check = ("import sys, numpy, zarr; a = zarr.open(sys.argv[1], mode='r');"
             "print(numpy.array_equal(a[:], numpy.load(sys.argv[2])), a.compressor)")
    run = subprocess.run([sys.executable, "-c", check, str(path), str(tmp_path / "expected.npy")],
                         capture_output=True, text=True, timeout=60)
    assert run.stdout.split() == ["True", "Tovra(threads=2)"], run.stderr


def test_the_codec_is_found_by_id_and_keeps_its_options():
    codec = numcodecs.get_codec({"id": "tovra", "threads": 3})
    assert isinstance(codec, Tovra) and codec.threads == 3
    assert numcodecs.get_codec(codec.get_config()) == codec
    for threads in (-1, 1.5, "2", True):
        with pytest.raises(ValueError, match="threads"):
            Tovra(threads=threads)


def test_chunk_bytes_do_not_depend_on_threads_and_decode_fills_a_given_buffer():
    chunk = photo_like(512, 512, 3)
    data = Tovra().encode(chunk)
    assert data == tovra.encode(chunk)
    assert all(Tovra(threads=t).encode(chunk) == data for t in (0, 4))
    out = numpy.empty_like(chunk)
    assert Tovra(threads=4).decode(data, out=out) is out
    numpy.testing.assert_array_equal(out, chunk)
    numpy.testing.assert_array_equal(Tovra().decode(bytearray(data)), chunk)


@pytest.mark.parametrize("chunk", [
    numpy.zeros((64, 64), numpy.uint16),
    numpy.zeros((64, 64, 3), numpy.float32),
    numpy.zeros((64, 64, 5), numpy.uint8),
    numpy.zeros((4096,), numpy.uint8),
    numpy.zeros((2, 64, 64), numpy.uint8),
    numpy.zeros((9, 65536), numpy.uint8),
], ids=lambda chunk: f"{chunk.dtype}{chunk.shape}")
def test_chunks_the_format_cannot_hold_are_refused_naming_their_shape(chunk):
    with pytest.raises(ValueError) as raised:
        Tovra().encode(chunk)
    assert f"chunk of shape {chunk.shape} and dtype {chunk.dtype}" in str(raised.value)


def test_a_zarr_array_the_codec_cannot_hold_fails_on_write_not_silently(tmp_path):
    array = zarr.open(str(tmp_path / "deep.zarr"), mode="w", shape=(64, 64), chunks=(32, 32),
                      dtype="u2", compressor=Tovra())
    with pytest.raises(ValueError, match=r"chunk of shape \(32, 32\) and dtype uint16"):
        array[:] = 1
