"""The Pillow plugin: Image.open and Image.save of .tvr files, every mode it takes."""
import io

import numpy
import pytest
from PIL import Image

import tovra
import tovra.pillow  # noqa: F401  (registers the format)


def picture(mode, width=45, height=31):
    """An image of `mode` whose every channel varies, alpha included."""
    y, x = numpy.mgrid[0:height, 0:width]
    bands = len(Image.new(mode, (1, 1)).getbands())
    planes = [(x * 5 + y * 3 + 70 * c) % 256 for c in range(bands)]
    samples = numpy.stack(planes, axis=-1).astype(numpy.uint8)
    return Image.fromarray(samples[:, :, 0] if bands == 1 else samples, mode)


def palette_picture(transparent):
    image = Image.fromarray((numpy.arange(31 * 45).reshape(31, 45) % 7).astype(numpy.uint8), "P")
    image.putpalette([v for i in range(7) for v in (i * 30, 255 - i * 30, i * 11)])
    if transparent:
        image.info["transparency"] = 3
    return image


def opened_samples(path):
    with Image.open(path) as opened:
        return opened.format, opened.mode, numpy.asarray(opened)


@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA"])
def test_save_and_open_restore_the_image_in_its_mode(tmp_path, mode):
    image = picture(mode)
    path = tmp_path / "x.tvr"
    image.save(path)
    assert path.read_bytes() == tovra.encode(numpy.asarray(image))
    with Image.open(path) as opened:
        assert (opened.format, opened.mode, opened.size) == ("TOVRA", mode, (45, 31))
        numpy.testing.assert_array_equal(numpy.asarray(opened), numpy.asarray(image))


@pytest.mark.parametrize("image, mode", [
    (picture("RGB").convert("1"), "L"),
    (palette_picture(transparent=False), "RGB"),
    (palette_picture(transparent=True), "RGBA"),
    (picture("LA").convert("PA"), "RGBA"),
], ids=["1", "P", "P with transparency", "PA"])
def test_modes_held_by_another_are_saved_converted_with_every_pixel(tmp_path, image, mode):
    image.save(tmp_path / "x.tvr")
    _, opened_mode, samples = opened_samples(tmp_path / "x.tvr")
    assert opened_mode == mode
    numpy.testing.assert_array_equal(samples, numpy.asarray(image.convert(mode)))


@pytest.mark.parametrize("mode", ["I;16", "I", "F", "CMYK", "YCbCr", "RGBX", "RGBa", "La"])
def test_save_refuses_modes_it_cannot_hold_exactly_by_name(tmp_path, mode):
    sources = {"I;16": picture("L").convert("I"), "RGBa": picture("RGBA"), "La": picture("LA")}
    image = sources.get(mode, picture("RGB")).convert(mode)
    with pytest.raises(OSError, match=f"cannot write mode {mode} as TOVRA"):
        image.save(tmp_path / "x.tvr")


def test_a_damaged_file_opens_from_its_header_and_raises_oserror_on_load(tmp_path):
    data = tovra.encode(numpy.asarray(picture("RGB")))
    for damaged in (data[:40], data[:17], data[:-1] + bytes([data[-1] ^ 0xFF])):
        (tmp_path / "x.tvr").write_bytes(damaged)
        with Image.open(tmp_path / "x.tvr") as opened:
            assert opened.size == (45, 31)
            with pytest.raises(OSError) as raised:
                opened.load()
        assert isinstance(raised.value.__cause__, tovra.Error)
        assert str(raised.value) == str(raised.value.__cause__)


@pytest.mark.parametrize("name", ["TOVRA", "TVR", "tvr"])
def test_file_objects_and_both_format_names_work(name):
    buffer = io.BytesIO()
    picture("L").save(buffer, format=name, threads=2)
    buffer.seek(0)
    with Image.open(buffer, formats=[name.upper()]) as opened:
        assert opened.format == "TOVRA"
        numpy.testing.assert_array_equal(numpy.asarray(opened), numpy.asarray(picture("L")))
    assert Image.registered_extensions()[".tvr"] == "TOVRA"


def test_an_image_the_format_cannot_size_is_refused_with_oserror(tmp_path):
    with pytest.raises(OSError, match="65536"):
        Image.new("L", (65536, 9)).save(tmp_path / "x.tvr")


def test_other_files_are_not_taken_for_tovra(tmp_path):
    path = tmp_path / "x.tvr"
    path.write_bytes(b"TOVRA 0.7.2P7\x10\x00\x10\x00")  # our signature, an unknown magic
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)
    png = tmp_path / "x.png"
    picture("RGB").save(png)
    with Image.open(png) as opened:
        assert opened.format == "PNG"
