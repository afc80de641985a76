// Deep samples beside their peers, one core, in-process library calls only:
// TOVRA, JPEG XL lossless (libjxl, effort 1), JPEG-LS (CharLS, the bits the
// maxval needs), PNG 16-bit (libspng, zlib level 1), Zstandard level 1 and
// Blosc (zstd level 5, byte shuffle). Reads a folder of 16-bit PGM, PPM and
// PAM files (bench/deep_corpus.py makes one from Debian packages), checks
// every decode against the input and prints one line per codec: the ratio
// (raw bytes / coded bytes) on the files named dicom_* and fits_* (the
// scientific part), on all files, and MB/s of raw samples to encode and to
// decode (the fastest of five rounds per file, summed; the codecs' rounds
// taken in turn).
//
//   deep_bench DIR [more DIRs]        (TOVRA_SIMD picks the kernel set)
#include <blosc.h>
#include <charls/charls.h>
#include <dirent.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <spng.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tovra/tovra.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// One picture held in memory, its channels interleaved and its rows from top to bottom. The
// samples serve as input for each codec and as the reference that `run` compares the decoded
// result with.
struct DeepImage {
    std::string name;
    uint32_t width = 0, height = 0, channels = 0, maxval = 0;
    std::vector<uint16_t> samples;  // native order
    // Counts two bytes per sample whatever `maxval` is, so a 12-bit picture is also measured
    // against its 16-bit storage size.
    size_t bytes() const { return samples.size() * 2; }
    // Bits needed to hold `maxval`: 4095 has 20 leading zeros and gives 12, 256 gives 9, 65535
    // gives 16. `maxval` must not be 0, for which __builtin_clz is undefined; the reader turns
    // away values below 256.
    uint32_t bits() const { return 32 - uint32_t(__builtin_clz(maxval)); }
};

// P5, P6 and P7 with maxval above 255, as deep_corpus.py writes them.
bool read_deep_pnm(const std::string& path, DeepImage& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic == "P5" || magic == "P6") {
        in >> image.width >> image.height >> image.maxval;
        image.channels = magic == "P6" ? 3 : 1;
    } else if (magic == "P7") {
        // P7 headers are key and value pairs in any order, closed by ENDHDR. A key that isn't
        // needed here still has its value word read, which keeps the pairs in step.
        std::string key, value;
        while (in >> key && key != "ENDHDR") {
            in >> value;
            if (key == "WIDTH") image.width = uint32_t(std::stoul(value));
            if (key == "HEIGHT") image.height = uint32_t(std::stoul(value));
            if (key == "DEPTH") image.channels = uint32_t(std::stoul(value));
            if (key == "MAXVAL") image.maxval = uint32_t(std::stoul(value));
        }
    } else {
        return false;
    }
    // A single whitespace byte parts the header from the raster, and `>>` leaves it unread.
    // Without this step every sample would be put together from the wrong two bytes.
    in.get();
    // Netpbm stores one byte per sample when maxval is below 256, so the two-byte reading below
    // would not fit such files.
    if (image.maxval < 256) return false;
    // The cast on the first factor makes the whole product size_t, where 32-bit arithmetic could
    // wrap on a large picture.
    Bytes raw(size_t(image.width) * image.height * image.channels * 2);
    // A raster shorter than the header promises fails here; bytes after it are left unread.
    if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return false;
    image.samples.resize(raw.size() / 2);
    // The file has the high byte first. Building the value by shifts gives native order on any
    // host: bytes 0x01 0x02 become 0x0102, or 258.
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
    return true;
}

// Seconds on a clock that never steps back. Its zero point is arbitrary, so only the difference of
// two calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Codecs: encode into `file`, decode into `back`; false when either fails ----

bool tovra_encode(const DeepImage& im, Bytes& file) {
    tovra::ImageInfo info{im.width, im.height, im.channels};
    info.bits_per_sample = im.bits();
    info.maxval = im.maxval;
    return tovra::encode_image(info, im.samples.data(), im.samples.size(), file) ==
           tovra::Status::ok;
}
bool tovra_decode(const DeepImage&, const Bytes& file, std::vector<uint16_t>& back) {
    tovra::ImageInfo info;
    return tovra::decode_image(file.data(), file.size(), info, back) == tovra::Status::ok;
}

