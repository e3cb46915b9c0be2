#include "pipeline/SampleCodec.h"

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

// v x 32767 truncated, saturated to the int32 range; NaN counts as silence. The double
// product is exact for every single-precision v.
int32_t Term(float v) {
    if (v != v)
        return 0;
    const double d = static_cast<double>(v) * 32767.0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

int16_t Clamp16(int64_t t) {
    if (t > INT16_MAX)
        return INT16_MAX;
    if (t < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(t);
}

template <typename TRead>
void DecodeFramesMono(const uint8_t* pInput, int16_t* pWork, uint32_t nFrames, uint32_t nChannels) {
    const uint32_t m = nChannels < 2 ? 1 : 2;
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        int64_t nSum = Term(TRead::At(pInput, k));
        if (m == 2)
            nSum += Term(TRead::At(pInput, k + 1));
        pWork[f] = Clamp16(nSum / m);
    }
}

template <typename TRead>
void DecodeFramesStereo(const uint8_t* pInput, int16_t* pWork0, int16_t* pWork1, uint32_t nFrames,
                        uint32_t nChannels) {
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        pWork0[f] = Clamp16(Term(TRead::At(pInput, k)));
        if (nChannels >= 2)
            pWork1[f] = Clamp16(Term(TRead::At(pInput, k + 1)));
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
            pWork[ch][f] = Clamp16(Term(mix.MixFrame(ch, fFrame, nSources)));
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

// Limits y to [nMin, nMax] and truncates it; NaN gives the format's zero value nZero.
// Every limit is exact in single precision, so the comparisons decide exactly.
int32_t ClampTruncate(float y, int32_t nMin, int32_t nMax, int32_t nZero) {
    if (y != y)
        return nZero;
    if (y > static_cast<float>(nMax))
        return nMax;
    if (y < static_cast<float>(nMin))
        return nMin;
    return static_cast<int32_t>(y);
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
        WriteLittleEndian(p + i, ClampTruncate(y + 128.0f, 0, 255, 128), 1);
    }
};
struct CWrite16 {
    static void At(uint8_t* p, size_t i, float x) {
        WriteLittleEndian(p + 2 * i, ClampTruncate(x * 32767.0f, -32768, 32767, 0), 2);
    }
};
struct CWrite24 {
    static void At(uint8_t* p, size_t i, float x) {
        WriteLittleEndian(p + 3 * i, ClampTruncate(x * 8388607.0f, -8388608, 8388607, 0), 3);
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

// The clean quality's 8-bit reader: full scale 128 like the wider formats.
struct CReadFull8 {
    static float At(const uint8_t* p, size_t k) {
        return static_cast<float>(static_cast<int>(p[k]) - 128) * (1.0f / 128.0f);
    }
};

template <typename TRead>
void DecodeFramesFloat(const CChannelMix* pMix, const uint8_t* pInput, float* pFrames,
                       uint32_t nFrames, uint32_t nChannels, uint32_t nOutChannels) {
    for (uint32_t f = 0; f < nFrames; ++f) {
        const size_t k = static_cast<size_t>(f) * nChannels;
        float* pOut = pFrames + static_cast<size_t>(f) * nOutChannels;
        if (pMix != nullptr) {
            float fFrame[CChannelMix::kMaxSources];
            const uint32_t nSources = std::min(pMix->GetSources(), nChannels);
            for (uint32_t c = 0; c < nSources; ++c)
                fFrame[c] = TRead::At(pInput, k + c);
            for (uint32_t ch = 0; ch < nOutChannels; ++ch)
                pOut[ch] = pMix->MixFrame(ch, fFrame, nSources);
        } else if (nOutChannels == 1) {
            pOut[0] = nChannels < 2 ? TRead::At(pInput, k)
                                    : (TRead::At(pInput, k) + TRead::At(pInput, k + 1)) * 0.5f;
        } else {
            pOut[0] = TRead::At(pInput, k);
            pOut[1] = TRead::At(pInput, nChannels < 2 ? k : k + 1);
        }
    }
}

// Integer output of NBytes: x x 2^(bits - 1), rounded to the nearest step (halves
// upward), limited; NaN is 0. The value is limited first, then floor(y + 0.5) taken by
// truncation and a correction, which the SSE2 baseline does inline where std::floor is a
// call; the dither's own rounding where it is added.
template <int NBytes, bool BDither> int32_t RoundToStep(float x, CTpdfDither* pDither) {
    constexpr double kScale = static_cast<double>(int64_t{1} << (8 * NBytes - 1));
    if (x != x)
        return 0;
    const double dSteps = static_cast<double>(x) * kScale;
    if (BDither)
        return static_cast<int32_t>(
            std::max(-kScale, std::min(kScale - 1.0, pDither->Apply(dSteps))));
    const double dHalfUp = std::min(std::max(dSteps + 0.5, -kScale), kScale - 1.0);
    const int32_t n = static_cast<int32_t>(dHalfUp);
    // A subtraction of the comparison, not a branch: half the samples take it.
    return n - static_cast<int32_t>(static_cast<double>(n) > dHalfUp);
}

template <int NBytes, bool BDither>
void EncodeIntegerFrames(const float* pFrames, uint32_t nFrames, uint32_t nChannels,
                         size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither) {
    for (uint32_t i = 0; i < nFrames; ++i) {
        uint8_t* pFrame = pOutput + size_t{i} * nFrameStride;
        const float* pIn = pFrames + size_t{i} * nChannels;
        for (uint32_t ch = 0; ch < nChannels; ++ch) {
            const int32_t n = RoundToStep<NBytes, BDither>(pIn[ch], pDither);
            // 8-bit samples are unsigned, offset by 128.
            WriteLittleEndian(pFrame + NBytes * ch, NBytes == 1 ? n + 128 : n, NBytes);
        }
    }
}

template <int NBytes>
void EncodeIntegerFrames(const float* pFrames, uint32_t nFrames, uint32_t nChannels,
                         size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither) {
    if (pDither != nullptr)
        EncodeIntegerFrames<NBytes, true>(pFrames, nFrames, nChannels, nFrameStride, pOutput,
                                          pDither);
    else
        EncodeIntegerFrames<NBytes, false>(pFrames, nFrames, nChannels, nFrameStride, pOutput,
                                           nullptr);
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
        DecodeFramesFloat<decltype(read)>(pMix, pInput, pFrames, nFrames, nChannels, nOutChannels);
    };
    if (params.m_eInEncoding == ESampleEncoding::Unsigned8)
        decode(CReadFull8{});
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
        for (uint32_t i = 0; i < nFrames; ++i)
            std::memcpy(pOutput + size_t{i} * nFrameStride, pFrames + size_t{i} * nChannels,
                        nChannels * sizeof(float));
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
            WriteLittleEndian(pFrame + ch, ClampTruncate(fStep + 128.0f, 0, 255, 128), 1);
        }
    }
}

} // namespace kyn
