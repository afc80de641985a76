"""tovra.numcodecs.Tovra: the codec by numcodecs' own checks, every chunk layout,
its limits, and Zarr 2 arrays of either order stored with it, also through Dask."""
import json
import subprocess
import sys
import tracemalloc

import numpy
import pytest

numcodecs = pytest.importorskip("numcodecs")
zarr = pytest.importorskip("zarr")
da = pytest.importorskip("dask.array")

from numcodecs.compat import ndarray_copy  # noqa: E402
from numcodecs.tests import common  # noqa: E402

import tovra  # noqa: E402
from tovra.numcodecs import Tovra  # noqa: E402
from sprite_sheet import sprite_sheet  # noqa: E402

rng = numpy.random.default_rng(11)
Info = tovra.Info


def photo_like(height, width, channels=None):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [128 + 60 * numpy.sin(x * 0.03 + c) + 40 * numpy.cos(y * 0.02)
              for c in range(channels or 1)]
    image = numpy.stack(planes, axis=-1) + rng.integers(-3, 4, (height, width, channels or 1))
    image = image.clip(0, 255).astype(numpy.uint8)
    return image if channels else image[:, :, 0]


F = numpy.asfortranarray
# Every layout a chunk can come in, with the image its file holds (the table
# in tovra/numcodecs.py): C order as it is, F order as its memory holds it.
LAYOUTS = {
    "C gray": (photo_like(301, 199), Info(199, 301, 1)),
    "C gray and alpha": (photo_like(37, 50, 2), Info(50, 37, 2)),
    "C rgb": (photo_like(210, 205, 3), Info(205, 210, 3)),
    "C rgba": (photo_like(64, 70, 4), Info(70, 64, 4)),
    "F gray": (F(photo_like(301, 199)), Info(301, 199, 1)),
    "F gray of one channel": (F(photo_like(40, 30, 1)), Info(40, 30, 1)),
    "F gray and alpha": (F(photo_like(37, 50, 2)), Info(37, 100, 1)),
    "F rgb": (F(photo_like(210, 205, 3)), Info(210, 615, 1)),
    "F rgba": (F(photo_like(64, 70, 4)), Info(64, 280, 1)),
    "F one row": (F(photo_like(1, 90, 3)), Info(1, 270, 1)),
    "every other row and third column": (photo_like(120, 150, 3)[::2, 1::3], Info(50, 60, 3)),
    "rows upside down": (photo_like(50, 60)[::-1], Info(60, 50, 1)),
    "three channels of four": (photo_like(40, 45, 4)[:, :, :3], Info(45, 40, 3)),
    "axes swapped": (photo_like(45, 40, 3).transpose(1, 0, 2), Info(45, 40, 3)),
    "F two channels of four": (F(photo_like(80, 90, 4))[:, :, 1:3], Info(80, 180, 1)),
    "rows of an F array": (F(photo_like(80, 90, 3))[10:70], Info(90, 60, 3)),
}


