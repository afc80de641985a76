// qoi_tool: the QOI peer as an executable, for the benchmark's like-for-like
// whole-process figures beside the encoder and decoder executables.
//
//   qoi_tool IN.ppm OUT.qoi    reads a binary PPM (P6, maxval 255), writes QOI
//   qoi_tool IN.qoi OUT.ppm    reads QOI, writes a binary PPM
//
// The direction follows the input's first bytes. The work is what the
// encoder executable does: read the whole file into a buffer of its size,
// parse the header, code it with the system's qoi.h (qoi_impl.cpp), write the
// output with as few write calls as the kernel allows. Any failure: a message on standard
// error and exit status 1.
#include <fcntl.h>
#include <qoi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "qoi_tool: %s: %s\n", what, path);
    return 1;
}

// The whole file in a buffer of its size; null on failure.
unsigned char* read_whole(const char* path, size_t& size) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat st;
    unsigned char* data = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        size = static_cast<size_t>(st.st_size);
        data = static_cast<unsigned char*>(std::malloc(size));
        size_t done = 0;
        while (data != nullptr && done < size) {
            const ssize_t got = read(fd, data + done, size - done);
            if (got <= 0) {
                std::free(data);
                data = nullptr;
            } else {
                done += static_cast<size_t>(got);
            }
        }
    }
    close(fd);
    return data;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = write(fd, p, size);
        if (put <= 0) return false;
        p += put, size -= static_cast<size_t>(put);
    }
    return true;
}

// `head` (may be empty), then `body`.
bool write_whole(const char* path, const void* head, size_t head_size, const void* body,
                 size_t body_size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = write_all(fd, head, head_size) && write_all(fd, body, body_size);
    return close(fd) == 0 && ok;
}

// "P6", white space, width, white space, height, white space, "255", one
// white-space byte: the header the benchmark's images have (no comments).
bool parse_ppm(const unsigned char* data, size_t size, unsigned& width, unsigned& height,
               size_t& offset) {
    if (size < 3 || data[0] != 'P' || data[1] != '6') return false;
    size_t at = 2;
    unsigned values[3] = {0, 0, 0};
    for (unsigned& v : values) {
        while (at < size &&
               (data[at] == ' ' || data[at] == '\n' || data[at] == '\r' || data[at] == '\t'))
            ++at;
        if (at >= size || data[at] < '0' || data[at] > '9') return false;
        while (at < size && data[at] >= '0' && data[at] <= '9' && v < 100000)
            v = v * 10 + (data[at++] - '0');
    }
    width = values[0], height = values[1];
    offset = at + 1;
    return values[2] == 255 && width > 0 && height > 0 &&
           offset + size_t(width) * height * 3 <= size;
}

int encode(const char* in, const char* out, unsigned char* data, size_t size) {
    unsigned width = 0, height = 0;
    size_t offset = 0;
    if (!parse_ppm(data, size, width, height, offset)) return fail("not a binary PPM", in);
    const qoi_desc desc = {width, height, 3, QOI_SRGB};
    int length = 0;
    void* coded = qoi_encode(data + offset, &desc, &length);
    if (coded == nullptr) return fail("cannot encode", in);
    const bool written = write_whole(out, nullptr, 0, coded, static_cast<size_t>(length));
    std::free(coded);
    return written ? 0 : fail("cannot write", out);
}

int decode(const char* in, const char* out, const unsigned char* data, size_t size) {
    qoi_desc desc;
    void* pixels = qoi_decode(data, static_cast<int>(size), &desc, 3);
    if (pixels == nullptr) return fail("not a QOI file", in);
    char head[64];
    const int head_size =
        std::snprintf(head, sizeof head, "P6\n%u %u\n255\n", desc.width, desc.height);
    const size_t bytes = size_t(desc.width) * desc.height * 3;
    const bool written = write_whole(out, head, size_t(head_size), pixels, bytes);
    std::free(pixels);
    return written ? 0 : fail("cannot write", out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qoi_tool IN.ppm OUT.qoi | qoi_tool IN.qoi OUT.ppm\n");
        return 1;
    }
    size_t size = 0;
    unsigned char* data = read_whole(argv[1], size);
    if (data == nullptr) return fail("cannot read", argv[1]);
    const bool is_qoi = size >= 4 && std::memcmp(data, "qoif", 4) == 0;
    const int status =
        is_qoi ? decode(argv[1], argv[2], data, size) : encode(argv[1], argv[2], data, size);
    std::free(data);
    return status;
}
