#include "pipeline/SampleCodec.h"

#include "dsp/WorkLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kyn {
namespace {

// 1/127 and the 16-, 24- and 32-bit full scales, all exact in single precision.
constexpr float kScale8 = 2113665.0f / 268435456.0f;
constexpr float kScale16 = 1.0f / 32768.0f;
constexpr float kScale24 = 1.0f / 8388608.0f;
constexpr float kScale32 = 1.0f / 2147483648.0f;

// The normalised value of input sample k, by input width.
struct CRead8 {
    static float At(const uint8_t* p, size_t k) {
        return static_cast<float>(static_cast<int>(p[k]) - 128) * kScale8;
    }
};
struct CRead16 {
    static float At(const uint8_t* p, size_t k) {
        const uint8_t* b = p + 2 * k;
        const int16_t s = static_cast<int16_t>(b[0] | (b[1] << 8));
        return static_cast<float>(s) * kScale16;
    }
};
struct CRead24 {
    static float At(const uint8_t* p, size_t k) {
        const uint8_t* b = p + 3 * k;
        int32_t s = b[0] | (b[1] << 8) | (b[2] << 16);
        if (s & 0x800000)
            s -= 0x1000000;
        return static_cast<float>(s) * kScale24;
    }
};
// Rounding s to single precision and then scaling by a power of two rounds s x 2^-31 once.
struct CRead32 {
    static float At(const uint8_t* p, size_t k) {
        const uint8_t* b = p + 4 * k;
        const uint32_t u = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                           (uint32_t{b[3]} << 24);
        return static_cast<float>(static_cast<int32_t>(u)) * kScale32;
    }
};
struct CReadFloat {
    static float At(const uint8_t* p, size_t k) {
        float v;
        std::memcpy(&v, p + 4 * k, sizeof v);
        return v;
    }
};

// v in work steps: v x 32767 truncated, saturated to the int32 range; NaN counts as
// silence. The double product is exact for every single-precision v.
int32_t TruncatedWorkSteps(float v) {
    if (v != v)
        return 0;
    const double d = static_cast<double>(v) * 32767.0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

template <typename TRead>
void DecodeFramesMono(const uint8_t* pInput, int16_t* pWork, uint32_t nFrames, uint32_t nChannels) {
    const uint32_t m = nChannels < 2 ? 1 : 2;
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        int64_t nSum = TruncatedWorkSteps(TRead::At(pInput, k));
        if (m == 2)
            nSum += TruncatedWorkSteps(TRead::At(pInput, k + 1));
        pWork[f] = Saturate16<int16_t>(nSum / m);
    }
}

template <typename TRead>
void DecodeFramesStereo(const uint8_t* pInput, int16_t* pWork0, int16_t* pWork1, uint32_t nFrames,
                        uint32_t nChannels) {
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        pWork0[f] = Saturate16<int16_t>(TruncatedWorkSteps(TRead::At(pInput, k)));
        if (nChannels >= 2)
            pWork1[f] = Saturate16<int16_t>(TruncatedWorkSteps(TRead::At(pInput, k + 1)));
    }
}

template <typename TRead>
void DecodeFramesMixed(const CChannelMix& mix, const uint8_t* pInput, int16_t* const* pWork,
                       uint32_t nFrames, uint32_t nChannels) {
    const uint32_t nSources = std::min(mix.GetSources(), nChannels);
    const uint32_t nOutChannels = mix.GetOutChannels();
    float fFrame[CChannelMix::kMaxSources];
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        for (uint32_t c = 0; c < nSources; ++c)
            fFrame[c] = TRead::At(pInput, k + c);
        for (uint32_t ch = 0; ch < nOutChannels; ++ch)
            pWork[ch][f] =
                Saturate16<int16_t>(TruncatedWorkSteps(mix.MixFrame(ch, fFrame, nSources)));
    }
}

// Calls decode with the reader of the input encoding, so each loop is compiled per format.
template <typename TDecode> void ForInputFormat(const CStreamParams& params, TDecode decode) {
    switch (params.m_eInEncoding) {
    case ESampleEncoding::Unsigned8:
        decode(CRead8{});
        break;
    case ESampleEncoding::Signed16:
        decode(CRead16{});
        break;
    case ESampleEncoding::Signed24:
        decode(CRead24{});
        break;
    case ESampleEncoding::Signed32:
        decode(CRead32{});
        break;
    case ESampleEncoding::Float32:
        decode(CReadFloat{});
        break;
    }
}

