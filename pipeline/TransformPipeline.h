// The data path of one media sample: decode into work buffers, convert the rate of each
// channel, encode into the output format. It owns the work buffers and the two rate
// converters; the stream parameters belong to the caller.
#pragma once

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
    // params' layout, and the dither from its seed. False when a converter's stage array
    // cannot be allocated.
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

    const CRateConverter& GetConverter(int nChannel) const { return m_Rate[nChannel]; }
    uint32_t              GetWorkLength() const { return m_nWorkLen; }
    const CSettings&      GetSettings() const { return m_Settings; }

  private:
    void Decode(const CStreamParams& params, const uint8_t* pInput, uint32_t nSampleCount);
    void Encode(const CStreamParams& params, uint32_t nFrames, uint8_t* pOutput);

    int16_t*       m_pWork[2];    // work buffers of output channels 0 and 1
    uint32_t       m_nWorkLen;    // capacity of each work buffer in samples
    CRateConverter m_Rate[2];     // rate converters of output channels 0 and 1
    uint32_t       m_nOwedFrames; // frames of m_pWork[1] that m_Rate[1] failed to take
    CSettings      m_Settings;    // as the last Configure was given them
    CChannelMix    m_Mix;         // the downmix weights, when m_Settings asks for them
    CTpdfDither    m_Dither;      // the dither's generator, when m_Settings asks for it
};

} // namespace kyn
