// Arbitrary bytes as an input file of the tovra command: its PNG (through
// libspng), PNM and PAM readers must refuse with a message or give a picture
// whose samples match its description, with and without --drop-alpha; the
// raw-layout probe of the streamed reader must stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tovra/picture.hpp"

namespace {

void read_as_tovra_does(const uint8_t* data, size_t size, bool drop_alpha) {
    tovra::cli::ReadSettings settings;
    settings.drop_alpha = drop_alpha;
    tovra::cli::Picture picture;
    const tovra::cli::ReadReport report = tovra::cli::read_picture(data, size, settings, picture);
    if (!report.error.empty()) return;
    const tovra::ImageInfo& info = picture.info;
    const bool described = info.width >= 1 && info.width <= 65535 && info.height >= 1 &&
                           info.height <= 65535 && info.channels >= 1 && info.channels <= 4;
    const size_t sample_bytes = info.bits_per_sample > 8 ? 2 : 1;
    if (!described ||
        picture.samples.size() != size_t(info.width) * info.height * info.channels * sample_bytes ||
        (drop_alpha && (info.channels == 2 || info.channels == 4)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the address sanitizer sees any overread.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    std::memcpy(file.get(), data, size);
    read_as_tovra_does(file.get(), size, false);
    read_as_tovra_does(file.get(), size, true);
    tovra::ImageInfo info;
    size_t offset = 0;
    if (tovra::cli::raw_netpbm_layout(file.get(), size, info, offset) && offset > size)
        std::abort();
    return 0;
}