bool IsMono16(const CStreamParams& params) {
    return params.m_wfIn.nChannels == 1 && params.m_eInEncoding == ESampleEncoding::Signed16;
}

// The input is read as little-endian 16-bit samples, which is the byte order of both
// targets, so the copy keeps every value.
void CopyMono16(const uint8_t* pInput, int16_t* pWork, uint32_t nSampleCount) {
    if (nSampleCount > 0)
        std::memcpy(pWork, pInput, static_cast<size_t>(nSampleCount) * sizeof(int16_t));
}

void FillSilence(int16_t* pWork, uint32_t nCapacity) {
    for (uint32_t i = 0; i < nCapacity; ++i)
        pWork[i] = 0;
}

void WriteLittleEndian(uint8_t* p, int32_t n, int nBytes) {
    const uint32_t u = static_cast<uint32_t>(n);
    for (int b = 0; b < nBytes; ++b)
        p[b] = static_cast<uint8_t>(u >> (8 * b));
}

// Writes the normalised value x as output sample i, by output encoding.
struct CWrite8 {
    static void At(uint8_t* p, size_t i, float x) {
        const float y = x * 127.0f;
        WriteLittleEndian(p + i, TruncateWithin(y + 128.0f, 0, 255, 128), 1);
    }
};
struct CWrite16 {
    static void At(uint8_t* p, size_t i, float x) {
        WriteLittleEndian(p + 2 * i, TruncateWithin(x * 32767.0f, INT16_MIN, INT16_MAX, 0), 2);
    }
};
struct CWrite24 {
    static void At(uint8_t* p, size_t i, float x) {
        WriteLittleEndian(p + 3 * i, TruncateWithin(x * 8388607.0f, -8388608, 8388607, 0), 3);
    }
};
struct CWriteFloat {
    static void At(uint8_t* p, size_t i, float x) { std::memcpy(p + 4 * i, &x, sizeof x); }
};

// Calls encode with the writer of the output encoding, so each loop is compiled per format.
// The stream parameters never choose 4-byte integers for the output, since no output type
// has them.
template <typename TEncode> void ForOutputFormat(const CStreamParams& params, TEncode encode) {
    switch (params.m_eOutEncoding) {
    case ESampleEncoding::Unsigned8:
        encode(CWrite8{});
        break;
    case ESampleEncoding::Signed16:
        encode(CWrite16{});
        break;
    case ESampleEncoding::Signed24:
        encode(CWrite24{});
        break;
    case ESampleEncoding::Signed32:
    case ESampleEncoding::Float32:
        encode(CWriteFloat{});
        break;
    }
}

// fTrue where bTrue, else fFalse: a select of the bits rather than ?:, which the compiler
// would resolve by copying what follows for each limit, leaving a loop that does not
// vectorise.
float Select(bool bTrue, float fTrue, float fFalse) {
    uint32_t nTrue, nFalse;
    std::memcpy(&nTrue, &fTrue, sizeof nTrue);
    std::memcpy(&nFalse, &fFalse, sizeof nFalse);
    const uint32_t nMask = 0u - static_cast<uint32_t>(bTrue);
    const uint32_t nBits = (nTrue & nMask) | (nFalse & ~nMask);
    float f;
    std::memcpy(&f, &nBits, sizeof f);
    return f;
}

// The clean quality's 8-bit reader: full scale 128 like the wider formats.
struct CReadFull8 {
    static float At(const uint8_t* p, size_t k) {
        return static_cast<float>(static_cast<int>(p[k]) - 128) * (1.0f / 128.0f);
    }
};

// The clean quality's float reader: NaN and the infinities are not sample values and would
// keep the filters' states non-finite for a while, so they are read as silence (as the
// standard quality reads NaN); a select keeps the loops vectorised.
struct CReadFiniteFloat {
    static float At(const uint8_t* p, size_t k) {
        const float v = CReadFloat::At(p, k);
        return Select(v - v == 0.0f, v, 0.0f);
    }
};

