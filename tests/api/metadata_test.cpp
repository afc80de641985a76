// The metadata blocks (ICC profile, EXIF, XMP) through the C++ and C
// interfaces: written into a layout 2 header as given, read back from the
// header alone, and refused where a file cannot hold them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_every_way.hpp"
#include "image_samples.hpp"
#include "test_support.hpp"
#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using test::Bytes;

// Copies the bytes a block points to. An absent block is a null pointer with size 0, and adding 0
// to a null pointer is valid in C++, so it comes out as an empty Bytes.
Bytes block_of(const MetadataBlock& block) {
    return Bytes(block.data, block.data + block.size);
}

// Blocks whose lengths take varints of two bytes (the profile), one (EXIF)
// and three (the XMP packet).
struct Blocks {
    // A varint carries seven bits a byte: one byte reaches 127 and two reach 16383, so lengths of
    // 300, 8 and 20000 cover three sizes of length field.
    Bytes icc = test::random_bytes(300, 7);
    Bytes exif = test::from_hex("4D4D002A00000008");
    Bytes xmp = Bytes(20000, 'x');
    // The result only points into this object's vectors, so the Blocks must outlive every use of
    // the Metadata made from it, including the encode call it is passed to.
    Metadata view(bool with_icc = true, bool with_exif = true, bool with_xmp = true) const {
        Metadata m;
        if (with_icc) m.icc_profile = {icc.data(), icc.size()};
        if (with_exif) m.exif = {exif.data(), exif.size()};
        if (with_xmp) m.xmp = {xmp.data(), xmp.size()};
        return m;
    }
};

// Joins the writes in order, so the result can be compared with a file or samples made in memory
// without regard to how the stream was cut into writes.
struct Collect final : ByteSink {
    Bytes bytes;
    Status write(const uint8_t* src, size_t n) override {
        bytes.insert(bytes.end(), src, src + n);
        return Status::ok;
    }
};

// A block that was not asked for is expected to be empty, so a block reported by mistake fails
// just as a lost one does.
void expect_blocks(const Metadata& read, const Blocks& blocks, bool icc, bool exif, bool xmp) {
    EXPECT_EQ(block_of(read.icc_profile), icc ? blocks.icc : Bytes());
    EXPECT_EQ(block_of(read.exif), exif ? blocks.exif : Bytes());
    EXPECT_EQ(block_of(read.xmp), xmp ? blocks.xmp : Bytes());
}

TEST(Metadata, every_combination_of_blocks_comes_back_from_memory_and_stream_headers) {
    const Blocks blocks;
    const ImageInfo info{70, 230, 4};
    const Bytes samples = test::generate_image(test::ImageKind::photo_like, 70, 230, 4, 5);
    // The same image in the same layout but without blocks, the reference that shows what the
    // blocks add.
    Bytes plain;
    EncodeOptions layout_2;
    layout_2.layout = 2;
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), plain, layout_2), Status::ok);
    // Each bit of the mask is one block: 5 is the ICC profile and XMP without EXIF, 0 is no block
    // at all.
    for (uint32_t mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE("blocks " + std::to_string(mask));
        const bool icc = mask & 1, exif = mask & 2, xmp = mask & 4;
        EncodeOptions options = layout_2;
        options.metadata = blocks.view(icc, exif, xmp);
        options.threads = 4;
        Bytes file;
        ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, options), Status::ok);
        // The bound is given the same options as the encoder, because the blocks' sizes have to be
        // counted in it.
        EXPECT_LE(file.size(), encode_bound(info, options));
        // The growth covers the blocks and whatever is stored to describe them, so the next check
        // is a lower limit. The strips are then looked for that many bytes further on in `file`.
        const size_t added = file.size() - plain.size();
        EXPECT_GE(added, (icc ? 300u : 0u) + (exif ? 8u : 0u) + (xmp ? 20000u : 0u));
        // The blocks change the header alone (18 bytes without them): the strips
        // and the checksum are the same bytes.
        EXPECT_TRUE(std::equal(plain.begin() + 18, plain.end(), file.begin() + long(18 + added)));

        Metadata read;
        ASSERT_EQ(read_metadata(file.data(), file.size(), read), Status::ok);
        expect_blocks(read, blocks, icc, exif, xmp);
        EXPECT_EQ(test::decode_every_way(file, true, samples), Status::ok);

        MemorySource source(file.data(), file.size());
        Collect streamed;
        MemorySource sample_source(samples.data(), samples.size());
        ASSERT_EQ(encode_stream(info, sample_source, streamed, options), Status::ok);
        // Encoding from a stream must give the in-memory file byte for byte, blocks included.
        EXPECT_EQ(streamed.bytes, file);
        ImageInfo stream_info;
        // Starts out with other content, so a header appended to the vector and not put in its
        // place would fail the comparison below.
        Bytes header{1, 2, 3};
        ASSERT_EQ(read_stream_header(source, stream_info, header), Status::ok);
        EXPECT_EQ(header, Bytes(file.begin(), file.begin() + long(header.size())));
        // The header bytes alone are enough to read the blocks: a caller of the stream form needs
        // no sample data for it.
        ASSERT_EQ(read_metadata(header.data(), header.size(), read), Status::ok);
        expect_blocks(read, blocks, icc, exif, xmp);
        Collect decoded;
        // Goes on from where read_stream_header left `source`, so the header read must have
        // consumed the blocks in full and nothing of the first strip.
        ASSERT_EQ(decode_stream(source, stream_info, decoded), Status::ok);
        EXPECT_EQ(decoded.bytes, samples);
    }
}

