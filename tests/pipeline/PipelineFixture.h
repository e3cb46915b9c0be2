// Running the pipeline over whole blocks, for the pipeline tests.
#pragma once

#include "pipeline/TransformPipeline.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kyn::test {

using R = ETransformResult;
constexpr uint8_t kCanary = 0xA5;

struct COutcome {
    R eResult;
    // 12345 unless Process sets it, which shows a call that returns without writing the count.
    uint32_t nFrames;
    std::vector<uint8_t> output; // the whole output buffer
};

// Judges nothing itself, so refused calls can be run through it too; the result and the untouched
// part of the buffer are left to the caller.
inline COutcome Transform(CTransformPipeline& pipe, const CStreamParams& params,
                          const std::vector<uint8_t>& input, uint32_t nCapacity) {
    COutcome outcome{R::Ok, 12345, std::vector<uint8_t>(nCapacity, kCanary)};
    outcome.eResult = pipe.Process(params, input.data(), static_cast<uint32_t>(input.size()),
                                   outcome.output.data(), nCapacity, &outcome.nFrames);
    return outcome;
}

// Runs one block with an output buffer of exactly MaxOutputBytes and returns the output
// data, trimmed to R x nBlockAlign.
inline std::vector<uint8_t> RunBlock(CTransformPipeline& pipe, const CStreamParams& params,
                                     const std::vector<uint8_t>& input) {
    const uint32_t nBound = pipe.MaxOutputBytes(params, static_cast<uint32_t>(input.size()));
    COutcome outcome = Transform(pipe, params, input, nBound);
    EXPECT_EQ(outcome.eResult, R::Ok);
    // The frame count is widened to size_t first, so that the product is not taken in 32 bits. 100
    // stereo 16-bit frames leave 400 bytes.
    outcome.output.resize(size_t{outcome.nFrames} * params.m_wfOut.nBlockAlign);
    return outcome.output;
}

inline std::vector<uint8_t> Samples16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// An odd last byte is dropped: 5 bytes give 2 samples.
inline std::vector<int16_t> As16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The generator is made anew from the seed, so the bytes do not depend on earlier calls.
inline std::vector<uint8_t> Noise(size_t nBytes, uint32_t nSeed) {
    CRandom random(nSeed);
    std::vector<uint8_t> bytes(nBytes);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random.Next() >> 24);
    return bytes;
}

inline std::unique_ptr<CTransformPipeline> MakePipeline(const CStreamParams& params,
                                                        const CSettings& settings = CSettings{}) {
    auto pipe = std::make_unique<CTransformPipeline>();
    // EXPECT, not ASSERT, since ASSERT returns without a value and does not compile in a function
    // with a result. A pipeline that refused its settings is still returned, with the failure
    // recorded.
    EXPECT_TRUE(pipe->Configure(params, settings));
    return pipe;
}

} // namespace kyn::test