// Frames of the output's channels from nFrames input frames, a loop per layout so that
// the common ones vectorise: equal counts sample by sample, channels 0 and 1 averaged
// for mono, channel 0 twice for mono into stereo, channels 0 and 1 of wider frames.
template <typename TRead>
void DecodeFramesFloat(const uint8_t* pInput, float* pFrames, uint32_t nFrames, uint32_t nChannels,
                       uint32_t nOutChannels) {
    if (nChannels == nOutChannels) {
        const size_t nSamples = size_t{nFrames} * nChannels;
        for (size_t i = 0; i < nSamples; ++i)
            pFrames[i] = TRead::At(pInput, i);
    } else if (nOutChannels == 1) {
        for (size_t f = 0; f < nFrames; ++f) {
            const size_t k = f * nChannels;
            pFrames[f] = (TRead::At(pInput, k) + TRead::At(pInput, k + 1)) * 0.5f;
        }
    } else {
        const size_t nRight = nChannels < 2 ? 0 : 1;
        for (size_t f = 0; f < nFrames; ++f) {
            const size_t k = f * nChannels;
            pFrames[2 * f] = TRead::At(pInput, k);
            pFrames[2 * f + 1] = TRead::At(pInput, k + nRight);
        }
    }
}

template <typename TRead>
void DecodeFramesMixedFloat(const CChannelMix& mix, const uint8_t* pInput, float* pFrames,
                            uint32_t nFrames, uint32_t nChannels, uint32_t nOutChannels) {
    const uint32_t nSources = std::min(mix.GetSources(), nChannels);
    float fFrame[CChannelMix::kMaxSources];
    for (size_t f = 0; f < nFrames; ++f) {
        for (uint32_t c = 0; c < nSources; ++c)
            fFrame[c] = TRead::At(pInput, f * nChannels + c);
        for (uint32_t ch = 0; ch < nOutChannels; ++ch)
            pFrames[f * nOutChannels + ch] = mix.MixFrame(ch, fFrame, nSources);
    }
}

// x x 2^(bits - 1) for an integer output of NBytes, rounded to the nearest step (halves
// upward) and limited to the format's range; NaN is 0. Exact for every float, in single
// precision and without branches so that loops of it vectorise: the power-of-two scale
// is exact, the limits are, and so are the truncation, the fraction it leaves, which
// alone decides the step (y + 0.5 itself would round, as at 0.5 - 2^-25), and the
// integral result.
template <int NBytes> float NearestStep(float x) {
    constexpr float kScale = static_cast<float>(int64_t{1} << (8 * NBytes - 1));
    const float y = Select(x == x, x * kScale, 0.0f);
    const float fHigh = Select(y < kScale - 1.0f, y, kScale - 1.0f);
    const float fLimited = Select(fHigh > -kScale, fHigh, -kScale);
    const float fTruncated = static_cast<float>(static_cast<int32_t>(fLimited));
    const float fFraction = fLimited - fTruncated;
    return fTruncated + Select(fFraction >= 0.5f, 1.0f, 0.0f) -
           Select(fFraction < -0.5f, 1.0f, 0.0f);
}

// NearestStep with pDither's TPDF added first, in double precision as the dither
// rounds; NaN is 0 and takes no dither value.
template <int NBytes> float DitheredStep(float x, CTpdfDither* pDither) {
    constexpr double kScale = static_cast<double>(int64_t{1} << (8 * NBytes - 1));
    if (x != x)
        return 0.0f;
    const double dStep = pDither->Apply(static_cast<double>(x) * kScale);
    return static_cast<float>(std::max(-kScale, std::min(kScale - 1.0, dStep)));
}

// The integral output step fStep as NBytes little-endian bytes; 8-bit samples are
// unsigned, offset by 128. Two-byte samples are stored whole, as the vectorised loop
// needs, since every target is little-endian.
template <int NBytes> void StoreStep(uint8_t* p, float fStep) {
    const int32_t n = static_cast<int32_t>(fStep);
    if constexpr (NBytes == 1) {
        *p = static_cast<uint8_t>(n + 128);
    } else if constexpr (NBytes == 2) {
        const int16_t s = static_cast<int16_t>(n);
        std::memcpy(p, &s, sizeof s);
    } else {
        WriteLittleEndian(p, n, NBytes);
    }
}