bool jxl_encode(const DeepImage& im, Bytes& out) {
    // No parallel runner is attached to the encoder, so libjxl works on the calling thread.
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = im.width;
    basic.ysize = im.height;
    // libjxl reads uint16 input as the full 16-bit range: it is told 16 bits.
    basic.bits_per_sample = 16;
    // Two channels are taken as grey with alpha and four as colour with alpha. JPEG XL counts
    // alpha as an extra channel, so four channels become 3 colour and 1 extra.
    const bool alpha = im.channels == 2 || im.channels == 4;
    basic.num_color_channels = alpha ? im.channels - 1 : im.channels;
    basic.num_extra_channels = alpha ? 1 : 0;
    basic.alpha_bits = alpha ? 16 : 0;
    // Lossless mode needs the samples kept in their own colour space; otherwise libjxl would
    // convert them to XYB.
    basic.uses_original_profile = JXL_TRUE;
    // From here on `ok` gathers the results: after a failure the later calls guarded by it are
    // skipped, yet control still reaches the destroy call, so the encoder isn't leaked.
    bool ok = JxlEncoderSetBasicInfo(enc, &basic) == JXL_ENC_SUCCESS;
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, basic.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
    ok = ok && JxlEncoderSetColorEncoding(enc, &colour) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    ok = ok && JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS;
    ok = ok && JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 1) ==
                   JXL_ENC_SUCCESS;
    const JxlPixelFormat format{im.channels, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    ok = ok && JxlEncoderAddImageFrame(settings, &format, im.samples.data(), im.bytes()) ==
                   JXL_ENC_SUCCESS;
    // Says that no more frames will follow, which lets the output loop finish with
    // JXL_ENC_SUCCESS.
    JxlEncoderCloseInput(enc);
    // Only a first guess at the size, since the loop grows it: 8192 raw bytes start with a buffer
    // of 8192, then 16384 if that fills up.
    out.resize(im.bytes() / 2 + 4096);
    size_t used = 0;
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    while (ok && status == JXL_ENC_NEED_MORE_OUTPUT) {
        // `next` is worked out afresh on every turn because the resize may move the buffer; only
        // the offset `used` stays valid across it.
        uint8_t* next = out.data() + used;
        size_t avail = out.size() - used;
        status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = size_t(next - out.data());
        if (status == JXL_ENC_NEED_MORE_OUTPUT) out.resize(out.size() * 2);
    }
    JxlEncoderDestroy(enc);
    out.resize(used);
    return ok && status == JXL_ENC_SUCCESS;
}
bool jxl_decode(const DeepImage& im, const Bytes& file, std::vector<uint16_t>& back) {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    // Only the finished image is subscribed to, so header events don't come back as statuses that
    // the loop would treat as failures.
    bool ok = JxlDecoderSubscribeEvents(dec, JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(dec, file.data(), file.size()) == JXL_DEC_SUCCESS;
    JxlDecoderCloseInput(dec);
    const JxlPixelFormat format{im.channels, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    bool done = false;
    while (ok && !done) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(dec);
        // The decoder asks for its output buffer once it knows the dimensions, and sizes it in
        // bytes, hence the halving for 16-bit samples.
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            ok = JxlDecoderImageOutBufferSize(dec, &format, &size) == JXL_DEC_SUCCESS;
            back.resize(size / 2);
            ok = ok &&
                 JxlDecoderSetImageOutBuffer(dec, &format, back.data(), size) == JXL_DEC_SUCCESS;
        } else if (s == JXL_DEC_FULL_IMAGE || s == JXL_DEC_SUCCESS) {
            done = true;
        } else {
            // The whole file was handed over at the start, so a request for more input means
            // failure just as an error does.
            ok = false;
        }
    }
    JxlDecoderDestroy(dec);
    return ok && done;
}

bool jpegls_encode(const DeepImage& im, Bytes& out) {
    if (im.channels == 2 || im.channels == 4) return false;  // no alpha in JPEG-LS here
    try {
        charls::jpegls_encoder encoder;
        // The sample depth comes from `maxval`, so a picture with maxval 4095 is coded as 12 bits.
        // Three channels are interleaved by sample to match the layout of `samples`; a single
        // component has nothing to interleave.
        encoder.frame_info({im.width, im.height, int32_t(im.bits()), int32_t(im.channels)})
            .interleave_mode(im.channels == 3 ? charls::interleave_mode::sample
                                              : charls::interleave_mode::none);
        // The estimate gives the encoder room to write; `encode` returns the bytes really written
        // and the vector is cut to that.
        out.resize(encoder.estimated_destination_size());
        encoder.destination(out.data(), out.size());
        out.resize(encoder.encode(im.samples.data(), im.bytes()));
        return true;
    } catch (const charls::jpegls_error&) {
        return false;
    }
}
bool jpegls_decode(const DeepImage&, const Bytes& file, std::vector<uint16_t>& back) {
    try {
        // The last argument has the header read at construction, which `destination_size` depends
        // on.
        charls::jpegls_decoder decoder(file.data(), file.size(), true);
        back.resize(decoder.destination_size() / 2);
        decoder.decode(back.data(), back.size() * 2);
        return true;
    } catch (const charls::jpegls_error&) {
        return false;
    }
}