@pytest.mark.parametrize("chunk, coded", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_every_chunk_layout_comes_back_exact_and_is_coded_as_documented(chunk, coded):
    common.check_encode_decode_array(chunk, Tovra())
    data = Tovra(threads=3).encode(chunk)
    assert tovra.read_info(data) == coded
    # The file holds the bytes numcodecs takes for the chunk's, as an image of that size.
    held = numpy.frombuffer(chunk.tobytes(order="A"), numpy.uint8)
    assert data == tovra.encode(held.reshape(coded.height, coded.width, coded.channels))


@pytest.mark.parametrize("name", ["C rgb", "F rgb", "F gray", "every other row and third column"])
def test_decoding_into_any_out_puts_the_bytes_where_numcodecs_copy_would(name):
    chunk = LAYOUTS[name][0]
    data = Tovra().encode(chunk)
    outs = [numpy.empty(chunk.shape, numpy.uint8, order) for order in "CF"]
    wider = (chunk.shape[0], chunk.shape[1] + 5) + chunk.shape[2:]
    outs += [numpy.empty(wider, numpy.uint8)[:, 2:-3], bytearray(chunk.nbytes)]
    for out in outs:
        expected = ndarray_copy(Tovra().decode(data), numpy.zeros_like(numpy.asarray(out)))
        assert Tovra(threads=2).decode(data, out=out) is out
        numpy.testing.assert_array_equal(numpy.asarray(out), expected)


def peak_memory(call):
    """The most memory Python and numpy held at once during call(), above the start."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_contiguous_chunks_of_either_order_are_coded_and_decoded_without_a_copy():
    chunk = photo_like(600, 500, 3)
    data = Tovra().encode(chunk)
    coding = peak_memory(lambda: Tovra().encode(chunk))  # the file's worst-case buffer
    for layout in (F(chunk), chunk[:, ::-1]):
        copies = (peak_memory(lambda: Tovra().encode(layout)) - coding) / chunk.nbytes
        assert round(copies, 1) == (0 if layout.flags.f_contiguous else 1)
    for out in (numpy.empty_like(chunk), numpy.empty_like(F(chunk))):
        assert peak_memory(lambda: Tovra().decode(data, out=out)) < chunk.nbytes / 10


@pytest.mark.parametrize("codec, statement", [
    (Tovra(), "Tovra(threads=1)"),
    (Tovra(threads=3, max_pixels=1000), "Tovra(threads=3, max_pixels=1000)"),
    (Tovra(threads=0, max_pixels=None), "Tovra(threads=0, max_pixels=None)"),
    (Tovra(dtype=">i2"), "Tovra(threads=1, dtype='>i2')"),
    (Tovra(layout=1), "Tovra(threads=1, layout=1)"),
], ids=["default", "limited", "unlimited", "signed big-endian", "layout 1"])
def test_numcodecs_checks_of_config_repr_and_object_arrays_pass(monkeypatch, codec, statement):
    common.check_config(codec)
    monkeypatch.setattr(common, "Tovra", Tovra, raising=False)  # where its eval looks
    common.check_repr(statement)
    common.check_err_encode_object_buffer(codec)


def test_numcodecs_checks_of_flat_buffers_do_not_apply_and_say_an_array_chunk_is_needed():
    # check_encode_decode passes its array, then hands the same samples over
    # as bytes, which carry no image shape.
    with pytest.raises(TypeError, match=r"needs an array chunk of shape \(H, W\) or \(H, W, C\)"):
        common.check_encode_decode(photo_like(30, 40, 3), Tovra())
    for flat in (bytearray(1200), memoryview(bytes(1200))):
        with pytest.raises(TypeError, match="needs an array chunk"):
            Tovra().encode(flat)
    # check_err_decode_object_buffer encodes numpy.arange(10) first; its point,
    # no decode into objects, holds for an image chunk.
    with pytest.raises(ValueError, match=r"chunk of shape \(10,\) and dtype int64"):
        common.check_err_decode_object_buffer(Tovra())
    data = Tovra().encode(photo_like(10, 10))
    with pytest.raises(TypeError, match="objects"):
        Tovra().decode(data, out=numpy.empty((10, 10), dtype=object))


def test_out_and_max_pixels_bound_the_decode_before_anything_is_decoded():
    chunk = photo_like(30, 40, 3)
    data = Tovra().encode(chunk)
    short = numpy.full(chunk.nbytes - 1, 7, numpy.uint8)
    with pytest.raises(tovra.Error, match="too small") as raised:
        Tovra().decode(data, out=short)
    assert raised.value.status == 30 and (short == 7).all()
    with pytest.raises(ValueError, match="holds 3600 bytes, out= has room for 3601"):
        Tovra().decode(data, out=numpy.empty(chunk.nbytes + 1, numpy.uint8))
    claim = b"TOVRA 0.7.2P6\xff\xff\xff\xff\x00\x10\x00\x00"  # 65535 x 65535 colour in 21 bytes
    for codec, file, out, status in [
            (Tovra(), claim, None, 32), (Tovra(max_pixels=None), claim, None, 21),
            (Tovra(max_pixels=None), claim, numpy.empty_like(chunk), 30),
            (Tovra(max_pixels=1199), data, numpy.empty_like(chunk), 32),
            (Tovra(max_pixels=1199), data, None, 32)]:
        with pytest.raises(tovra.Error) as raised:
            codec.decode(file, out=out)
        assert raised.value.status == status
    numpy.testing.assert_array_equal(Tovra(max_pixels=1200).decode(data), chunk)


def test_a_chunk_past_max_pixels_is_refused_on_writing_as_it_could_not_be_read():
    # An F-ordered colour chunk's image is its planes one below another.
    for chunk, pixels in [(photo_like(30, 40, 3), 1200), (F(photo_like(30, 40, 3)), 3600)]:
        assert Tovra(max_pixels=pixels).encode(chunk)
        with pytest.raises(tovra.Error, match=f"image of {pixels} pixels is past max_pixels"):
            Tovra(max_pixels=pixels - 1).encode(chunk)
    for bad in (0, -1, 1.5, "2", True):
        with pytest.raises(ValueError, match="max_pixels"):
            Tovra(max_pixels=bad)


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("image, chunks", [
    (photo_like(100, 120), (50, 60)),
    (photo_like(130, 170), (64, 64)),
    (photo_like(45, 61, 2), (20, 25, 2)),
    (photo_like(90, 70, 3), (40, 32, 3)),
    (photo_like(66, 50, 4), (32, 32, 4)),
    (sprite_sheet(), (230, 600, 4)),
], ids=["gray", "gray with edge chunks", "gray and alpha", "rgb", "rgba", "sprite sheet"])
def test_zarr_arrays_of_either_order_read_back_exactly_whole_and_in_part(tmp_path, order, image,
                                                                         chunks):
    path = str(tmp_path / "image.zarr")
    written = zarr.open(path, mode="w", shape=image.shape, chunks=chunks, dtype="u1",
                        compressor=Tovra(), order=order)
    written[:] = image
    written[5:15, 7:9] = 255 - image[5:15, 7:9]  # a partial write decodes and codes one again
    expected = image.copy()
    expected[5:15, 7:9] = 255 - image[5:15, 7:9]
    stored = zarr.open(path, mode="r")
    numpy.testing.assert_array_equal(stored[:], expected)
    numpy.testing.assert_array_equal(stored[3:-4, 11:-2], expected[3:-4, 11:-2])
    numpy.testing.assert_array_equal(stored.get_orthogonal_selection(([0, 44], slice(None))),
                                     expected[[0, 44]])
    assert stored[44, 3].tolist() == expected[44, 3].tolist()


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("channels", [None, 2, 3, 4], ids=["gray", "gray and alpha", "rgb",
                                                          "rgba"])
def test_dask_arrays_go_to_zarr_and_back_exactly(tmp_path, order, channels):
    image = photo_like(150, 130, channels)
    blocks = (64, 48) + ((channels,) if channels else ())
    source = da.from_array(numpy.asfortranarray(image) if order == "F" else image, chunks=blocks)
    path = str(tmp_path / "image.zarr")
    source.to_zarr(path, compressor=Tovra(), order=order)
    assert zarr.open(path, mode="r").order == order
    numpy.testing.assert_array_equal(da.from_zarr(path).compute(), image)
    numpy.testing.assert_array_equal(da.from_zarr(path)[10:140:3, 5:100].compute(),
                                     image[10:140:3, 5:100])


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
                                                                        "threads": 2, "layout": 2}
    chunk_file = path / ".".join("0" * image.ndim)
    assert chunk_file.read_bytes().startswith(tovra.SIGNATURE + b"TV")
    numpy.testing.assert_array_equal(zarr.open(str(path), mode="r")[:], image)
    # A process that never imports tovra finds the codec through the entry point.
    numpy.save(tmp_path / "expected.npy", image)
    check = ("import sys, numpy, zarr; a = zarr.open(sys.argv[1], mode='r');"
             "print(numpy.array_equal(a[:], numpy.load(sys.argv[2])), a.compressor)")
    run = subprocess.run([sys.executable, "-c", check, str(path), str(tmp_path / "expected.npy")],
                         capture_output=True, text=True, timeout=60)
    assert run.stdout.split() == ["True", "Tovra(threads=2)"], run.stderr


def test_the_codec_is_found_by_id_and_keeps_its_options():
    for config in ({"id": "tovra", "threads": 3, "layout": 2},
                   {"id": "tovra", "threads": 1, "layout": 1, "max_pixels": 9}):
        codec = numcodecs.get_codec(dict(config))
        assert isinstance(codec, Tovra) and codec.get_config() == config
    assert numcodecs.get_codec({"id": "tovra"}).max_pixels == tovra.DEFAULT_MAX_PIXELS
    with pytest.raises(ValueError, match="layout must be 1 or 2"):
        Tovra(layout=3)


# A config records the layout its chunks are written in, so that it writes
# them again byte for byte; one saved before the codec wrote layout 2 has no
# "layout" and keeps writing layout 1, the layout of the chunks it has.
def test_a_config_writes_its_layout_and_one_without_layout_writes_layout_1():
    chunk = photo_like(40, 30, 4)
    assert Tovra().get_config()["layout"] == 2
    assert Tovra().encode(chunk) == tovra.encode(chunk)
    for config, layout in (({"id": "tovra", "threads": 1}, 1),
                           ({"id": "tovra", "threads": 2, "layout": 1}, 1),
                           ({"id": "tovra", "threads": 1, "layout": 2}, 2)):
        codec = numcodecs.get_codec(dict(config))
        assert codec.layout == layout and codec.get_config()["layout"] == layout, config
        data = codec.encode(chunk)
        assert data == tovra.encode(chunk, layout=layout), config
        numpy.testing.assert_array_equal(Tovra().decode(data), chunk)


def test_an_array_whose_config_has_no_layout_gets_layout_1_chunks_and_reads_both(tmp_path):
    image = photo_like(64, 40, 3)
    path = tmp_path / "old.zarr"
    array = zarr.open(str(path), mode="w", shape=image.shape, chunks=(32, 40, 3), dtype="u1",
                      compressor=Tovra())
    array[:32] = image[:32]
    metadata = json.loads((path / ".zarray").read_text())
    del metadata["compressor"]["layout"]  # as the codec wrote it before layout 2
    (path / ".zarray").write_text(json.dumps(metadata))
    older = zarr.open(str(path), mode="r+")
    older[32:] = image[32:]
    assert (path / "0.0.0").read_bytes().startswith(tovra.SIGNATURE + b"TV")
    assert (path / "1.0.0").read_bytes() == tovra.encode(image[32:], layout=1)
    numpy.testing.assert_array_equal(zarr.open(str(path), mode="r")[:], image)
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
    numpy.zeros((64, 64), numpy.int16),
    numpy.zeros((64, 64, 3), numpy.float32),
    numpy.zeros((4096,), numpy.uint8),
    numpy.zeros((2, 64, 64), numpy.int16),
    numpy.zeros((9, 65536), numpy.uint8),
    numpy.zeros((65536, 9), numpy.uint8, order="F"),
    numpy.zeros((0, 9), numpy.uint8),
], ids=lambda chunk: f"{chunk.dtype}{chunk.shape}{'F' if chunk.flags.f_contiguous else ''}")
def test_chunks_the_format_cannot_hold_are_refused_naming_their_shape(chunk):
    with pytest.raises(ValueError) as raised:
        Tovra().encode(chunk)
    assert f"chunk of shape {chunk.shape} and dtype {chunk.dtype}" in str(raised.value)


def test_an_f_ordered_colour_chunk_too_tall_to_stack_is_coded_with_rows_side_by_side():
    # 4 planes of 20000 rows stack to 80000: two rows of a plane make one row.
    chunk = numpy.zeros((3, 20000, 4), numpy.uint8, order="F")
    chunk[1, ::7, 2] = 9
    data = Tovra().encode(chunk)
    assert tovra.read_info(data) == Info(6, 40000, 1)
    common.check_encode_decode_array(chunk, Tovra())


def test_a_zarr_array_the_codec_cannot_hold_fails_on_write_not_silently(tmp_path):
    array = zarr.open(str(tmp_path / "deep.zarr"), mode="w", shape=(64, 64), chunks=(32, 32),
                      dtype="i2", compressor=Tovra())
    with pytest.raises(ValueError, match=r"chunk of shape \(32, 32\) and dtype int16: .*"
                                         r"give it Tovra\(dtype='<i2'\)"):
        array[:] = 1


# OME-Zarr's 5-dimensional chunks, (T, C, Z, Y, X) of uint16, coded as stacks
# of planes in either memory order, come back in their shape, and Dask sums them.
def test_ome_zarr_shaped_uint16_arrays_round_trip_and_sum_with_dask(tmp_path):
    import dask.array
    rng = numpy.random.default_rng(5)
    y, x = numpy.mgrid[0:256, 0:256]
    planes = [(2000 + 1500 * numpy.sin(x / 20 + z) * numpy.cos(y / 30) +
               rng.integers(0, 30, (256, 256))) for z in range(64)]
    values = numpy.array(planes, numpy.uint16).reshape(1, 2, 32, 256, 256)
    for order in "CF":
        array = zarr.open(str(tmp_path / f"ome_{order}.zarr"), mode="w", shape=values.shape,
                          chunks=(1, 1, 32, 256, 256), dtype="u2", order=order,
                          compressor=Tovra())
        array[:] = values
        numpy.testing.assert_array_equal(array[:], values)
        total = dask.array.from_zarr(array).sum(dtype=numpy.uint64).compute()
        assert total == values.sum(dtype=numpy.uint64)
    for chunk in (values[0], values[0, 0, :3, :5, :4], values[0, 0, :7, :9, :40, None]):
        back = Tovra().decode(Tovra().encode(chunk))
        numpy.testing.assert_array_equal(back.reshape(chunk.shape), chunk)


# uint16 chunks are coded as deep samples (maxval 65535) and come back exactly,
# in either memory order, through Zarr too.
def test_uint16_chunks_round_trip_through_zarr(tmp_path):
    rng = numpy.random.default_rng(3)
    values = (numpy.add.outer(numpy.arange(96) * 300, numpy.arange(80) * 7) +
              rng.integers(0, 50, (96, 80))).astype(numpy.uint16)
    for order in "CF":
        array = zarr.open(str(tmp_path / f"deep_{order}.zarr"), mode="w", shape=values.shape,
                          chunks=(40, 32), dtype="u2", order=order, compressor=Tovra())
        array[:] = values
        numpy.testing.assert_array_equal(array[:], values)
    chunk = numpy.ascontiguousarray(values[:40, :32, None].repeat(3, axis=2))
    numpy.testing.assert_array_equal(Tovra().decode(Tovra().encode(chunk)), chunk)


def ct_like(shape):
    """int16 samples of CT slices (air -1024 to bone 3071) with a corner of the
    full int16 range, so that both ends and the sign change are coded."""
    rng = numpy.random.default_rng(7)
    y, x = numpy.mgrid[0:shape[-2], 0:shape[-1]]
    body = 40 + 1000 * numpy.cos(x / 40) * numpy.sin(y / 50) + rng.integers(-20, 21, shape)
    values = numpy.where((x - 128) ** 2 + (y - 128) ** 2 < 100 ** 2, body, -1024).clip(-1024, 3071)
    values = values.astype(numpy.int16)
    corner = values[..., :8, :8]
    corner[...] = rng.integers(-32768, 32768, corner.shape)
    corner[..., 0, :2] = [-32768, 32767]
    return values


SIGNED_LAYOUTS = {
    "C gray": ct_like((64, 70)),
    "F gray": F(ct_like((64, 70))),
    "C rgb": ct_like((3, 40, 30)).transpose(1, 2, 0).copy(),
    "F gray and alpha": F(ct_like((2, 40, 30)).transpose(1, 2, 0)),
    "every other row": ct_like((64, 70))[::2],
    "big-endian C": ct_like((64, 70)).astype(">i2"),
    "big-endian F stack": F(ct_like((3, 20, 30)).astype(">i2")),
}


@pytest.mark.parametrize("chunk", SIGNED_LAYOUTS.values(), ids=SIGNED_LAYOUTS.keys())
def test_int16_chunks_come_back_exact_in_their_dtype_and_are_coded_with_the_top_bit_flipped(chunk):
    codec = Tovra(dtype=chunk.dtype.str)
    common.check_encode_decode_array(chunk, codec)
    # The file is the one of the same layout of uint16 samples offset by 32768.
    offset = (chunk.astype(numpy.int32) + 32768).astype(numpy.uint16)
    offset = F(offset) if chunk.flags.f_contiguous else offset
    assert codec.encode(chunk) == Tovra().encode(offset)


@pytest.mark.parametrize("codec, chunk, message", [
    (Tovra(dtype="<i2"), numpy.zeros((8, 8), numpy.uint16), r"codec's dtype is <i2 \(int16\), "
     r"the chunk's <u2 \(uint16\)"),
    (Tovra(dtype="<u2"), numpy.zeros((8, 8), numpy.int16), "codec's dtype is <u2"),
    (Tovra(dtype="<i2"), numpy.zeros((8, 8), ">i2"), "the chunk's >i2"),
    (Tovra(dtype=">i2"), numpy.zeros((8, 8), numpy.uint8), "the chunk's |u1"),
    (Tovra(), numpy.zeros((8, 8), ">u2"), r"give it Tovra\(dtype='>u2'\)"),
], ids=["uint16 chunk, int16 codec", "int16 chunk, uint16 codec", "byte order",
        "uint8 chunk", "big-endian without a dtype"])
def test_a_chunk_of_another_dtype_than_the_codecs_is_refused_naming_both(codec, chunk, message):
    with pytest.raises(ValueError, match=message):
        codec.encode(chunk)


def test_a_file_of_another_depth_than_the_codecs_dtype_and_unknown_dtypes_are_refused():
    for dtype, chunk in (("<i2", numpy.zeros((8, 8), numpy.uint8)),
                         ("|u1", numpy.zeros((8, 8), numpy.uint16))):
        data = Tovra().encode(chunk)
        for out in (None, numpy.empty(128, numpy.uint8)):
            with pytest.raises(ValueError, match=f"-bit samples, the codec's dtype is \\{dtype}"):
                Tovra(dtype=dtype).decode(data, out=out)
    for bad in ("f4", "<i4", "i1", "text", 3):
        with pytest.raises(ValueError, match="dtype must be one of"):
            Tovra(dtype=bad)


# A Zarr 2 array keeps the codec's dtype in .zarray; it reads int16 back through
# out= (whole chunks) and through decode's own array (partial chunks).
@pytest.mark.parametrize("dtype", ["<i2", ">i2", ">u2"])
def test_ome_zarr_shaped_int16_arrays_round_trip_and_sum_with_dask(tmp_path, dtype):
    import dask.array
    values = ct_like((1, 1, 32, 256, 256))
    values = (values.view(numpy.uint16) ^ 0x8000) if dtype == ">u2" else values
    values = values.astype(dtype)
    for order in "CF":
        path = tmp_path / f"ct_{order}.zarr"
        array = zarr.open(str(path), mode="w", shape=values.shape, chunks=(1, 1, 16, 256, 256),
                          dtype=dtype, order=order, compressor=Tovra(dtype=dtype))
        array[:] = values
        assert json.loads((path / ".zarray").read_text())["compressor"]["dtype"] == dtype
        stored = zarr.open(str(path), mode="r")
        numpy.testing.assert_array_equal(stored[:], values)
        numpy.testing.assert_array_equal(stored[0, 0, 10:20, 100:-3, ::7],
                                         values[0, 0, 10:20, 100:-3, ::7])
        total = dask.array.from_zarr(str(path)).sum(dtype=numpy.int64).compute()
        assert total == values.sum(dtype=numpy.int64)