// Calls write(pSamples, nSamples, pOut) on runs of whole frames: one run when the frames
// lie packed, one per frame otherwise.
template <typename TWrite>
void ForFrameRuns(const float* pFrames, uint32_t nFrames, uint32_t nChannels, size_t nSampleBytes,
                  size_t nFrameStride, uint8_t* pOutput, TWrite write) {
    if (nFrameStride == nSampleBytes * nChannels) {
        write(pFrames, size_t{nFrames} * nChannels, pOutput);
        return;
    }
    for (size_t i = 0; i < nFrames; ++i)
        write(pFrames + i * nChannels, size_t{nChannels}, pOutput + i * nFrameStride);
}

template <int NBytes>
void EncodeIntegerFrames(const float* pFrames, uint32_t nFrames, uint32_t nChannels,
                         size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither) {
    const auto round = [](const float* pIn, size_t nSamples, uint8_t* pOut) {
        for (size_t i = 0; i < nSamples; ++i)
            StoreStep<NBytes>(pOut + NBytes * i, NearestStep<NBytes>(pIn[i]));
    };
    const auto dither = [pDither](const float* pIn, size_t nSamples, uint8_t* pOut) {
        for (size_t i = 0; i < nSamples; ++i)
            StoreStep<NBytes>(pOut + NBytes * i, DitheredStep<NBytes>(pIn[i], pDither));
    };
    if (pDither != nullptr)
        ForFrameRuns(pFrames, nFrames, nChannels, NBytes, nFrameStride, pOutput, dither);
    else
        ForFrameRuns(pFrames, nFrames, nChannels, NBytes, nFrameStride, pOutput, round);
}

} // namespace

uint32_t DecodeFloat(const CStreamParams& params, const CChannelMix* pMix, const uint8_t* pInput,
                     float* pFrames, uint32_t nSampleCount) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    const uint32_t nOutChannels = params.m_wfOut.nChannels;
    if (nChannels == 0)
        return 0;
    const uint32_t nFrames = nSampleCount / nChannels;
    if (params.m_bSilence && pMix == nullptr) {
        std::fill(pFrames, pFrames + size_t{nFrames} * nOutChannels, 0.0f);
        return nFrames;
    }
    const auto decode = [&](auto read) {
        if (pMix != nullptr)
            DecodeFramesMixedFloat<decltype(read)>(*pMix, pInput, pFrames, nFrames, nChannels,
                                                   nOutChannels);
        else
            DecodeFramesFloat<decltype(read)>(pInput, pFrames, nFrames, nChannels, nOutChannels);
    };
    if (params.m_eInEncoding == ESampleEncoding::Unsigned8)
        decode(CReadFull8{});
    else if (params.m_eInEncoding == ESampleEncoding::Float32)
        decode(CReadFiniteFloat{});
    else
        ForInputFormat(params, decode);
    return nFrames;
}

void EncodeFloat(const CStreamParams& params, const float* pFrames, uint32_t nFrames,
                 size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither) {
    const uint32_t nChannels = params.m_wfOut.nChannels;
    switch (params.m_eOutEncoding) {
    case ESampleEncoding::Unsigned8:
        EncodeIntegerFrames<1>(pFrames, nFrames, nChannels, nFrameStride, pOutput, pDither);
        break;
    case ESampleEncoding::Signed16:
        EncodeIntegerFrames<2>(pFrames, nFrames, nChannels, nFrameStride, pOutput, pDither);
        break;
    case ESampleEncoding::Signed24:
        EncodeIntegerFrames<3>(pFrames, nFrames, nChannels, nFrameStride, pOutput, pDither);
        break;
    case ESampleEncoding::Signed32:
    case ESampleEncoding::Float32:
        ForFrameRuns(pFrames, nFrames, nChannels, sizeof(float), nFrameStride, pOutput,
                     [](const float* pIn, size_t nSamples, uint8_t* pOut) {
                         if (nSamples > 0)
                             std::memcpy(pOut, pIn, nSamples * sizeof(float));
                     });
        break;
    }
}

