"""tovra.encode / decode / read_info: round trips, strides, refusals, threads."""
import os
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy
import pytest

import tovra
from tovra import _tovra
from sprite_sheet import sprite_sheet

SAMPLES = Path(__file__).resolve().parents[2] / "samples"
rng = numpy.random.default_rng(7)


def noise(*shape):
    return rng.integers(0, 256, shape, dtype=numpy.uint8)


def photo_like(height, width, channels):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [128 + 60 * numpy.sin(x * 0.05 + c) + 40 * numpy.cos(y * 0.03)
              for c in range(channels)]
    image = numpy.stack(planes, axis=-1) + rng.integers(-4, 5, (height, width, channels))
    image = image.clip(0, 255).astype(numpy.uint8)
    return image[:, :, 0] if channels == 1 else image


def read_ppm(path):
    data = path.read_bytes()
    magic, width, height, _, pixels = data.split(maxsplit=4)
    shape = (int(height), int(width)) + ((3,) if magic == b"P6" else ())
    return numpy.frombuffer(pixels, numpy.uint8).reshape(shape)


@pytest.mark.parametrize("image", [
    noise(9, 9), noise(9, 9, 3), noise(301, 199), noise(200, 401, 3),
    photo_like(300, 301, 1), photo_like(450, 260, 3), numpy.full((16, 16, 3), 7, numpy.uint8),
    read_ppm(SAMPLES / "chelsea_451x300.ppm"), noise(1, 1), noise(8, 3, 3), noise(1, 300, 4),
    noise(210, 9, 2), photo_like(230, 205, 4), photo_like(7, 7, 2),
], ids=lambda image: "x".join(map(str, image.shape)))
def test_round_trip_restores_every_sample(image):
    data = tovra.encode(image)
    assert isinstance(data, bytes) and data.startswith(tovra.SIGNATURE)
    channels = 1 if image.ndim == 2 else image.shape[2]
    assert tovra.read_info(data) == (image.shape[1], image.shape[0], channels)
    back = tovra.decode(data)
    assert back.dtype == numpy.uint8 and back.flags.c_contiguous
    numpy.testing.assert_array_equal(back, image)
    for threads in (0, 3):
        assert tovra.encode(image, threads=threads) == data
        numpy.testing.assert_array_equal(tovra.decode(data, threads=threads), image)


def test_layout_2_is_the_default_and_layout_1_is_written_on_request():
    image = photo_like(230, 205, 4)
    data = tovra.encode(image)
    assert data.startswith(tovra.SIGNATURE + b"TV") and data == tovra.encode(image, layout=2)
    older = tovra.encode(image, layout=1, threads=3)
    assert older.startswith(tovra.SIGNATURE + b"T4") and older == tovra.encode(image, layout=1)
    for file in (data, older):
        numpy.testing.assert_array_equal(tovra.decode(file, threads=3), image)
    for layout in (0, 3, "2", True, None):
        with pytest.raises(ValueError, match="layout must be 1 or 2"):
            tovra.encode(image, layout=layout)
    damaged = data[:-1] + bytes([data[-1] ^ 1])  # the checksum's last byte
    with pytest.raises(tovra.Error, match="checksum"):
        tovra.decode(damaged)


def test_the_sprite_sheet_comes_back_from_its_smaller_layout_2_file_on_every_path():
    sheet = sprite_sheet()
    data = tovra.encode(sheet)
    assert data.startswith(tovra.SIGNATURE + b"TV")
    assert len(data) < len(tovra.encode(sheet, layout=1))
    for threads in (1, 3):
        numpy.testing.assert_array_equal(tovra.decode(data, threads=threads, canonical=True),
                                         sheet)
    assert tovra.read_info(data) == (600, 230, 4)


def test_one_channel_in_a_third_axis_is_gray_and_decodes_to_two_axes():
    image = photo_like(40, 30, 1)
    data = tovra.encode(image[:, :, numpy.newaxis])
    assert data == tovra.encode(image) and tovra.read_info(data).channels == 1
    numpy.testing.assert_array_equal(tovra.decode(data), image)


