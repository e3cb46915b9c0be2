#include "pipeline/TransformPipeline.h"

#include "memory/Allocation.h"
#include "pipeline/SampleCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kyn {
namespace {

int SaturateToInt(uint32_t n) {
    return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The parameters under which the divisions and the encoder are defined.
bool IsUsable(const CStreamParams& params) {
    const uint32_t nOutChannels = params.m_wfOut.nChannels;
    return params.m_nInSampleBytes >= 1 && params.m_wfIn.nChannels != 0 &&
           params.m_wfIn.nBlockAlign != 0 && (nOutChannels == 1 || nOutChannels == 2) &&
           params.m_wfOut.nBlockAlign >= nOutChannels;
}

// Output is written with one block copy: 16-bit mono.
bool IsMonoCopy(const CStreamParams& params) {
    return params.m_wfOut.nChannels == 1 && params.m_wfOut.wBitsPerSample == 16;
}

// Bytes that encoding writes per output frame, which the declared block alignment may
// understate.
uint64_t WrittenFrameBytes(const CStreamParams& params) {
    if (IsMonoCopy(params))
        return sizeof(int16_t);
    return uint64_t{EncodedBytes(params.m_eOutEncoding)} * params.m_wfOut.nChannels;
}

uint64_t FrameBytes(const CStreamParams& params) {
    return std::max<uint64_t>(params.m_wfOut.nBlockAlign, WrittenFrameBytes(params));
}

struct CSizes {
    uint32_t nSamples; // S, input samples of all channels
    uint32_t nFrames;  // F, whole input frames
    uint32_t nNeeded;  // N, the work-buffer capacity this input needs
};

// Sizes for usable parameters and nInBytes of at most INT32_MAX. The estimate is taken on
// the byte count and scaled down like the byte count itself.
CSizes Measure(const CStreamParams& params, const CRateConverter& rate, uint32_t nInBytes) {
    const uint32_t nSampleBytes = static_cast<uint32_t>(params.m_nInSampleBytes);
    const uint32_t nChannels = params.m_wfIn.nChannels;
    CSizes sizes;
    sizes.nSamples = nInBytes / nSampleBytes;
    sizes.nFrames = sizes.nSamples / nChannels;
    const int nEstimate = rate.EstimateOutputLength(static_cast<int>(nInBytes));
    const uint32_t nEstimated =
        static_cast<uint32_t>(std::max(nEstimate, 0)) / nSampleBytes / nChannels;
    sizes.nNeeded = std::max(sizes.nFrames, nEstimated);
    return sizes;
}

bool IsTooLarge(uint32_t nInBytes) {
    return nInBytes > static_cast<uint32_t>(INT_MAX);
}

// Equal rates and the same format in and out: the clean quality hands the bytes on.
bool IsCleanCopy(const CStreamParams& params) {
    const WAVEFORMATEX& in = params.m_wfIn;
    const WAVEFORMATEX& out = params.m_wfOut;
    return in.nSamplesPerSec == out.nSamplesPerSec &&
           params.m_eInEncoding == params.m_eOutEncoding && in.nChannels == out.nChannels &&
           in.nBlockAlign == out.nBlockAlign &&
           params.m_nInSampleBytes == static_cast<int>(EncodedBytes(params.m_eOutEncoding)) &&
           !params.m_bSilence;
}

// Equal rates where the output holds every input value: no dither, the values stay exact.
bool IsCleanExact(const CStreamParams& params) {
    const bool bIntegerIn = params.m_eInEncoding != ESampleEncoding::Float32;
    return params.m_wfIn.nSamplesPerSec == params.m_wfOut.nSamplesPerSec && bIntegerIn &&
           params.m_wfIn.nChannels == params.m_wfOut.nChannels &&
           EncodedBytes(params.m_eOutEncoding) >= EncodedBytes(params.m_eInEncoding);
}

// The output frames of nInBytes more input in the clean quality.
uint32_t CleanFrames(const CStreamParams& params, const CCleanConverter& clean, uint32_t nInBytes) {
    const uint32_t nFrames =
        nInBytes / static_cast<uint32_t>(params.m_nInSampleBytes) / params.m_wfIn.nChannels;
    if (IsCleanCopy(params))
        return nFrames;
    return static_cast<uint32_t>(std::max(clean.MaxOutputFrames(static_cast<int>(nFrames)), 0));
}

uint32_t CleanBytes(const CStreamParams& params, uint32_t nFrames) {
    const uint64_t nBytes = uint64_t{nFrames} * FrameBytes(params);
    return nBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nBytes);
}

} // namespace