uint32_t DecodeMono(const CStreamParams& params, const uint8_t* pInput, int16_t* pWork,
                    uint32_t nCapacity, uint32_t nSampleCount) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    if (nChannels == 0)
        return 0;
    const uint32_t nFrames = nSampleCount / nChannels;
    if (params.m_bSilence) {
        FillSilence(pWork, nCapacity);
        return nFrames;
    }
    if (IsMono16(params)) {
        CopyMono16(pInput, pWork, nSampleCount);
        return nFrames;
    }
    ForInputFormat(params, [&](auto read) {
        DecodeFramesMono<decltype(read)>(pInput, pWork, nFrames, nChannels);
    });
    return nFrames;
}

uint32_t DecodeStereo(const CStreamParams& params, const CKernel& kernel, const uint8_t* pInput,
                      int16_t* pWork0, int16_t* pWork1, uint32_t nCapacity, uint32_t nSampleCount) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    if (nChannels == 0)
        return 0;
    const uint32_t nFrames = nSampleCount / nChannels;
    if (params.m_bSilence) {
        FillSilence(pWork0, nCapacity);
        FillSilence(pWork1, nCapacity);
        return nFrames;
    }
    if (IsMono16(params)) {
        CopyMono16(pInput, pWork0, nSampleCount);
        return nFrames;
    }
    if (nChannels == 2 && params.m_eInEncoding == ESampleEncoding::Signed16) {
        kernel.m_pDecodeStereo16(pInput, nFrames, pWork0, pWork1);
        return nFrames;
    }
    ForInputFormat(params, [&](auto read) {
        DecodeFramesStereo<decltype(read)>(pInput, pWork0, pWork1, nFrames, nChannels);
    });
    return nFrames;
}

uint32_t DecodeMixed(const CStreamParams& params, const CChannelMix& mix, const uint8_t* pInput,
                     int16_t* const* pWork, uint32_t nSampleCount) {
    const uint32_t nChannels = params.m_wfIn.nChannels;
    if (nChannels == 0)
        return 0;
    const uint32_t nFrames = nSampleCount / nChannels;
    ForInputFormat(params, [&](auto read) {
        DecodeFramesMixed<decltype(read)>(mix, pInput, pWork, nFrames, nChannels);
    });
    return nFrames;
}

void EncodeSample(const CStreamParams& params, uint8_t* pOutput, int32_t nIndex, float x) {
    ForOutputFormat(
        params, [&](auto write) { decltype(write)::At(pOutput, static_cast<size_t>(nIndex), x); });
}

void EncodeChannel(const CStreamParams& params, const int16_t* pWork, uint32_t nFrames,
                   uint32_t nChannel, size_t nFrameStride, uint8_t* pOutput) {
    ForOutputFormat(params, [&](auto write) {
        for (uint32_t i = 0; i < nFrames; ++i) {
            const float x = static_cast<float>(pWork[i]) * kWorkScale;
            decltype(write)::At(pOutput + size_t{i} * nFrameStride, nChannel, x);
        }
    });
}

void EncodeFrames(const CStreamParams& params, const CKernel& kernel, const int16_t* const* pWork,
                  uint32_t nFrames, size_t nFrameStride, uint8_t* pOutput) {
    const uint32_t nChannels = params.m_wfOut.nChannels;
    if (nChannels == 2 && params.m_eOutEncoding == ESampleEncoding::Signed16 && nFrameStride == 4) {
        kernel.m_pEncodeStereo16(pWork[0], pWork[1], nFrames, pOutput);
        return;
    }
    for (uint32_t ch = 0; ch < nChannels; ++ch)
        EncodeChannel(params, pWork[ch], nFrames, ch, nFrameStride, pOutput);
}

void EncodeDithered8(const CStreamParams& params, const int16_t* const* pWork, uint32_t nFrames,
                     size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither) {
    const uint32_t nChannels = params.m_wfOut.nChannels;
    for (uint32_t i = 0; i < nFrames; ++i) {
        uint8_t* pFrame = pOutput + size_t{i} * nFrameStride;
        for (uint32_t ch = 0; ch < nChannels; ++ch) {
            const float x = static_cast<float>(pWork[ch][i]) * kWorkScale;
            const float fStep = pDither->Apply(x * 127.0f);
            WriteLittleEndian(pFrame + ch, TruncateWithin(fStep + 128.0f, 0, 255, 128), 1);
        }
    }
}

} // namespace kyn