def test_a_16x16_constant_gray_image_is_the_26_byte_layout_1_file():
    data = tovra.encode(numpy.full((16, 16), 7, numpy.uint8), layout=1)
    assert data == (b"TOVRA 0.7.2P5\x10\x00\x10\x00" b"\x05\x00\x00\x00" b"\x01\x0e\x18\x00\x00")


@pytest.mark.parametrize("view", [
    lambda a: a[::2, ::3], lambda a: a[::-1, ::-1], lambda a: a[10:60, 5:40],
    lambda a: numpy.asfortranarray(a), lambda a: a.transpose(1, 0, 2),
    lambda a: a[:, :, ::-1], lambda a: a[:, :, 1],
], ids=["step", "reversed", "window", "fortran", "transposed", "bgr", "one channel"])
def test_arrays_of_any_strides_give_the_bytes_of_their_contiguous_copy(view):
    image = view(photo_like(120, 90, 3))
    assert not image.flags.c_contiguous or image.base is not None
    data = tovra.encode(image)
    assert data == tovra.encode(numpy.ascontiguousarray(image))
    numpy.testing.assert_array_equal(tovra.decode(data), image)


@pytest.mark.parametrize("value, error, words", [
    (numpy.zeros((20, 20), numpy.int16), TypeError, "uint8 or uint16 samples, not int16"),
    (numpy.zeros((20, 20), numpy.float32), TypeError, "not float32"),
    (numpy.zeros((20, 20), numpy.int8), TypeError, "not int8"),
    ([[0] * 20] * 20, TypeError, "numpy array, not list"),
    (b"\0" * 400, TypeError, "not bytes"),
    (numpy.zeros(400, numpy.uint8), ValueError, "not (400,)"),
    (numpy.zeros((20, 20, 5), numpy.uint8), ValueError, "not (20, 20, 5)"),
    (numpy.zeros((20, 20, 0), numpy.uint8), ValueError, "not (20, 20, 0)"),
    (numpy.zeros((2, 20, 20, 3), numpy.uint8), ValueError, "(H, W) or (H, W, C) with C 1..4"),
    (numpy.zeros((0, 20), numpy.uint8), tovra.Error, "inconsistent! (the array is 20 wide"),
    (numpy.zeros((0, 0, 4), numpy.uint8), tovra.Error, "inconsistent!"),
    (numpy.zeros((9, 65536), numpy.uint8), tovra.Error, "65536 pixels! (the array is 65536"),
])
def test_encode_refuses_wrong_dtype_shape_and_size(value, error, words):
    with pytest.raises(error) as raised:
        tovra.encode(value)
    assert words in str(raised.value)


def deep_like(height, width, channels, maxval):
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [maxval * (0.5 + 0.3 * numpy.sin(x * 0.04 + c) * numpy.cos(y * 0.03))
              for c in range(channels)]
    image = numpy.stack(planes, axis=-1) + rng.integers(-40, 41, (height, width, channels))
    image = image.clip(0, maxval).astype(numpy.uint16)
    return image[:, :, 0] if channels == 1 else image


@pytest.mark.parametrize("image, maxval", [
    (deep_like(230, 301, 1, 4095), 4095), (deep_like(40, 30, 3, 65535), None),
    (deep_like(9, 1, 2, 1000), 1000), (deep_like(201, 17, 4, 65535), 65535),
    (deep_like(1, 1, 1, 300), 300),
], ids=lambda v: "x".join(map(str, v.shape)) if isinstance(v, numpy.ndarray) else str(v))
def test_uint16_images_come_back_with_their_samples_and_maxval(image, maxval):
    data = tovra.encode(image, maxval=maxval)
    info = tovra.read_info(data)
    assert (info.bits_per_sample, info.maxval) == ((maxval or 65535).bit_length(), maxval or 65535)
    back = tovra.decode(data)
    assert back.dtype == numpy.uint16 and back.flags.c_contiguous
    numpy.testing.assert_array_equal(back, image)
    # Big-endian samples and other strides give the same file; so do threads.
    assert tovra.encode(image.astype(">u2"), maxval=maxval) == data
    assert tovra.encode(image, threads=3, maxval=maxval) == data
    out = numpy.empty_like(image)
    _tovra.decode_into(data, out, 1, 0)
    numpy.testing.assert_array_equal(out, image)


