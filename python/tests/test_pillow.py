"""The Pillow plugin: Image.open and Image.save of .tvr files in modes L and RGB."""
import io

import numpy
import pytest
from PIL import Image

import tovra
import tovra.pillow  # noqa: F401  (registers the format)


def picture(mode, width=45, height=31):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [(x * 5 + y * 3 + 70 * c) % 256 for c in range(3 if mode == "RGB" else 1)]
    samples = numpy.stack(planes, axis=-1).astype(numpy.uint8)
    return Image.fromarray(samples[:, :, 0] if mode == "L" else samples, mode)


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_save_and_open_restore_the_image(tmp_path, mode):
    image = picture(mode)
    path = tmp_path / "x.tvr"
    image.save(path)
    assert path.read_bytes() == tovra.encode(numpy.asarray(image))
    with Image.open(path) as opened:
        assert (opened.format, opened.mode, opened.size) == ("TOVRA", mode, (45, 31))
        numpy.testing.assert_array_equal(numpy.asarray(opened), numpy.asarray(image))


def test_open_reads_only_the_header_until_load(tmp_path):
    path = tmp_path / "x.tvr"
    path.write_bytes(tovra.encode(numpy.asarray(picture("RGB")))[:40])  # damaged after the header
    with Image.open(path) as opened:
        assert opened.size == (45, 31)
        with pytest.raises(tovra.Error, match="truncated"):
            opened.load()


def test_file_objects_and_an_explicit_format_work_too():
    buffer = io.BytesIO()
    picture("L").save(buffer, format="TOVRA", threads=2)
    buffer.seek(0)
    with Image.open(buffer) as opened:
        numpy.testing.assert_array_equal(numpy.asarray(opened), numpy.asarray(picture("L")))


@pytest.mark.parametrize("mode", ["RGBA", "LA", "P", "1", "I;16", "CMYK", "F"])
def test_save_refuses_other_modes_by_name(tmp_path, mode):
    source = picture("L").convert("I") if mode == "I;16" else picture("RGB")
    image = source.convert(mode)
    with pytest.raises(OSError, match=f"cannot write mode {mode} as TOVRA"):
        image.save(tmp_path / "x.tvr")


def test_other_files_are_not_taken_for_tovra(tmp_path):
    path = tmp_path / "x.tvr"
    path.write_bytes(b"TOVRA 0.7.2P7\x10\x00\x10\x00")  # our signature, an unknown magic
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)
    png = tmp_path / "x.png"
    picture("RGB").save(png)
    with Image.open(png) as opened:
        assert opened.format == "PNG"
