"""The Pillow plugin: Image.open and Image.save of .tvr files, every mode it takes."""
import io
import os
import subprocess

import numpy
import pytest
from PIL import Image

import tovra
import tovra.pillow  # noqa: F401  (registers the format)
from sprite_sheet import sprite_sheet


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
def test_save_and_open_restore_the_image_in_its_mode_in_either_layout(tmp_path, mode):
    image = picture(mode)
    path = tmp_path / "x.tvr"
    for options, layout in (({}, 2), ({"layout": 2}, 2), ({"layout": 1}, 1)):
        image.save(path, **options)
        assert path.read_bytes() == tovra.encode(numpy.asarray(image), layout=layout), options
        with Image.open(path) as opened:
            assert (opened.format, opened.mode, opened.size) == ("TOVRA", mode, (45, 31))
            numpy.testing.assert_array_equal(numpy.asarray(opened), numpy.asarray(image))
    with pytest.raises(OSError, match="layout must be 1 or 2"):
        image.save(path, layout=3)


def test_a_sprite_sheet_saved_in_layout_2_opens_with_every_pixel(tmp_path):
    sheet = Image.fromarray(sprite_sheet(), "RGBA")
    sheet.save(tmp_path / "sheet.tvr")
    assert (tmp_path / "sheet.tvr").read_bytes().startswith(tovra.SIGNATURE + b"TV")
    assert opened_samples(tmp_path / "sheet.tvr")[:2] == ("TOVRA", "RGBA")
    numpy.testing.assert_array_equal(opened_samples(tmp_path / "sheet.tvr")[2], sprite_sheet())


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


@pytest.mark.parametrize("mode", ["I", "F", "CMYK", "YCbCr", "RGBX", "RGBa", "La"])
def test_save_refuses_modes_it_cannot_hold_exactly_by_name(tmp_path, mode):
    sources = {"RGBa": picture("RGBA"), "La": picture("LA")}
    image = sources.get(mode, picture("RGB")).convert(mode)
    with pytest.raises(OSError, match=f"cannot write mode {mode} as TOVRA: it holds 8-bit L, LA, "
                       "RGB and RGBA, 16-bit gray I;16, and 1, P and PA converted to them"):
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


# ---- PNG files of every colour type, with and without a transparent colour ----