TEST(Metadata, deep_samples_keep_their_blocks_and_stay_canonical) {
    const Blocks blocks;
    ImageInfo info{33, 9, 1, 12};
    std::vector<uint16_t> samples(33 * 9);
    // With 297 samples the values run from 0 to 296 * 13 = 3848; the modulo keeps them below 4096,
    // the range of 12 bits, should the image grow.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(i * 13 % 4096);
    EncodeOptions options;
    options.metadata = blocks.view(true, false, true);
    Bytes file;
    // For 16-bit samples the size counts samples, 297 here, and not their 594 bytes.
    ASSERT_EQ(encode_image(info, samples.data(), samples.size(), file, options), Status::ok);
    EXPECT_LE(file.size(), encode_bound(info, options));
    Metadata read;
    ASSERT_EQ(read_metadata(file.data(), file.size(), read), Status::ok);
    expect_blocks(read, blocks, true, false, true);
    // decode_every_way compares bytes, so the samples are viewed as they lie in this machine's
    // memory, two bytes each.
    const Bytes expected(reinterpret_cast<const uint8_t*>(samples.data()),
                         reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
    EXPECT_EQ(test::decode_every_way(file, true, expected), Status::ok);
}

TEST(Metadata, blocks_a_file_cannot_hold_are_refused_and_nothing_is_written) {
    const Blocks blocks;
    const ImageInfo info{16, 16, 3};
    const Bytes samples(16 * 16 * 3, 9);
    Bytes kept{1, 2, 3};
    struct Case {
        const char* what;
        uint32_t layout;
        Metadata metadata;
        Status status;
    };
    Metadata null_with_bytes;
    null_with_bytes.exif = {nullptr, 4};
    Metadata too_long;
    // Only 20000 bytes exist behind this pointer, so the block must be refused by its size before
    // any of it is read.
    too_long.xmp = {blocks.xmp.data(), size_t(1) << 28};
    const Case cases[] = {
        {"layout 1 with an ICC profile", 1, blocks.view(true, false, false),
         Status::metadata_not_held},
        {"layout 1 with XMP", 1, blocks.view(false, false, true), Status::metadata_not_held},
        {"a block of 2^28 bytes", 2, too_long, Status::metadata_not_held},
        {"a block without its bytes", 2, null_with_bytes, Status::invalid_argument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodeOptions options;
        options.layout = c.layout;
        options.metadata = c.metadata;
        Bytes out = kept;
        EXPECT_EQ(encode_image(info, samples.data(), samples.size(), out, options), c.status);
        EXPECT_EQ(out, kept);
        // A bound of 0 stands for metadata that cannot be written, the same answer as for an image
        // the format cannot hold.
        EXPECT_EQ(encode_bound(info, options), 0u);
        MemorySource source(samples.data(), samples.size());
        Collect sink;
        EXPECT_EQ(encode_stream(info, source, sink, options), c.status);
        // A sink cannot take bytes back, so the refusal has to come before the first write.
        EXPECT_TRUE(sink.bytes.empty());
        const tovra_sample_info c_info{16, 16, 3, 8, 0};
        const tovra_encode_options c_options{1, c.layout};
        const tovra_metadata c_metadata{c.metadata.icc_profile.data, c.metadata.icc_profile.size,
                                        c.metadata.exif.data,        c.metadata.exif.size,
                                        c.metadata.xmp.data,         c.metadata.xmp.size};
        Bytes c_out(1000);
        // Starts at 1 so that the 0 expected after a refusal must have been written by the call.
        size_t size = 1;
        EXPECT_EQ(tovra_encode_with_metadata(&c_info, samples.data(), samples.size(), c_out.data(),
                                             c_out.size(), &size, &c_options, &c_metadata),
                  int(c.status));
        EXPECT_EQ(size, 0u);
    }
    // A block inside the output's own storage would be overwritten as it is copied.
    Bytes out(4096, 'm');
    EncodeOptions options;
    options.layout = 2;
    // Bytes 10 to 109 of `out`, inside it at both ends, so comparing only the two start pointers
    // would not find the overlap.
    options.metadata.xmp = {out.data() + 10, 100};
    EXPECT_EQ(encode_image(info, samples.data(), samples.size(), out, options),
              Status::invalid_argument);
}

TEST(Metadata, c_interface_writes_the_cpp_file_and_points_into_the_file_read) {
    const Blocks blocks;
    const uint32_t width = 40, height = 30, channels = 2;
    const Bytes samples = test::generate_image(test::ImageKind::gradient, width, height, 2, 1);
    EncodeOptions options;
    options.layout = 2;
    options.metadata = blocks.view(false, true, true);
    Bytes expected;
    ASSERT_EQ(encode_image(ImageInfo{width, height, channels}, samples.data(), samples.size(),
                           expected, options),
              Status::ok);

    const tovra_sample_info info{width, height, channels, 8, 0};
    const tovra_encode_options c_options{2, 2};
    const tovra_metadata metadata{
        nullptr, 0, blocks.exif.data(), blocks.exif.size(), blocks.xmp.data(), blocks.xmp.size()};
    // This bound is computed from the image alone and knows nothing of the metadata, so the
    // blocks' sizes and 21 bytes more are added to it.
    Bytes out(tovra_encode_samples_bound(&info) + 21 + blocks.exif.size() + blocks.xmp.size());
    size_t size = 0;
    ASSERT_EQ(tovra_encode_with_metadata(&info, samples.data(), samples.size(), out.data(),
                                         out.size(), &size, &c_options, &metadata),
              TOVRA_OK);
    // Cut to the size reported, so that the comparison covers the file and not the unused rest of
    // the buffer.
    out.resize(size);
    EXPECT_EQ(out, expected);

    tovra_metadata read{};
    ASSERT_EQ(tovra_read_metadata(out.data(), out.size(), &read), TOVRA_OK);
    EXPECT_EQ(read.icc_profile, nullptr);
    EXPECT_EQ(read.icc_profile_size, 0u);
    ASSERT_EQ(read.exif_size, blocks.exif.size());
    // The block is a place in the file passed in and not a copy, so `out` must stay alive and must
    // not be resized while `read` is in use.
    EXPECT_TRUE(read.exif > out.data() && read.exif < out.data() + out.size());
    EXPECT_EQ(Bytes(read.exif, read.exif + read.exif_size), blocks.exif);
    EXPECT_EQ(Bytes(read.xmp, read.xmp + read.xmp_size), blocks.xmp);

    // A header cut inside its blocks, and a layout 1 file, which holds none.
    const size_t cut = size_t(read.xmp - out.data()) + 5;
    // The cut lies five bytes into the XMP packet, the last block, so a header that breaks off
    // inside a block is reported even though EXIF is complete.
    EXPECT_EQ(tovra_read_metadata(out.data(), cut, &read), TOVRA_TRUNCATED_FILE);
    Bytes layout_1(tovra_encode_samples_bound(&info));
    ASSERT_EQ(tovra_encode_samples(&info, samples.data(), samples.size(), layout_1.data(),
                                   layout_1.size(), &size, 1),
              TOVRA_OK);
    ASSERT_EQ(tovra_read_metadata(layout_1.data(), size, &read), TOVRA_OK);
    // The struct was filled by an earlier call, so reading a file without blocks must set all the
    // sizes back to 0.
    EXPECT_EQ(read.exif_size + read.xmp_size + read.icc_profile_size, 0u);
    EXPECT_EQ(tovra_read_metadata(out.data(), out.size(), nullptr), TOVRA_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace tovra
