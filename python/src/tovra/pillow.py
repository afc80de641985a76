"""Pillow plugin: after `import tovra.pillow`, Image.open reads .tvr files and
Image.save writes them.

    import tovra.pillow
    from PIL import Image
    Image.open("photo.png").save("photo.tvr")     # or save(f, format="TOVRA"), or "TVR"
    Image.open("photo.tvr").load()

The format is registered as TOVRA (also accepted as TVR) with the extension
.tvr. Opening reads the 17-byte header only; the image is decoded on load(),
and a damaged file raises OSError there, as Pillow's own formats do, with the
library's message (the tovra.Error as its cause). Images open in the mode of
their channels (L, LA, RGB or RGBA); a gray image of deep samples (9 to 16
bits) opens as I;16, and deep images of more channels, which Pillow has no
mode for, raise OSError (tovra.decode gives them as uint16 arrays). Saving writes L, LA, RGB and RGBA as they
are and first converts the modes that another one holds exactly: 1 to L, P to
RGB, PA to RGBA. A transparent colour (a PNG's tRNS: image.info
"transparency") is kept as alpha: 1 and L become LA, RGB and P become RGBA,
with alpha 0 where the colour is. I;16, and the 32-bit I of a 16-bit gray
PNG, are written as 16-bit gray samples. Any other mode is refused with an
OSError naming it, and so is a PNG of 16-bit colour samples, which Pillow
reads as 8-bit ones: this plugin notes the bit depth of the PNGs Pillow opens, so that saving
one as TOVRA refuses it rather than store it reduced. Saving takes the
threads= and layout= options of tovra.encode: layout 2 by default, layout=1
for the layout every TOVRA reader takes.

Metadata: a .tvr that holds them opens with image.info["icc_profile"] (the
profile's bytes), image.info["exif"] (b"Exif\0\0" and the EXIF block, as
Pillow's PNG and JPEG readers give it, so that image.getexif() reads it) and
image.info["xmp"] (the packet's bytes). Saving writes them from the save
parameters icc_profile=, exif= (bytes or an Image.Exif) and xmp=, else from
image.info: icc_profile, exif, xmp, or the "XML:com.adobe.xmp" text Pillow's
PNG reader gives. Layout 2 holds them; layout=1 holds none and so drops them.
"""
import numpy
from PIL import Image, ImageFile, PngImagePlugin

import tovra

FORMAT = "TOVRA"
ALIAS = "TVR"
_MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
_OUT_OF_MEMORY = 18  # TOVRA_OUT_OF_MEMORY
BIT_DEPTH = "tovra.bit_depth"  # image.info key: the bits of a PNG's samples, where not 8
_HEADER_READ = 64  # bytes enough for any header without metadata blocks
_TRUNCATED_FILE = 21  # TOVRA_TRUNCATED_FILE: a header longer than those bytes


def _accept(prefix):
    return prefix[: len(tovra.SIGNATURE)] == tovra.SIGNATURE


class TovraImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "TOVRA lossless image"

    def _open(self):
        head = self.fp.read(_HEADER_READ)
        try:  # a deep image's header is longer than 17 bytes
            info = tovra.read_info(head)
        except tovra.Error as error:
            if error.status != _TRUNCATED_FILE or len(head) < _HEADER_READ:
                raise SyntaxError(str(error)) from None  # Pillow's "not this format"
            head += self.fp.read()  # the metadata blocks' bytes: the rest of the header
            try:
                info = tovra.read_info(head)
            except tovra.Error as again:
                raise SyntaxError(str(again)) from None
        self._keep_metadata(tovra.read_metadata(head))
        self._size = (info.width, info.height)
        mode = _MODES[info.channels]
        if info.bits_per_sample > 8:
            if info.channels != 1:
                raise OSError(f"cannot open a {FORMAT} image of {info.bits_per_sample}-bit "
                              f"{mode} samples: Pillow has no such mode (tovra.decode gives "
                              f"them as a uint16 array)")
            mode = "I;16"
        if hasattr(self, "_mode"):  # Pillow 10.1 and later
            self._mode = mode
        else:
            self.mode = mode
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]

    def _keep_metadata(self, metadata):
        if metadata.icc_profile is not None:
            self.info["icc_profile"] = metadata.icc_profile
        if metadata.exif is not None:
            self.info["exif"] = b"Exif\x00\x00" + metadata.exif
        if metadata.xmp is not None:
            self.info["xmp"] = metadata.xmp

    def load(self):
        # The file is decoded before Pillow makes the image, so that a damaged
        # file costs no image memory; the decoder takes the samples as its
        # argument.
        if self.tile and self.tile[0][3] is None:
            name, box, offset = self.tile[0][:3]
            self.fp.seek(offset)
            self.tile = [(name, box, offset, (_decode(self.fp.read()),))]
        return super().load()


def _decode(data):
    try:  # Pillow's own Image.MAX_IMAGE_PIXELS has bounded the size on opening
        return tovra.decode(data, max_pixels=None)
    except tovra.Error as error:
        if error.status == _OUT_OF_MEMORY:
            raise
        raise OSError(str(error)) from error


class TovraDecoder(ImageFile.PyDecoder):
    _pulls_fd = True  # the whole image at once, from the samples TovraImageFile.load decoded

    def decode(self, buffer):
        samples = self.args[0]
        if samples.dtype != numpy.uint8:  # I;16 is little-endian to Pillow's raw decoder
            samples = samples.astype("<u2")
        self.set_as_raw(samples.tobytes())  # Pillow's raw decoder takes bytes only
        return -1, 0