def test_uint16_samples_above_maxval_and_bad_maxvals_are_refused():
    image = numpy.full((8, 8), 1001, numpy.uint16)
    with pytest.raises(tovra.Error, match="inconsistent"):
        tovra.encode(image, maxval=1000)
    for maxval in (255, 65536, 1.5, True):
        with pytest.raises(ValueError, match="maxval"):
            tovra.encode(image, maxval=maxval)
    with pytest.raises(ValueError, match="uint16"):
        tovra.encode(numpy.zeros((8, 8), numpy.uint8), maxval=1000)


def test_library_errors_carry_message_and_status():
    data = tovra.encode(photo_like(40, 30, 3))
    cases = [
        (b"", 19, "Input is not a TOVRA file!"),
        (b"PNG" + data[3:], 19, "Input is not a TOVRA file!"),
        (data[:16], 21, "TOVRA file is truncated!"),
        (data[:-1], 21, "TOVRA file is truncated!"),
        (data + b"\0", 27, "TOVRA file has bytes after its last strip!"),
        (data[:12] + b"7" + data[13:], 20, "TOVRA file header is invalid!"),
    ]
    for bad, status, message in cases:
        with pytest.raises(tovra.Error) as raised:
            tovra.decode(bad)
        assert isinstance(raised.value, ValueError)
        assert (raised.value.status, str(raised.value)) == (status, message)
    with pytest.raises(tovra.Error, match="truncated"):
        tovra.read_info(data[:10] + b"2")


def test_decode_takes_any_contiguous_bytes_like_object_and_refuses_others():
    image = photo_like(30, 40, 1)
    data = tovra.encode(image)
    for form in (bytearray(data), memoryview(data), numpy.frombuffer(data, numpy.uint8)):
        numpy.testing.assert_array_equal(tovra.decode(form), image)
    with pytest.raises(BufferError):
        tovra.decode(memoryview(data + data)[::2])
    with pytest.raises(TypeError):
        tovra.decode("not bytes")
    for threads in (-1, 1.5, "2", True):
        with pytest.raises(ValueError, match="threads"):
            tovra.decode(data, threads=threads)


def test_two_threads_code_at_once():
    images = [photo_like(400, 500, 3), noise(333, 222)]
    expected = [tovra.encode(image) for image in images]
    with ThreadPoolExecutor(2) as pool:
        for _ in range(3):
            assert list(pool.map(tovra.encode, images)) == expected
            for back, image in zip(pool.map(tovra.decode, expected), images):
                numpy.testing.assert_array_equal(back, image)


@pytest.mark.parametrize("coding", ["encode", "decode"])
def test_the_gil_is_released_while_an_image_is_coded(coding):
    # With a switch interval of minutes, the main thread can run while the
    # worker is inside the call only if the call lets go of the GIL; if it
    # held it, the worker would set `done` before giving the GIL up.
    image = photo_like(2000, 1500, 3)
    data = tovra.encode(image)
    call = (lambda: tovra.encode(image)) if coding == "encode" else (lambda: tovra.decode(data))
    started, done = threading.Event(), []

    def work():
        started.set()
        call()
        done.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(300)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        ran_during_call = not done
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_call


def test_a_file_claiming_more_than_it_holds_is_refused_before_its_memory_is_taken(tmp_path):
    # A 21-byte file of a 65535 x 65535 colour image (12.9 GB of samples)
    # under a 2 GiB address-space cap, in a child so the cap stays there: every
    # front end refuses it by its pixel limit or as truncated, none by memory.
    # Pillow's own size guard is lifted so that the plugin's path is the one tried.
    child = """
import resource, sys
import numpy, tovra, tovra.pillow, tovra.numcodecs
from PIL import Image
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
Image.MAX_IMAGE_PIXELS = None
data = open(sys.argv[1], "rb").read()
for name, call in [("default", lambda: tovra.decode(data)),
                   ("unlimited", lambda: tovra.decode(data, max_pixels=None)),
                   ("codec", lambda: tovra.numcodecs.Tovra(max_pixels=None).decode(data)),
                   ("pillow", lambda: Image.open(sys.argv[1]).load())]:
    try:
        call()
    except (tovra.Error, OSError) as error:
        print(name, getattr(error, "status", None) or error.__cause__.status, error)
"""
    claim = tmp_path / "claim.tvr"
    claim.write_bytes(b"TOVRA 0.7.2P6\xff\xff\xff\xff\x00\x10\x00\x00")
    run = subprocess.run([sys.executable, "-c", child, str(claim)], capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "default 32 Image is larger than the caller's pixel limit!",
        "unlimited 21 TOVRA file is truncated!", "codec 21 TOVRA file is truncated!",
        "pillow 21 TOVRA file is truncated!"]