CTransformPipeline::CTransformPipeline() : CTransformPipeline(ActiveKernel()) {}

CTransformPipeline::CTransformPipeline(const CKernel& kernel)
    : m_pWork{nullptr, nullptr},
      m_nWorkLen(0), m_Rate{CRateConverter(kernel), CRateConverter(kernel)}, m_nOwedFrames(0),
      m_Clean(kernel), m_pCleanIn(nullptr), m_nCleanInLen(0), m_pCleanOut(nullptr),
      m_nCleanOutLen(0) {}

CTransformPipeline::~CTransformPipeline() {
    DeleteArray(m_pWork[0]);
    DeleteArray(m_pWork[1]);
    DeleteArray(m_pCleanIn);
    DeleteArray(m_pCleanOut);
}

bool CTransformPipeline::Configure(const CStreamParams& params, const CSettings& settings) {
    m_Settings = settings;
    m_Mix.Configure(params.m_wfxIn, params.m_wfOut.nChannels);
    m_Dither.Reset();
    const int nIn = SaturateToInt(static_cast<uint32_t>(params.m_wfIn.nSamplesPerSec));
    const int nOut = SaturateToInt(static_cast<uint32_t>(params.m_wfOut.nSamplesPerSec));
    const bool bOk0 = m_Rate[0].Configure(nIn, nOut);
    const bool bOk1 = m_Rate[1].Configure(nIn, nOut);
    m_nOwedFrames = 0;
    if (!IsClean())
        return bOk0 && bOk1;
    const int nChannels = static_cast<int>(params.m_wfOut.nChannels);
    return bOk0 && bOk1 && m_Clean.Configure(nIn, nOut, nChannels);
}

ETransformResult CTransformPipeline::Process(const CStreamParams& params, const uint8_t* pInput,
                                             uint32_t nInBytes, uint8_t* pOutput,
                                             uint32_t nOutCapacity, uint32_t* pnFrames) {
    *pnFrames = 0;
    if (!IsUsable(params))
        return ETransformResult::BadFormat;
    if (IsTooLarge(nInBytes))
        return ETransformResult::InputTooLarge;
    if (IsClean())
        return ProcessClean(params, pInput, nInBytes, pOutput, nOutCapacity, pnFrames);
    const CSizes sizes = Measure(params, m_Rate[0], nInBytes);

    // Channel 1 failed where channel 0 went on: it takes the same block, still in its work
    // buffer, and drops the result, so that both channels stay at the same stream position.
    if (m_nOwedFrames > 0) {
        if (m_Rate[1].Process(m_pWork[1], static_cast<int>(m_nOwedFrames),
                              SaturateToInt(m_nWorkLen)) < 0)
            return ETransformResult::OutOfMemory;
        m_nOwedFrames = 0;
    }

    // The buffers only grow; the old pair stays until the new one is complete, so a
    // failed allocation leaves a usable state and the next call tries again.
    if (m_pWork[0] == nullptr || sizes.nNeeded > m_nWorkLen) {
        const uint32_t nLength = sizes.nNeeded + 4;
        int16_t* pWork0 = NewArray<int16_t>(nLength);
        int16_t* pWork1 = pWork0 ? NewArray<int16_t>(nLength) : nullptr;
        if (pWork1 == nullptr) {
            DeleteArray(pWork0);
            return ETransformResult::OutOfMemory;
        }
        DeleteArray(m_pWork[0]);
        DeleteArray(m_pWork[1]);
        m_pWork[0] = pWork0;
        m_pWork[1] = pWork1;
        m_nWorkLen = nLength;
    }

    const uint32_t nOutChannels = params.m_wfOut.nChannels;
    const uint32_t nInChannels = params.m_wfIn.nChannels;
    Decode(params, pInput, sizes.nSamples);

    // A silenced stream's zero samples are converted too, so that it lasts as long as its
    // input.
    const int nCount = static_cast<int>(sizes.nFrames);
    const int nCapacity = SaturateToInt(m_nWorkLen);
    // Stereo channels in step convert together; they are out of step only while channel 1
    // owes a block.
    const bool bStereo = nOutChannels == 2 && nInChannels >= 2;
    int nConverted = CRateConverter::kOutOfStep;
    if (bStereo)
        nConverted = CRateConverter::ProcessPair(m_Rate[0], m_Rate[1], m_pWork[0], m_pWork[1],
                                                 nCount, nCapacity);
    if (nConverted == CRateConverter::kOutOfStep) {
        nConverted = m_Rate[0].Process(m_pWork[0], nCount, nCapacity);
        // The count is channel 1's when it converts.
        if (nConverted >= 0 && bStereo) {
            nConverted = m_Rate[1].Process(m_pWork[1], nCount, nCapacity);
            if (nConverted < 0) {
                m_nOwedFrames = sizes.nFrames;
                return ETransformResult::OutOfMemory;
            }
        }
    }
    if (nConverted < 0)
        return ETransformResult::OutOfMemory;
    const uint32_t nFrames = static_cast<uint32_t>(nConverted);

    const uint64_t nWritten = nFrames * WrittenFrameBytes(params);
    const uint64_t nLength = uint64_t{nFrames} * params.m_wfOut.nBlockAlign;
    if (std::max(nWritten, nLength) > nOutCapacity)
        return ETransformResult::OutputTooSmall;

    Encode(params, nFrames, pOutput);
    *pnFrames = nFrames;
    return ETransformResult::Ok;
}

