// The one piece of the module that is not the library: samples of 1 to 4
// channels (8-bit, or deep ones mapped to 8 bits) spread to RGBA for a canvas, here rather than in
// JavaScript, where the same loop took four times as long on a 1024 x 768 photo.
#include <cstddef>
#include <cstdint>

namespace {

// Gray is spread to R, G and B; a missing alpha is opaque.
template <uint32_t Channels>
void expand(const uint8_t* samples, size_t pixels, uint8_t* rgba) noexcept {
    for (size_t i = 0; i < pixels; ++i, samples += Channels, rgba += 4) {
        const bool colour = Channels >= 3;
        rgba[0] = samples[0];
        rgba[1] = colour ? samples[1] : samples[0];
        rgba[2] = colour ? samples[2] : samples[0];
        rgba[3] = Channels % 2 == 0 ? samples[Channels - 1] : 255;
    }
}

// Deep samples mapped to 8 bits for display first: v x 255 / maxval, rounded.
template <uint32_t Channels>
void expand_deep(const uint16_t* samples, size_t pixels, uint32_t maxval, uint8_t* rgba) noexcept {
    uint8_t eight[Channels];
    for (size_t i = 0; i < pixels; ++i, samples += Channels, rgba += 4) {
        for (uint32_t c = 0; c < Channels; ++c)
            eight[c] = uint8_t((uint32_t(samples[c]) * 255 + maxval / 2) / maxval);
        expand<Channels>(eight, 1, rgba);
    }
}

}  // namespace

extern "C" void tovra_web_expand_to_rgba(const uint8_t* samples, size_t pixels, uint32_t channels,
                                         uint8_t* rgba) {
    switch (channels) {
        case 1:
            return expand<1>(samples, pixels, rgba);
        case 2:
            return expand<2>(samples, pixels, rgba);
        case 3:
            return expand<3>(samples, pixels, rgba);
        default:
            return expand<4>(samples, pixels, rgba);
    }
}

extern "C" void tovra_web_expand_deep_to_rgba(const uint16_t* samples, size_t pixels,
                                              uint32_t channels, uint32_t maxval, uint8_t* rgba) {
    switch (channels) {
        case 1:
            return expand_deep<1>(samples, pixels, maxval, rgba);
        case 2:
            return expand_deep<2>(samples, pixels, maxval, rgba);
        case 3:
            return expand_deep<3>(samples, pixels, maxval, rgba);
        default:
            return expand_deep<4>(samples, pixels, maxval, rgba);
    }
}
