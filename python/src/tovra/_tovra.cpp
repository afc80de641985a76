// The extension behind the tovra package: the library's C interface (and its
// C++ decode into memory it sizes itself), with the GIL released while an
// image is coded so that Python threads run in parallel. The argument checks a
// user meets first live in __init__.py and numcodecs.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tovra/tovra.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tovra/tovra.hpp>
#include <vector>

namespace py = pybind11;

namespace {

PyObject* error_type = nullptr;  // tovra.Error, made once at import

[[noreturn]] void raise_status(int status) {
    py::object error = py::reinterpret_borrow<py::object>(error_type)(tovra_status_message(status));
    error.attr("status") = status;
    PyErr_SetObject(error_type, error.ptr());
    throw py::error_already_set();
}

// Python's MemoryError from allocating a result becomes the library's own
// out-of-memory error, so a caller meets one kind of failure.
[[noreturn]] void raise_allocation_failure() {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        raise_status(TOVRA_OUT_OF_MEMORY);
    }
    throw py::error_already_set();
}

// A contiguous view of any bytes-like object (writable with
// PyBUF_WRITABLE), released on scope exit.
class ByteView {
  public:
    explicit ByteView(const py::object& object, int flags = PyBUF_SIMPLE) {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;
    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    uint8_t* writable_data() const { return static_cast<uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

tovra_sample_info read_info(const ByteView& data) {
    tovra_sample_info info{};
    const int status = tovra_read_sample_info(data.data(), data.size(), &info);
    if (status != TOVRA_OK) raise_status(status);
    return info;
}

// Bytes a sample takes: 1, or 2 for deep samples (uint16 in the machine's order).
uint64_t sample_bytes(const tovra_sample_info& info) {
    return info.bits_per_sample > 8 ? 2 : 1;
}

// A metadata block given as None (absent) or any bytes-like object.
class OptionalBlock {
  public:
    explicit OptionalBlock(const py::object& object) {
        if (!object.is_none()) view_.emplace(object);
    }
    const uint8_t* data() const { return view_ ? view_->data() : nullptr; }
    size_t size() const { return view_ ? view_->size() : 0; }

  private:
    std::optional<ByteView> view_;
};

// Samples are a C-contiguous buffer of height x width x channels samples,
// bytes or (bits above 8) native uint16; each metadata block None or bytes.
py::bytes encode(const py::object& samples, uint32_t width, uint32_t height, uint32_t channels,
                 uint32_t bits, uint32_t maxval, unsigned threads, uint32_t layout,
                 const py::object& icc_profile, const py::object& exif, const py::object& xmp) {
    const ByteView view(samples);
    const OptionalBlock icc_block(icc_profile), exif_block(exif), xmp_block(xmp);
    const tovra_metadata metadata{icc_block.data(),  icc_block.size(), exif_block.data(),
                                  exif_block.size(), xmp_block.data(), xmp_block.size()};
    const tovra_sample_info info{width, height, channels, bits, maxval};
    const tovra_encode_options options{threads, layout};
    const size_t bound = tovra_encode_bound_with_metadata(&info, &options, &metadata);
    // A bytes object of the worst-case size, shrunk to the file afterwards;
    // the pages beyond what the file fills are never touched.
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound ? bound : 1));
    if (out == nullptr) raise_allocation_failure();
    size_t size = 0;
    int status;
    {
        py::gil_scoped_release unlocked;
        status = tovra_encode_with_metadata(&info, view.data(), view.size(),
                                            reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out)),
                                            bound, &size, &options, &metadata);
    }
    if (status != TOVRA_OK) {
        Py_DECREF(out);
        raise_status(status);
    }
    if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(out);
}

