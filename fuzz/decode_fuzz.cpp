// Arbitrary bytes as a compressed file: the decoder must refuse or decode,
// never crash, hang or touch memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "parallel/parallel_coder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One session and one output for the whole run: allocating the
    // workspace for every input would cost most of an execution.
    static tovra::DecodeSession session;
    static std::vector<uint8_t> samples;
    tovra::ImageInfo info;
    if (tovra::decode_image(session, data, size, info, samples, tovra::DecodeOptions{}) ==
            tovra::Status::ok &&
        samples.size() !=
            size_t(info.width) * info.height * info.channels * (info.bits_per_sample > 8 ? 2 : 1))
        std::abort();
    return 0;
}
