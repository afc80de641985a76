// The library as a server uses it, through the public header alone:
//
//   tovra::encode_bound(info)                   bytes enough for any file of the image
//   tovra::encode_stream(info, source, sink)    coding from and to the caller's own streams
//   tovra::DecodeSession                        workspaces kept from one decode to the next
//   tovra::DecodeOptions{threads, max_pixels}   a cap on the image size a file may claim
//   tovra::decode_image(..., buffer, stride, capacity)   rows into the caller's own buffer
//
// Each step prints one line; the program fails when one does not do what it says.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tovra/tovra.hpp>
#include <vector>

namespace {

// A gray test picture: a gradient with a little noise.
std::vector<uint8_t> make_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> gray(size_t(width) * height);
    uint32_t noise = 777;
    for (size_t i = 0; i < gray.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        gray[i] = static_cast<uint8_t>((i % width + i / width + ((noise >> 16) & 3u)) & 0xFFu);
    }
    return gray;
}

// A source over bytes in memory. A socket's source would loop over its
// reads here: `got` may fall short of n only at the end of the input.
class MemorySource final : public tovra::ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    tovra::Status read(uint8_t* dst, size_t n, size_t& got) override {
        got = n < size_ - pos_ ? n : size_ - pos_;
        std::memcpy(dst, data_ + pos_, got);
        pos_ += got;
        return tovra::Status::ok;
    }
    uint64_t remaining() const override { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A sink into a fixed buffer, refusing what does not fit.
class BufferSink final : public tovra::ByteSink {
  public:
    BufferSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    tovra::Status write(const uint8_t* src, size_t n) override {
        if (n > capacity_ - size_) return tovra::Status::output_too_small;
        std::memcpy(out_ + size_, src, n);
        size_ += n;
        return tovra::Status::ok;
    }
    size_t size() const { return size_; }

  private:
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
};

bool check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

}  // namespace

int main() {
    const tovra::ImageInfo info{600, 450, 1};
    const std::vector<uint8_t> picture = make_picture(info.width, info.height);
    bool all = true;

    // Streaming encode into a buffer of the bound: it can never run short.
    std::vector<uint8_t> file(tovra::encode_bound(info));
    MemorySource samples(picture.data(), picture.size());
    BufferSink sink(file.data(), file.size());
    tovra::Status s = tovra::encode_stream(info, samples, sink, tovra::EncodeOptions{4});
    all &= check(s == tovra::Status::ok && !file.empty(), "encode_stream into encode_bound bytes");
    file.resize(sink.size());

    // Decoding rows 640 bytes apart, into a buffer of the caller's, with a session kept.
    tovra::DecodeSession session;
    const size_t stride = 640;
    std::vector<uint8_t> canvas((info.height - 1) * stride + info.width, 0xEE);
    tovra::ImageInfo got;
    const tovra::DecodeOptions server{0, 4096 * 4096};  // all cores, at most 16 megapixels
    for (int round = 0; round < 2; ++round) {
        s = tovra::decode_image(session, file.data(), file.size(), got, canvas.data(), stride,
                                canvas.size(), server);
        bool same = s == tovra::Status::ok && got.width == info.width;
        for (uint32_t y = 0; same && y < info.height; ++y)
            same = std::memcmp(&canvas[y * stride], &picture[size_t(y) * info.width], info.width) ==
                       0 &&
                   (y + 1 == info.height || canvas[y * stride + info.width] == 0xEE);
        all &= check(same, "strided decode with a kept session");
    }

    // A file claiming more pixels than the server accepts is refused from its header.
    const tovra::DecodeOptions small_only{1, 100 * 100};
    std::vector<uint8_t> back;
    s = tovra::decode_image(session, file.data(), file.size(), got, back, small_only);
    all &=
        check(s == tovra::Status::limit_exceeded && back.capacity() == 0, tovra::status_message(s));

    // Input and output in one buffer are refused, never coded into each other.
    std::vector<uint8_t> shared(file);
    s = tovra::decode_image(shared.data(), shared.size(), got, shared);
    all &= check(s == tovra::Status::invalid_argument, tovra::status_message(s));
    return all ? 0 : 1;
}