def exact_mode(image):
    """The mode an image is written in: its own, or the one that keeps every pixel
    (and a transparent colour as alpha)."""
    if _is_deep_gray(image):
        return "I;16"
    _refuse_deep(image)
    transparent = "transparency" in image.info
    if image.mode in ("1", "L"):
        return "LA" if transparent else "L"
    if image.mode in ("RGB", "P"):
        return "RGBA" if transparent else "RGB"
    if image.mode == "PA":
        return "RGBA"
    if image.mode in _MODES.values():
        return image.mode
    raise OSError(f"cannot write mode {image.mode} as {FORMAT}: it holds 8-bit L, LA, RGB and "
                  f"RGBA, 16-bit gray I;16, and 1, P and PA converted to them")


def exact_samples(image):
    """The uint8 array an image is written as, in exact_mode(image): every pixel
    kept, a transparent colour as alpha. OSError for what the format cannot hold."""
    mode = exact_mode(image)
    if mode == "I;16":
        return numpy.asarray(image).astype(numpy.uint16)
    if mode == image.mode:
        return numpy.asarray(image)
    if image.mode in ("P", "PA") or mode in ("L", "RGB"):
        return numpy.asarray(image.convert(mode))  # Pillow applies a palette's alpha
    # 1, L or RGB with a transparent colour: Pillow's own conversion compares
    # the colour with the samples after widening them to 8 bits, so that
    # transparency in a 1-, 2- or 4-bit gray would be lost.
    colour = numpy.asarray(image.convert(mode[:-1]))
    return _with_alpha(colour, _transparent_sample(image))


def _is_deep_gray(image):
    """Whether the image is 16-bit gray without a transparent colour: I;16, or
    the 32-bit I that Pillow reads a 16-bit gray PNG as."""
    if "transparency" in image.info:
        return False
    return image.mode == "I;16" or (image.mode == "I" and image.info.get(BIT_DEPTH) == 16)


def _refuse_deep(image):
    bits = image.info.get(BIT_DEPTH, 8)
    if bits <= 8:
        return
    message = (f"cannot write a PNG of {bits}-bit samples as {FORMAT} from what Pillow read: "
               f"`tovra encode` on the PNG keeps all {bits} bits")
    if image.mode in _MODES.values():
        message += (f" (Pillow has read them reduced to 8-bit {image.mode}; drop "
                    f"image.info[{BIT_DEPTH!r}] to store those)")
    raise OSError(message)


def _transparent_sample(image):
    """The transparent colour as 8-bit samples of the image converted to L or RGB
    (-1 for a value past the image's bit depth, which no sample matches)."""
    key = image.info["transparency"]
    bits = 1 if image.mode == "1" else image.info.get(BIT_DEPTH, 8)
    top = (1 << bits) - 1

    def widened(value):
        return value * 255 // top if 0 <= value <= top else -1

    return [widened(v) for v in key] if isinstance(key, tuple) else [widened(key)]


def _with_alpha(colour, key):
    """colour (H, W) or (H, W, 3) with alpha 0 where every sample equals key's."""
    planes = colour.reshape(colour.shape[:2] + (-1,))
    opaque = (planes != numpy.array(key, numpy.int16)).any(axis=2)
    alpha = numpy.where(opaque, 255, 0).astype(numpy.uint8)
    return numpy.dstack([planes, alpha])


def _metadata(image):
    """The blocks a save writes: from its parameters, else from image.info."""
    def given(key, *info_keys):
        if key in image.encoderinfo:
            return image.encoderinfo[key]
        for name in (key,) + info_keys:
            if image.info.get(name):
                return image.info[name]
        return None

    exif = given("exif")
    if isinstance(exif, Image.Exif):
        exif = exif.tobytes()
    return {"icc_profile": given("icc_profile"), "exif": exif or None,
            "xmp": given("xmp", "XML:com.adobe.xmp")}


def _save(image, fp, filename):
    layout = image.encoderinfo.get("layout", 2)
    options = dict(_metadata(image), threads=image.encoderinfo.get("threads", 1), layout=layout)
    if layout == 1:  # which holds no metadata
        options.update(icc_profile=None, exif=None, xmp=None)
    samples = exact_samples(image)
    try:
        data = tovra.encode(samples, **options)
    except (ValueError, TypeError) as error:
        raise OSError(f"cannot write the {image.size[0]} x {image.size[1]} "
                      f"{exact_mode(image)} image as {FORMAT}: {error}") from error
    fp.write(data)


def _open_png_noting_its_bit_depth(fp, filename=None):
    """Pillow's PNG reader, with the bit depth of samples it reads as 8 bits, or
    of a low-depth gray whose transparent colour is given in its own scale."""
    image = PngImagePlugin.PngImageFile(fp, filename)
    rawmode = image.tile[0][3] if image.tile else ""
    for depth, mark in ((16, ";16"), (4, "L;4"), (2, "L;2")):
        if mark in rawmode:
            image.info[BIT_DEPTH] = depth
    return image


Image.register_open(PngImagePlugin.PngImageFile.format, _open_png_noting_its_bit_depth,
                    PngImagePlugin._accept)
for _name in (FORMAT, ALIAS):
    Image.register_open(_name, TovraImageFile, _accept)
    Image.register_save(_name, _save)
Image.register_decoder(FORMAT, TovraDecoder)
Image.register_extension(FORMAT, tovra.EXTENSION)
Image.register_mime(FORMAT, "image/x-tovra")
