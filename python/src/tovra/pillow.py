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
their channels (L, LA, RGB or RGBA). Saving writes L, LA, RGB and RGBA as they
are and first converts the modes that another one holds exactly: 1 to L, P to
RGB (to RGBA when it has a transparent colour), PA to RGBA; any other mode is
refused with an OSError naming it. Saving takes the threads= option of
tovra.encode.
"""
import numpy
from PIL import Image, ImageFile

import tovra

FORMAT = "TOVRA"
ALIAS = "TVR"
_MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
_OUT_OF_MEMORY = 18  # TOVRA_OUT_OF_MEMORY


def _accept(prefix):
    return prefix[: len(tovra.SIGNATURE)] == tovra.SIGNATURE


class TovraImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "TOVRA lossless image"

    def _open(self):
        try:
            info = tovra.read_info(self.fp.read(17))
        except tovra.Error as error:
            raise SyntaxError(str(error)) from None  # Pillow's "not this format"
        self._size = (info.width, info.height)
        if hasattr(self, "_mode"):  # Pillow 10.1 and later
            self._mode = _MODES[info.channels]
        else:
            self.mode = _MODES[info.channels]
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]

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
        self.set_as_raw(self.args[0].tobytes())  # Pillow's raw decoder takes bytes only
        return -1, 0


def exact_mode(image):
    """The mode an image is written in: its own, or the one that keeps every pixel."""
    if image.mode in _MODES.values():
        return image.mode
    if image.mode == "1":
        return "L"
    if image.mode == "P":
        return "RGBA" if "transparency" in image.info else "RGB"
    if image.mode == "PA":
        return "RGBA"
    raise OSError(f"cannot write mode {image.mode} as {FORMAT}: it holds 8-bit L, LA, RGB and "
                  f"RGBA, and 1, P and PA converted to them")


def _save(image, fp, filename):
    threads = image.encoderinfo.get("threads", 1)
    mode = exact_mode(image)
    if mode != image.mode:
        image = image.convert(mode)
    try:
        data = tovra.encode(numpy.asarray(image), threads=threads)
    except (ValueError, TypeError) as error:
        raise OSError(f"cannot write the {image.size[0]} x {image.size[1]} {mode} image as "
                      f"{FORMAT}: {error}") from error
    fp.write(data)


for _name in (FORMAT, ALIAS):
    Image.register_open(_name, TovraImageFile, _accept)
    Image.register_save(_name, _save)
Image.register_decoder(FORMAT, TovraDecoder)
Image.register_extension(FORMAT, tovra.EXTENSION)
Image.register_mime(FORMAT, "image/x-tovra")