void CTransformPipeline::Decode(const CStreamParams& params, const uint8_t* pInput,
                                uint32_t nSampleCount) {
    const CStreamParams* pParams = &params;
    CStreamParams heard;
    if (m_Settings.m_eMix == EChannelMix::Downmix) {
        // The weights follow the parameters given, should they have changed since Configure.
        if (!m_Mix.IsFor(params.m_wfxIn, params.m_wfOut.nChannels))
            m_Mix.Configure(params.m_wfxIn, params.m_wfOut.nChannels);
        if (!m_Mix.IsFirstTwo()) {
            DecodeMixed(params, m_Mix, pInput, m_pWork, nSampleCount);
            return;
        }
        // Weights that take the first two channels decode as first-two does, so that a mono
        // or stereo input gives the same bytes in either mode; no layout is silenced here.
        heard = params;
        heard.m_bSilence = false;
        pParams = &heard;
    }
    if (params.m_wfOut.nChannels == 1)
        DecodeMono(*pParams, pInput, m_pWork[0], m_nWorkLen, nSampleCount);
    else
        DecodeStereo(*pParams, m_Rate[0].GetKernel(), pInput, m_pWork[0], m_pWork[1], m_nWorkLen,
                     nSampleCount);
}

void CTransformPipeline::Encode(const CStreamParams& params, uint32_t nFrames, uint8_t* pOutput) {
    if (IsMonoCopy(params)) {
        if (nFrames > 0)
            std::memcpy(pOutput, m_pWork[0], size_t{nFrames} * sizeof(int16_t));
        return;
    }
    // Sample index ch + i x channels, written frame by frame so that the index stays
    // within int32 for any output buffer that fits the capacity.
    const size_t nFrameStride = static_cast<size_t>(WrittenFrameBytes(params));
    const int16_t* pWork[2] = {m_pWork[0], m_pWork[params.m_wfIn.nChannels >= 2 ? 1 : 0]};
    // 8-bit output is the only one narrower than the work samples, so the only one that
    // the dither reaches in this path.
    if (m_Settings.m_eDither == EDither::Tpdf &&
        params.m_eOutEncoding == ESampleEncoding::Unsigned8)
        EncodeDithered8(params, pWork, nFrames, nFrameStride, pOutput, &m_Dither);
    else
        EncodeFrames(params, m_Rate[0].GetKernel(), pWork, nFrames, nFrameStride, pOutput);
}

uint32_t CTransformPipeline::MaxOutputBytes(const CStreamParams& params, uint32_t nInBytes) const {
    if (!IsUsable(params) || IsTooLarge(nInBytes))
        return 0;
    if (IsClean())
        return CleanBytes(params, CleanFrames(params, m_Clean, nInBytes));
    const CSizes sizes = Measure(params, m_Rate[0], nInBytes);
    const int nCount = static_cast<int>(sizes.nFrames);
    const int nCapacity = SaturateToInt(std::max(m_nWorkLen, sizes.nNeeded + 4));
    const int nMax = std::max(m_Rate[0].MaxOutputLength(nCount, nCapacity),
                              m_Rate[1].MaxOutputLength(nCount, nCapacity));
    const uint64_t nFrames = static_cast<uint64_t>(std::max(nMax, 0));
    const uint64_t nBytes = nFrames * FrameBytes(params);
    return nBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nBytes);
}

bool CTransformPipeline::Reserve(float** ppBuffer, uint32_t* pnLength, uint64_t nFloats) {
    if (*ppBuffer != nullptr && nFloats <= *pnLength)
        return true;
    if (nFloats > UINT32_MAX)
        return false;
    float* pNew = NewArray<float>(static_cast<size_t>(nFloats));
    if (pNew == nullptr)
        return false;
    DeleteArray(*ppBuffer);
    *ppBuffer = pNew;
    *pnLength = static_cast<uint32_t>(nFloats);
    return true;
}