def test_max_pixels_refuses_larger_images_only_and_takes_whole_numbers():
    image = photo_like(30, 40, 4)
    data = tovra.encode(image)
    header_of_the_largest = b"TOVRA 0.7.2P5\x00\x40\x00\x40"  # 16384 x 16384: the default
    with pytest.raises(tovra.Error, match="truncated"):
        tovra.decode(header_of_the_largest)
    with pytest.raises(tovra.Error, match="pixel limit"):
        tovra.decode(b"TOVRA 0.7.2P5\x01\x40\x00\x40")
    numpy.testing.assert_array_equal(tovra.decode(data, max_pixels=1200), image)
    numpy.testing.assert_array_equal(tovra.decode(data, threads=3, max_pixels=None), image)
    with pytest.raises(tovra.Error, match="pixel limit") as raised:
        tovra.decode(data, max_pixels=1199)
    assert raised.value.status == 32
    for bad in (0, -1, 1.5, "1200", True):
        with pytest.raises(ValueError, match="max_pixels"):
            tovra.decode(data, max_pixels=bad)


def test_canonical_refuses_a_file_the_encoder_would_not_write():
    # A flat 12 x 12 plane: predictor 1 (bits 5..7 of the chunk's header
    # word at byte 21) gives the same pixels as the encoder's predictor 0.
    image = numpy.full((12, 12), 50, numpy.uint8)
    data = tovra.encode(image)
    other = bytearray(data)
    other[21] |= 1 << 5
    numpy.testing.assert_array_equal(tovra.decode(data, canonical=True), image)
    numpy.testing.assert_array_equal(tovra.decode(bytes(other)), image)
    with pytest.raises(tovra.Error, match="encoder's own coding") as raised:
        tovra.decode(bytes(other), canonical=True)
    assert raised.value.status == 34


EXIF = b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0"


@pytest.mark.parametrize("image", [noise(20, 30, 3), numpy.full((9, 7), 1000, numpy.uint16)])
def test_metadata_blocks_come_back_from_the_header_as_given(image):
    profile, packet = bytes(range(256)) * 3, "<x:xmpmeta>\u00e9</x:xmpmeta>"
    data = tovra.encode(image, layout=2, icc_profile=bytearray(profile), exif=b"Exif\0\0" + EXIF,
                        xmp=packet)
    assert tovra.read_metadata(data) == (profile, EXIF, packet.encode("utf-8"))
    assert (tovra.decode(data, canonical=True) == image).all()
    # The header alone is enough, and bytes cut inside the blocks are refused.
    header_end = data.index(packet.encode("utf-8")) + len(packet.encode("utf-8"))
    assert tovra.read_metadata(data[:header_end]).xmp == packet.encode("utf-8")
    with pytest.raises(tovra.Error) as cut:
        tovra.read_metadata(data[:header_end - 1])
    assert cut.value.status == 21  # TOVRA_TRUNCATED_FILE
    partial = tovra.encode(image, layout=2, exif=EXIF, icc_profile=b"")
    assert tovra.read_metadata(partial) == tovra.Metadata(None, EXIF, None)


def test_layout_1_refuses_metadata_and_reads_as_none_and_bad_blocks_are_type_errors():
    image = noise(8, 8)
    with pytest.raises(tovra.Error) as refused:
        tovra.encode(image, layout=1, xmp="<x/>")
    assert refused.value.status == 35  # TOVRA_METADATA_NOT_HELD
    assert tovra.read_metadata(tovra.encode(image, layout=1)) == (None, None, None)
    with pytest.raises(TypeError, match="icc_profile must be bytes-like"):
        tovra.encode(image, layout=2, icc_profile=3)
