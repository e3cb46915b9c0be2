// The data path of one media sample: decode into work buffers, convert the rate of each
// channel, encode into the output format. It owns the work buffers and the two rate
// converters; the stream parameters belong to the caller.
#pragma once

#include "dsp/CleanConverter.h"
#include "dsp/RateConverter.h"
#include "pipeline/ChannelMix.h"
#include "pipeline/Settings.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TpdfDither.h"

#include <cstdint>

namespace kyn {

enum class ETransformResult {
    Ok,
    OutOfMemory,    // the work buffers (or a converter's buffer) could not be allocated
    OutputTooSmall, // the converted data would not fit nOutCapacity: nothing is written
    BadFormat,      // stream parameters that would divide by zero (refused formats)
    InputTooLarge,  // more input bytes than the converters can count
};

class CTransformPipeline {
  public:
    // The converters run the kernel that dispatch chose, or the one given.
    CTransformPipeline();
    explicit CTransformPipeline(const CKernel& kernel);
    ~CTransformPipeline();
    CTransformPipeline(const CTransformPipeline&) = delete;
    CTransformPipeline& operator=(const CTransformPipeline&) = delete;

    // Configures both converters for the input and output rates of params, channel 0
    // first, and takes the settings for the stream from here on: the downmix weights for
    // params' layout, the dither from its seed, and the quality's path (the clean one
    // configured for the output's channels). False when a converter's stage array or the
    // clean converter's buffers cannot be allocated.
    bool Configure(const CStreamParams& params, const CSettings& settings = CSettings{});

    // Turns nInBytes of input into output frames at pOutput, which has room for
    // nOutCapacity bytes; *pnFrames receives R, the output frame count (0 on failure).
    // The output length in bytes is R x m_wfOut.nBlockAlign.
    ETransformResult Process(const CStreamParams& params, const uint8_t* pInput, uint32_t nInBytes,
                             uint8_t* pOutput, uint32_t nOutCapacity, uint32_t* pnFrames);

    // The most output bytes that one input of nInBytes can produce now (the converters'
    // carried samples and backlog included): an output buffer of this size never fails
    // with OutputTooSmall for an input of at most nInBytes.
    uint32_t MaxOutputBytes(const CStreamParams& params, uint32_t nInBytes) const;

    // The end of the stream: the clean quality writes the frames its converter still
    // holds (so that N input frames give round(N x out rate / in rate) in all) and starts
    // a new stream; the standard quality holds none back and writes nothing. *pnFrames
    // as for Process; TailBytes is the room this needs.
    ETransformResult Drain(const CStreamParams& params, uint8_t* pOutput, uint32_t nOutCapacity,
                           uint32_t* pnFrames);
    uint32_t TailBytes(const CStreamParams& params) const;
    // The clean quality's converter drops what it holds and starts a new stream (a flush,
    // or a tail that cannot be delivered); the standard quality's converters keep their
    // state, as they do at a flush.
    void DiscardTail() { m_Clean.Reset(); }

    const CRateConverter& GetConverter(int nChannel) const { return m_Rate[nChannel]; }
    uint32_t GetWorkLength() const { return m_nWorkLen; }
    const CSettings& GetSettings() const { return m_Settings; }
    const CCleanConverter& GetCleanConverter() const { return m_Clean; }

  private:
    void Decode(const CStreamParams& params, const uint8_t* pInput, uint32_t nSampleCount);
    void Encode(const CStreamParams& params, uint32_t nFrames, uint8_t* pOutput);
    bool IsClean() const { return m_Settings.m_eQuality == EQuality::Clean; }
    ETransformResult ProcessClean(const CStreamParams& params, const uint8_t* pInput,
                                  uint32_t nInBytes, uint8_t* pOutput, uint32_t nOutCapacity,
                                  uint32_t* pnFrames);
    // Grows *ppBuffer to hold nFloats; false when memory is short (the old one then stays).
    static bool Reserve(float** ppBuffer, uint32_t* pnLength, uint64_t nFloats);
    void EncodeClean(const CStreamParams& params, uint32_t nFrames, uint8_t* pOutput);

    int16_t* m_pWork[2];      // work buffers of output channels 0 and 1
    uint32_t m_nWorkLen;      // capacity of each work buffer in samples
    CRateConverter m_Rate[2]; // rate converters of output channels 0 and 1
    uint32_t m_nOwedFrames;   // frames of m_pWork[1] that m_Rate[1] failed to take
    CSettings m_Settings;     // as the last Configure was given them
    CChannelMix m_Mix;        // the downmix weights, when m_Settings asks for them
    CTpdfDither m_Dither;     // the dither's generator, when m_Settings asks for it
    CCleanConverter m_Clean;  // the clean quality's converter, both channels in one
    float* m_pCleanIn;        // owned: decoded input frames of the clean quality
    uint32_t m_nCleanInLen;   // capacity of m_pCleanIn in floats
    float* m_pCleanOut;       // owned: converted frames of the clean quality
    uint32_t m_nCleanOutLen;  // capacity of m_pCleanOut in floats
};

} // namespace kyn