GRAY = (numpy.arange(31 * 45).reshape(31, 45) * 7 % 256).astype(numpy.uint8)
RGB = numpy.dstack([GRAY, 255 - GRAY, GRAY // 3])
INDEX = (numpy.arange(31 * 45).reshape(31, 45) % 7).astype(numpy.uint8)
PALETTE = numpy.array([(i * 30, 255 - i * 30, i * 11) for i in range(7)], numpy.uint8)


def with_alpha(colour, transparent):
    """colour with alpha 0 where `transparent` holds, 255 elsewhere."""
    alpha = numpy.where(transparent, 0, 255).astype(numpy.uint8)
    return numpy.dstack([colour, alpha])


def pillow_png(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", **options)
    return buffer.getvalue()


def pypng_png(rows, **options):
    png = pytest.importorskip("png")  # Debian's python3-png: PNGs Pillow cannot write
    buffer = io.BytesIO()
    png.Writer(width=45, height=31, **options).write(buffer, rows)
    return buffer.getvalue()


def indices(bits):
    return (INDEX % (1 << bits)).astype(numpy.uint8)


def palette_png(bits, transparency=None):
    image = Image.fromarray(indices(bits), "P")
    image.putpalette(PALETTE.ravel().tolist())
    options = {"bits": bits} | ({"transparency": transparency} if transparency is not None else {})
    return pillow_png(image, **options)


def palette_samples(bits, alphas=None):
    rgb = PALETTE[indices(bits)]
    return rgb if alphas is None else numpy.dstack([rgb, numpy.array(alphas)[indices(bits)]])


ONE_BIT = GRAY > 127
TWO_BIT = (GRAY >> 6).astype(numpy.uint8)
FOUR_BIT = (GRAY >> 4).astype(numpy.uint8)
KEY = tuple(int(v) for v in RGB[3, 4])
PNG_CASES = {
    "gray 1-bit": (pillow_png(Image.fromarray(ONE_BIT)), ONE_BIT * numpy.uint8(255)),
    "gray 1-bit, tRNS": (pillow_png(Image.fromarray(ONE_BIT), transparency=1),
                         with_alpha(ONE_BIT * numpy.uint8(255), ONE_BIT)),
    "gray 2-bit, tRNS": (pypng_png(TWO_BIT.tolist(), greyscale=True, bitdepth=2, transparent=2),
                         with_alpha(TWO_BIT * numpy.uint8(85), TWO_BIT == 2)),
    "gray 4-bit, tRNS": (pypng_png(FOUR_BIT.tolist(), greyscale=True, bitdepth=4, transparent=3),
                         with_alpha(FOUR_BIT * numpy.uint8(17), FOUR_BIT == 3)),
    "gray 8-bit": (pillow_png(Image.fromarray(GRAY)), GRAY),
    "gray 8-bit, tRNS": (pillow_png(Image.fromarray(GRAY), transparency=int(GRAY[2, 9])),
                         with_alpha(GRAY, GRAY == GRAY[2, 9])),
    "RGB 8-bit": (pillow_png(Image.fromarray(RGB)), RGB),
    "RGB 8-bit, tRNS": (pillow_png(Image.fromarray(RGB), transparency=KEY),
                        with_alpha(RGB, (RGB == KEY).all(axis=2))),
    "palette 2-bit": (palette_png(2), palette_samples(2)),
    "palette 2-bit, tRNS of one": (palette_png(2, transparency=1),
                                   palette_samples(2, [255, 0, 255, 255])),
    "palette 4-bit, tRNS of each": (palette_png(4, transparency=bytes([9, 0, 77, 200, 255, 1])),
                                    palette_samples(4, [9, 0, 77, 200, 255, 1, 255])),
    "palette 8-bit, tRNS of one": (palette_png(8, transparency=6),
                                   palette_samples(8, [255] * 6 + [0])),
    "gray and alpha 8-bit": (pillow_png(Image.fromarray(RGB[:, :, :2], "LA")), RGB[:, :, :2]),
    "RGBA 8-bit": (pillow_png(Image.fromarray(with_alpha(RGB, GRAY < 9))), with_alpha(RGB, GRAY < 9)),
}
GRAY_16 = (GRAY.astype(numpy.uint16) * 257 + 3).astype(numpy.uint16)
DEEP_PNG_CASES = {
    "gray 16-bit, tRNS": pypng_png((GRAY * 257).tolist(), greyscale=True, bitdepth=16,
                                   transparent=257),
    "RGB 16-bit": pypng_png((RGB.astype(numpy.uint16) * 257).reshape(31, -1).tolist(),
                            greyscale=False, bitdepth=16),
    "RGB 16-bit, tRNS": pypng_png((RGB.astype(numpy.uint16) * 257).reshape(31, -1).tolist(),
                                  greyscale=False, bitdepth=16, transparent=(0, 0, 0)),
    "gray and alpha 16-bit": pypng_png((RGB[:, :, :2].astype(numpy.uint16) * 257)
                                       .reshape(31, -1).tolist(), greyscale=True, alpha=True,
                                       bitdepth=16),
    "RGBA 16-bit": pypng_png((with_alpha(RGB, GRAY < 9).astype(numpy.uint16) * 257)
                             .reshape(31, -1).tolist(), greyscale=False, alpha=True, bitdepth=16),
}


@pytest.mark.parametrize("png, expected", PNG_CASES.values(), ids=PNG_CASES.keys())
def test_every_png_colour_type_is_saved_with_every_pixel_and_its_transparency(tmp_path, png,
                                                                              expected):
    with Image.open(io.BytesIO(png)) as image:
        image.save(tmp_path / "x.tvr")
        numpy.testing.assert_array_equal(tovra.pillow.exact_samples(image), expected)
    numpy.testing.assert_array_equal(opened_samples(tmp_path / "x.tvr")[2], expected)


@pytest.mark.skipif(not os.environ.get("TOVRA_COMMAND"), reason="TOVRA_COMMAND names no tovra")
def test_the_plugin_writes_the_bytes_tovra_encode_writes_for_every_png(tmp_path):
    for name, (png, _) in PNG_CASES.items():
        (tmp_path / "in.png").write_bytes(png)
        for layout in ([], ["--layout", "1"]):
            subprocess.run([os.environ["TOVRA_COMMAND"], "encode", "-f", *layout, "-o",
                            tmp_path / "cli.tvr", tmp_path / "in.png"], check=True, timeout=60)
            with Image.open(tmp_path / "in.png") as image:
                image.save(tmp_path / "plugin.tvr", layout=int(layout[1]) if layout else 2)
            assert ((tmp_path / "plugin.tvr").read_bytes() ==
                    (tmp_path / "cli.tvr").read_bytes()), (name, layout)


# 16-bit gray, as I;16 or as the I of a 16-bit gray PNG, is written as deep
# samples and opens as I;16 with every sample; deep colour does not open.
def test_16_bit_gray_is_saved_exactly_and_opens_as_i16(tmp_path):
    for source in (Image.fromarray(GRAY_16), Image.open(io.BytesIO(pillow_png(
            Image.fromarray(GRAY_16))))):
        source.save(tmp_path / "x.tvr")
        assert tovra.read_info((tmp_path / "x.tvr").read_bytes()).bits_per_sample == 16
        with Image.open(tmp_path / "x.tvr") as opened:
            assert opened.mode == "I;16" and opened.size == (45, 31)
            numpy.testing.assert_array_equal(numpy.asarray(opened), GRAY_16)
    (tmp_path / "c.tvr").write_bytes(tovra.encode(RGB.astype(numpy.uint16) * 257))
    with pytest.raises(OSError, match="16-bit RGB samples: Pillow has no such mode"):
        Image.open(tmp_path / "c.tvr")


@pytest.mark.parametrize("png", DEEP_PNG_CASES.values(), ids=DEEP_PNG_CASES.keys())
def test_a_png_of_16_bit_samples_is_refused_not_saved_reduced(tmp_path, png):
    with Image.open(io.BytesIO(png)) as image:
        with pytest.raises(OSError, match="cannot write a PNG of 16-bit samples as TOVRA from "
                           "what Pillow read: `tovra encode` on the PNG keeps all 16 bits"):
            image.save(tmp_path / "x.tvr")
        with pytest.raises(OSError, match="16-bit"):
            tovra.pillow.exact_samples(image.convert("RGBA"))
    assert not (tmp_path / "x.tvr").exists() or (tmp_path / "x.tvr").stat().st_size == 0


EXIF_TURNED = b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0"
PROFILE = bytes(range(256)) * 2
PACKET = b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"


def test_a_pngs_profile_exif_and_xmp_are_kept_through_a_tvr_and_back(tmp_path):
    from PIL import PngImagePlugin
    text = PngImagePlugin.PngInfo()
    text.add_itxt("XML:com.adobe.xmp", PACKET.decode())
    picture("RGB").save(tmp_path / "in.png", icc_profile=PROFILE, exif=b"Exif\0\0" + EXIF_TURNED,
                        pnginfo=text)
    with Image.open(tmp_path / "in.png") as png:
        png.save(tmp_path / "a.tvr")
    assert tovra.read_metadata((tmp_path / "a.tvr").read_bytes()) == (PROFILE, EXIF_TURNED,
                                                                     PACKET)
    with Image.open(tmp_path / "a.tvr") as opened:
        assert opened.info["icc_profile"] == PROFILE
        assert opened.getexif()[0x0112] == 6  # the orientation
        assert opened.info["xmp"] == PACKET
        opened.load()
        opened.save(tmp_path / "b.tvr")  # from image.info, as it opened
    assert (tmp_path / "b.tvr").read_bytes() == (tmp_path / "a.tvr").read_bytes()


def test_save_parameters_give_the_blocks_and_layout_1_drops_them(tmp_path):
    image = picture("LA")
    exif = Image.Exif()
    exif[0x0112] = 3
    image.save(tmp_path / "a.tvr", icc_profile=PROFILE, exif=exif, xmp=PACKET)
    metadata = tovra.read_metadata((tmp_path / "a.tvr").read_bytes())
    assert metadata.icc_profile == PROFILE and metadata.xmp == PACKET
    assert metadata.exif[:2] in (b"II", b"MM")
    image.info["icc_profile"] = PROFILE
    image.save(tmp_path / "b.tvr", layout=1)
    assert tovra.read_metadata((tmp_path / "b.tvr").read_bytes()) == (None, None, None)
    assert (tmp_path / "b.tvr").read_bytes() == tovra.encode(numpy.asarray(image), layout=1)