bool png_encode(const DeepImage& im, Bytes& out) {
    // Indexed by channel count, 1 to 4; entry 0 is only a filler.
    static const uint8_t types[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                    SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    Bytes big(im.bytes());  // PNG's byte order: part of the encode
    for (size_t i = 0; i < im.samples.size(); ++i) {
        big[2 * i] = uint8_t(im.samples[i] >> 8);
        big[2 * i + 1] = uint8_t(im.samples[i]);
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_ihdr ihdr = {im.width, im.height, 16, types[im.channels], 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    int error = spng_encode_image(ctx, big.data(), big.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    // The caller owns the buffer obtained here, so it outlives the context freed on the next line
    // and has to be released with free after the copy.
    void* png = error == 0 ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    spng_ctx_free(ctx);
    if (!png) return false;
    out.assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
    std::free(png);
    return true;
}
bool png_decode(const DeepImage&, const Bytes& file, std::vector<uint16_t>& back) {
    spng_ctx* ctx = spng_ctx_new(0);
    size_t size = 0;
    bool ok = spng_set_png_buffer(ctx, file.data(), file.size()) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0;
    Bytes big(size);
    ok = ok && spng_decode_image(ctx, big.data(), size, SPNG_FMT_PNG, 0) == 0;
    spng_ctx_free(ctx);
    back.resize(size / 2);
    for (size_t i = 0; i < back.size(); ++i) back[i] = uint16_t(big[2 * i] << 8 | big[2 * i + 1]);
    return ok;
}

bool zstd_encode(const DeepImage& im, Bytes& out) {
    // With the worst-case bound as capacity, even incompressible samples fit in one call.
    out.resize(ZSTD_compressBound(im.bytes()));
    const size_t n = ZSTD_compress(out.data(), out.size(), im.samples.data(), im.bytes(), 1);
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}
bool zstd_decode(const DeepImage& im, const Bytes& file, std::vector<uint16_t>& back) {
    back.resize(im.samples.size());
    const size_t n = ZSTD_decompress(back.data(), im.bytes(), file.data(), file.size());
    // The length is checked too, so a frame that decodes to fewer bytes than the picture holds
    // counts as a failure.
    return !ZSTD_isError(n) && n == im.bytes();
}

bool blosc_encode(const DeepImage& im, Bytes& out) {
    out.resize(im.bytes() + BLOSC_MAX_OVERHEAD);
    // The type size of 2 makes the shuffle gather all high bytes, then all low bytes, within a
    // block: 0x0102 and 0x0103 become 01 01 02 03. Block size 0 leaves the choice to Blosc, and
    // the final 1 is the thread count.
    const int n = blosc_compress_ctx(5, BLOSC_SHUFFLE, 2, im.bytes(), im.samples.data(), out.data(),
                                     out.size(), "zstd", 0, 1);
    if (n <= 0) return false;
    out.resize(size_t(n));
    return true;
}
bool blosc_decode(const DeepImage& im, const Bytes& file, std::vector<uint16_t>& back) {
    back.resize(im.samples.size());
    return blosc_decompress_ctx(file.data(), back.data(), im.bytes(), 1) == int(im.bytes());
}

struct Codec {
    const char* name;
    std::function<bool(const DeepImage&, Bytes&)> encode;
    std::function<bool(const DeepImage&, const Bytes&, std::vector<uint16_t>&)> decode;
};

// Sums for one codec over one set: bytes in `raw` and `coded`, seconds in `encode` and `decode`.
// Only pictures that came back intact are added, so codecs that skip pictures are measured on
// fewer of them.
struct Totals {
    double raw = 0, coded = 0, encode = 0, decode = 0;
    int skipped = 0, wrong = 0;
};

// A scientific image whose samples span fewer than 4096 values, moved to
// 0..4095 (`plain`) and then into the top 12 bits of 16 (`shifted`).
bool twelve_bit_forms(const DeepImage& im, DeepImage& plain, DeepImage& shifted) {
    const auto range = std::minmax_element(im.samples.begin(), im.samples.end());
    const uint32_t low = *range.first, high = *range.second;
    // A span of exactly 4095 still fits: low 1000 with high 5095 is kept, with high 5096 it is
    // refused.
    if (high - low >= 4096) return false;
    plain = shifted = im;
    plain.maxval = 4095;
    shifted.maxval = 65535;
    for (size_t i = 0; i < im.samples.size(); ++i) {
        plain.samples[i] = uint16_t(im.samples[i] - low);
        // With low 1000, a sample of 1500 becomes 500 in `plain` and 8000 in `shifted`. The
        // largest result is 4095 << 4 = 65520, so nothing overflows, and the low four bits are
        // always zero.
        shifted.samples[i] = uint16_t(plain.samples[i] << 4);
    }
    return true;
}

// Every codec on every image, the rounds of the codecs taken in turn (on a
// machine shared with other work, a slow spell then costs every codec
// alike): the fastest of ROUNDS encodes and decodes per image and codec.
constexpr int ROUNDS = 5;

std::vector<Totals> run(const std::vector<Codec>& codecs, const std::vector<DeepImage>& images) {
    std::vector<Totals> totals(codecs.size());
    for (const DeepImage& im : images) {
        const size_t count = codecs.size();
        // Output buffers live through all the rounds of a picture, so later rounds can reuse
        // memory that the first one allocated.
        std::vector<Bytes> files(count);
        std::vector<std::vector<uint16_t>> backs(count);
        std::vector<double> enc(count, 1e30), dec(count, 1e30);
        // Once a codec fails on a picture it stays out of the remaining rounds for it.
        std::vector<bool> ok(count, true);
        for (int r = 0; r < ROUNDS; ++r)
            for (size_t k = 0; k < count; ++k) {
                if (!ok[k]) continue;
                double start = now();
                ok[k] = codecs[k].encode(im, files[k]);
                enc[k] = std::min(enc[k], now() - start);
                if (!ok[k]) continue;
                start = now();
                ok[k] = codecs[k].decode(im, files[k], backs[k]);
                dec[k] = std::min(dec[k], now() - start);
            }
        for (size_t k = 0; k < count; ++k) {
            Totals& t = totals[k];
            // The comparison runs after the timed rounds, so it costs no codec any time; it sees
            // the decode of the last round.
            if (!ok[k] || backs[k] != im.samples) {
                // A codec that reported success but returned different samples is `wrong`; one
                // that reported failure is `skipped`.
                ++(ok[k] ? t.wrong : t.skipped);
                continue;
            }
            t.raw += double(im.bytes());
            t.coded += double(files[k].size());
            t.encode += enc[k];
            t.decode += dec[k];
        }
    }
    return totals;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<DeepImage> images;
    for (int a = 1; a < argc; ++a) {
        DIR* dir = opendir(argv[a]);
        // A folder that can't be opened is passed over, and the others are still read.
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
        // readdir promises no order; sorting makes the picture order repeatable within a folder.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            DeepImage image;
            image.name = name;
            if (read_deep_pnm(std::string(argv[a]) + "/" + name, image))
                images.push_back(std::move(image));
        }
    }
    std::vector<DeepImage> science, plain, shifted;
    for (const DeepImage& im : images) {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        if (im.name.rfind("dicom_", 0) != 0 && im.name.rfind("fits_", 0) != 0) continue;
        science.push_back(im);
        DeepImage a, b;
        // The comma puts both pushes under the condition, so `plain` and `shifted` hold the same
        // pictures in the same order.
        if (twelve_bit_forms(im, a, b)) plain.push_back(a), shifted.push_back(b);
    }
    const std::vector<Codec> codecs = {
        {"TOVRA", tovra_encode, tovra_decode},
        {"JPEG XL lossless -e 1", jxl_encode, jxl_decode},
        {"JPEG-LS (CharLS)", jpegls_encode, jpegls_decode},
        {"PNG 16-bit, zlib 1", png_encode, png_decode},
        {"Zstd level 1", zstd_encode, zstd_decode},
        {"Blosc zstd 5, shuffle", blosc_encode, blosc_decode},
    };
    const struct {
        const char* name;
        const std::vector<DeepImage>* images;
    } sets[] = {{"scientific (DICOM, FITS)", &science},
                {"all", &images},
                {"12-bit, 0..4095", &plain},
                {"12-bit, top of 16 bits", &shifted}};
    // Each set is measured by its own run, so scientific pictures are timed again as part of the
    // full set.
    for (const auto& set : sets) {
        std::printf("\n%s: %zu images\n", set.name, set.images->size());
        std::printf("%-24s %7s %10s %10s %s\n", "codec", "ratio", "enc MB/s", "dec MB/s",
                    "(not coded, wrong)");
        const std::vector<Totals> totals = run(codecs, *set.images);
        for (size_t k = 0; k < codecs.size(); ++k) {
            const Totals& t = totals[k];
            // A megabyte is 1e6 bytes here: 50,000,000 raw bytes in 0.25 s print as 200.0.
            std::printf("%-24s %7.3f %10.1f %10.1f (%d, %d)\n", codecs[k].name, t.raw / t.coded,
                        t.raw / t.encode / 1e6, t.raw / t.decode / 1e6, t.skipped, t.wrong);
        }
    }
    return 0;
}