// Decodes into memory the library allocates once it has walked the strip
// records against the bytes present, so that a file claiming more than it
// holds is refused as truncated rather than met with an allocation of the
// size it claims; max_pixels (0: no limit) is checked from the header before
// that. The array then owns that memory, without a copy. canonical: see
// tovra::DecodeOptions::canonical.
py::array decode(const py::object& data, unsigned threads, uint64_t max_pixels, bool canonical) {
    const ByteView view(data);
    tovra::ImageInfo info;
    auto samples = std::make_unique<std::vector<uint8_t>>();
    tovra::Status status;
    {
        py::gil_scoped_release unlocked;
        tovra::DecodeOptions options;
        options.threads = threads;
        options.max_pixels = max_pixels;
        options.canonical = canonical;
        try {
            status = tovra::decode_image(view.data(), view.size(), info, *samples, options);
        } catch (const std::bad_alloc&) {
            status = tovra::Status::out_of_memory;
        }
    }
    if (status != tovra::Status::ok) raise_status(static_cast<int>(status));
    std::vector<py::ssize_t> shape = {info.height, info.width};
    if (info.channels != 1) shape.push_back(info.channels);
    uint8_t* first = samples->data();
    const py::capsule owner(
        samples.get(), [](void* vector) { delete static_cast<std::vector<uint8_t>*>(vector); });
    samples.release();
    // Deep samples come as native uint16, two bytes each (new[] aligns them).
    if (info.bits_per_sample > 8)
        return py::array_t<uint16_t>(shape, reinterpret_cast<uint16_t*>(first), owner);
    return py::array_t<uint8_t>(shape, first, owner);
}

// Decodes into the caller's writable, contiguous buffer, which must hold the
// image's bytes exactly: past max_pixels gives TOVRA_LIMIT_EXCEEDED, a larger
// image TOVRA_OUTPUT_TOO_SMALL and a smaller one a ValueError, all from the
// header, before anything is decoded.
void decode_into(const py::object& data, const py::object& out, unsigned threads,
                 uint64_t max_pixels) {
    const ByteView view(data);
    const ByteView target(out, PyBUF_WRITABLE | PyBUF_ANY_CONTIGUOUS);
    tovra_sample_info info = read_info(view);
    const uint64_t needed = uint64_t{info.width} * info.height * info.channels * sample_bytes(info);
    const bool limited = max_pixels != 0 && uint64_t{info.width} * info.height > max_pixels;
    if (!limited && needed < target.size())
        throw py::value_error("the image holds " + std::to_string(needed) +
                              " bytes, out= has room for " + std::to_string(target.size()));
    int status;
    {
        py::gil_scoped_release unlocked;
        tovra_decode_options options{};
        options.threads = threads;
        options.max_pixels = max_pixels;
        status = tovra_decode_samples(view.data(), view.size(), &info, target.writable_data(),
                                      target.size(), &options, 0);
    }
    if (status != TOVRA_OK) raise_status(status);
}

// The three blocks from the header alone, each bytes or None.
py::tuple read_metadata(const py::object& data) {
    const ByteView view(data);
    tovra_metadata metadata{};
    const int status = tovra_read_metadata(view.data(), view.size(), &metadata);
    if (status != TOVRA_OK) raise_status(status);
    const auto block = [](const uint8_t* bytes, size_t size) -> py::object {
        if (size == 0) return py::none();
        return py::bytes(reinterpret_cast<const char*>(bytes), size);
    };
    return py::make_tuple(block(metadata.icc_profile, metadata.icc_profile_size),
                          block(metadata.exif, metadata.exif_size),
                          block(metadata.xmp, metadata.xmp_size));
}

}  // namespace

PYBIND11_MODULE(_tovra, m) {
    m.doc() = "TOVRA codec: the C library's entry points (use the tovra package)";
    error_type = PyErr_NewExceptionWithDoc(
        "tovra.Error",
        "A failure reported by the TOVRA library: the message is the library's\n"
        "one-line text, `status` its status code (tovra.h, tovra::Status).",
        PyExc_ValueError, nullptr);
    if (error_type == nullptr) throw py::error_already_set();
    m.add_object("Error", py::handle(error_type));
    m.def("version", &tovra_version, "The library's version, \"MAJOR.MINOR.PATCH\".");
    m.def(
        "read_info",
        [](const py::object& data) {
            const ByteView view(data);
            const tovra_sample_info info = read_info(view);
            return py::make_tuple(info.width, info.height, info.channels, info.bits_per_sample,
                                  info.maxval);
        },
        py::arg("data"));
    m.def("encode", &encode, py::arg("samples"), py::arg("width"), py::arg("height"),
          py::arg("channels"), py::arg("bits"), py::arg("maxval"), py::arg("threads"),
          py::arg("layout"), py::arg("icc_profile"), py::arg("exif"), py::arg("xmp"));
    m.def("read_metadata", &read_metadata, py::arg("data"));
    m.def("decode", &decode, py::arg("data"), py::arg("threads"), py::arg("max_pixels"),
          py::arg("canonical"));
    m.def("decode_into", &decode_into, py::arg("data"), py::arg("out"), py::arg("threads"),
          py::arg("max_pixels"));
}
