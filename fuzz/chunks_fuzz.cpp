// The decode target with a mutator that knows the file's structure
// (file_mutator.hpp). Random bytes rarely get past the strip and chunk
// lengths, so the plain decode target spends its time on framing errors.
// Here a valid file is parsed into strips and chunks, one field is changed (a
// chunk header's field, the bytes of a count header or of a bitstream, a
// stored symbol, a whole chunk copied from elsewhere, the image's size), and
// the file is written out again with every payload size and strip length
// made to agree, so that the decoder gets as far as the entropy coder and the
// colour transforms with damaged data. Each input is decoded on one thread
// and on three, which must agree, and so again with the canonical check,
// which must give back the input itself when it encodes what it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "parallel/parallel_coder.hpp"

// Only a libFuzzer build mutates; the replay build runs the kept inputs.
#ifdef TOVRA_FUZZ_MUTATOR
#include "file_mutator.hpp"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    using namespace tovra::fuzz;
    std::minstd_rand rng(seed);
    DeepFile deep;
    if (below(rng, 10) != 0 && parse_deep_file(data, size, deep) && mutate_deep_file(deep, rng)) {
        const Bytes out = serialise(deep);
        if (out.size() <= max_size) {
            std::memcpy(data, out.data(), out.size());
            return out.size();
        }
    }
    ParsedFile file;
    // Now and then, and whenever the input is no file, the plain byte mutations.
    if (below(rng, 10) == 0 || !parse_file(data, size, file) ||
        mutate_structure(file, rng) == Mutation::none)
        return LLVMFuzzerMutate(data, size, max_size);
    const Bytes out = serialise(file);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
#endif  // TOVRA_FUZZ_MUTATOR

// The bytes decode_image gives for an image: two a sample past 8 bits.
size_t image_bytes(const tovra::ImageInfo& info) {
    return size_t(info.width) * info.height * info.channels * (info.bits_per_sample > 8 ? 2 : 1);
}

// The encoder's file of a decoded image, in the layout of the file it came from.
tovra::Status encode_again(const tovra::ImageInfo& info, const std::vector<uint8_t>& samples,
                           std::vector<uint8_t>& out) {
    tovra::EncodeOptions options;
    options.layout = info.layout;
    if (info.bits_per_sample <= 8)
        return tovra::encode_image(info, samples.data(), samples.size(), out, options);
    std::vector<uint16_t> words(samples.size() / 2);
    std::memcpy(words.data(), samples.data(), words.size() * 2);
    return tovra::encode_image(info, words.data(), words.size(), out);
}

// The canonical decode of `data`, on one thread and on three (which must
// agree): it refuses what the plain decode refuses, and what it accepts is
// exactly the file the encoder writes for the image it gives.
void check_canonical(const uint8_t* data, size_t size, tovra::Status plain) {
    static tovra::DecodeSession one_thread, three_threads;
    static std::vector<uint8_t> samples, samples_threaded, again;
    tovra::DecodeOptions options{1};
    options.canonical = true;
    tovra::ImageInfo info, info_threaded;
    const tovra::Status status =
        tovra::decode_image(one_thread, data, size, info, samples, options);
    options.threads = 3;
    const tovra::Status threaded =
        tovra::decode_image(three_threads, data, size, info_threaded, samples_threaded, options);
    if (threaded != status || (status == tovra::Status::ok && samples_threaded != samples))
        std::abort();
    if (status != tovra::Status::ok) {
        if (plain == tovra::Status::ok && status != tovra::Status::not_canonical) std::abort();
        return;
    }
    if (plain != tovra::Status::ok) std::abort();
    if (encode_again(info, samples, again) != tovra::Status::ok || again.size() != size ||
        std::memcmp(again.data(), data, size) != 0)
        std::abort();
}

// Decoded on one thread and on three: the status and the samples must agree
// (the tiles of a strip and the strips go to different threads on three).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tovra::DecodeSession one_thread, three_threads;
    static std::vector<uint8_t> samples, samples_threaded;
    tovra::ImageInfo info, info_threaded;
    const tovra::Status status =
        tovra::decode_image(one_thread, data, size, info, samples, tovra::DecodeOptions{1});
    if (status == tovra::Status::ok && samples.size() != image_bytes(info)) std::abort();
    const tovra::Status threaded = tovra::decode_image(three_threads, data, size, info_threaded,
                                                       samples_threaded, tovra::DecodeOptions{3});
    if (threaded != status || (status == tovra::Status::ok && samples_threaded != samples))
        std::abort();
    check_canonical(data, size, status);
    return 0;
}