ETransformResult CTransformPipeline::ProcessClean(const CStreamParams& params,
                                                  const uint8_t* pInput, uint32_t nInBytes,
                                                  uint8_t* pOutput, uint32_t nOutCapacity,
                                                  uint32_t* pnFrames) {
    const uint32_t nInFrames =
        nInBytes / static_cast<uint32_t>(params.m_nInSampleBytes) / params.m_wfIn.nChannels;
    // Sized before anything is taken: a refusal leaves the stream where it was.
    const uint32_t nMaxFrames = CleanFrames(params, m_Clean, nInBytes);
    if (uint64_t{nMaxFrames} * FrameBytes(params) > nOutCapacity)
        return ETransformResult::OutputTooSmall;
    if (IsCleanCopy(params)) {
        if (nInFrames > 0)
            std::memcpy(pOutput, pInput, size_t{nInFrames} * params.m_wfIn.nBlockAlign);
        *pnFrames = nInFrames;
        return ETransformResult::Ok;
    }
    if (!m_Clean.IsConfigured())
        return ETransformResult::OutOfMemory;
    const uint32_t nChannels = params.m_wfOut.nChannels;
    if (!Reserve(&m_pCleanIn, &m_nCleanInLen, uint64_t{nInFrames} * nChannels) ||
        !Reserve(&m_pCleanOut, &m_nCleanOutLen, uint64_t{nMaxFrames} * nChannels))
        return ETransformResult::OutOfMemory;
    const uint32_t nSamples = nInFrames * params.m_wfIn.nChannels;
    const bool bMix = m_Settings.m_eMix == EChannelMix::Downmix;
    if (bMix && !m_Mix.IsFor(params.m_wfxIn, nChannels))
        m_Mix.Configure(params.m_wfxIn, nChannels);
    DecodeFloat(params, bMix ? &m_Mix : nullptr, pInput, m_pCleanIn, nSamples);
    const int nFrames = m_Clean.Process(m_pCleanIn, static_cast<int>(nInFrames), m_pCleanOut,
                                        static_cast<int>(nMaxFrames));
    if (nFrames < 0)
        return ETransformResult::OutputTooSmall;
    EncodeClean(params, static_cast<uint32_t>(nFrames), pOutput);
    *pnFrames = static_cast<uint32_t>(nFrames);
    return ETransformResult::Ok;
}

void CTransformPipeline::EncodeClean(const CStreamParams& params, uint32_t nFrames,
                                     uint8_t* pOutput) {
    // Dither where an integer output rounds; never where the values stay exact.
    const bool bDither = m_Settings.m_eDither == EDither::Tpdf && !IsCleanExact(params);
    EncodeFloat(params, m_pCleanOut, nFrames, static_cast<size_t>(WrittenFrameBytes(params)),
                pOutput, bDither ? &m_Dither : nullptr);
}

uint32_t CTransformPipeline::TailBytes(const CStreamParams& params) const {
    if (!IsUsable(params) || !IsClean() || IsCleanCopy(params))
        return 0;
    return CleanBytes(params, static_cast<uint32_t>(m_Clean.GetTailFrames()));
}

ETransformResult CTransformPipeline::Drain(const CStreamParams& params, uint8_t* pOutput,
                                           uint32_t nOutCapacity, uint32_t* pnFrames) {
    *pnFrames = 0;
    if (!IsUsable(params))
        return ETransformResult::BadFormat;
    if (!IsClean() || IsCleanCopy(params) || !m_Clean.IsConfigured())
        return ETransformResult::Ok;
    const uint32_t nTail = static_cast<uint32_t>(m_Clean.GetTailFrames());
    if (TailBytes(params) > nOutCapacity)
        return ETransformResult::OutputTooSmall;
    if (!Reserve(&m_pCleanOut, &m_nCleanOutLen, uint64_t{nTail} * params.m_wfOut.nChannels))
        return ETransformResult::OutOfMemory;
    const int nFrames = m_Clean.Drain(m_pCleanOut, static_cast<int>(nTail));
    if (nFrames < 0)
        return ETransformResult::OutputTooSmall;
    EncodeClean(params, static_cast<uint32_t>(nFrames), pOutput);
    *pnFrames = static_cast<uint32_t>(nFrames);
    return ETransformResult::Ok;
}

} // namespace kyn
