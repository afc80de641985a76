// Every way to decode a file (in memory, into the caller's rows, streamed,
// the C interface; one thread and four), for tests of what the decoder
// accepts and refuses on each path.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tovra/tovra.h"
#include "tovra/tovra.hpp"

namespace tovra::test {

// The statuses of every way to decode a file, which must agree; on success
// each way's samples must be `expected`.
inline Status decode_every_way(const std::vector<uint8_t>& file, bool canonical,
                               const std::vector<uint8_t>& expected) {
    std::vector<Status> statuses;
    for (const unsigned threads : {1u, 4u}) {
        DecodeOptions options;
        options.threads = threads;
        options.canonical = canonical;
        ImageInfo info;
        std::vector<uint8_t> samples;
        statuses.push_back(decode_image(file.data(), file.size(), info, samples, options));
        EXPECT_TRUE(statuses.back() != Status::ok || samples == expected);

        std::vector<uint8_t> into(expected.size());
        statuses.push_back(
            decode_image(file.data(), file.size(), info, into.data(), 0, into.size(), options));
        EXPECT_TRUE(statuses.back() != Status::ok || into == expected);

        MemorySource source(file.data(), file.size());
        struct Collect final : ByteSink {
            std::vector<uint8_t> bytes;
            Status write(const uint8_t* src, size_t n) override {
                bytes.insert(bytes.end(), src, src + n);
                return Status::ok;
            }
        } sink;
        Status streamed = read_stream_header(source, info);
        if (streamed == Status::ok) streamed = decode_stream(source, info, sink, options);
        statuses.push_back(streamed);
        EXPECT_TRUE(streamed != Status::ok || sink.bytes == expected);

        tovra_decode_options c_options = {threads, 0, 0};
        tovra_sample_info c_info;
        std::vector<uint8_t> c_samples(expected.size());
        const int code = tovra_decode_samples(file.data(), file.size(), &c_info, c_samples.data(),
                                              c_samples.size(), &c_options,
                                              canonical ? TOVRA_DECODE_CANONICAL : 0);
        statuses.push_back(static_cast<Status>(code));
        EXPECT_TRUE(code != TOVRA_OK || c_samples == expected);
    }
    for (const Status s : statuses) EXPECT_EQ(s, statuses[0]) << status_message(s);
    return statuses[0];
}

}  // namespace tovra::test
