// The wave-format records of the platform. The Windows build takes the SDK's own
// definitions; the portable build declares byte-identical ones, so that a format block
// read from a file or handed over by DirectShow can be copied into either.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include <mmreg.h>
#else

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        uint16_t wValidBitsPerSample;
        uint16_t wSamplesPerBlock;
        uint16_t wReserved;
    } Samples;
    uint32_t dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

constexpr uint32_t SPEAKER_FRONT_LEFT = 0x1;
constexpr uint32_t SPEAKER_FRONT_RIGHT = 0x2;
constexpr uint32_t SPEAKER_FRONT_CENTER = 0x4;

#endif

namespace kyn {

// Sub-format identifiers, spelled out once for both builds (the SDK's are link-time
// symbols on Windows, which constant expressions cannot use).
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr uint32_t kWaveFormatExBytes = 18;
constexpr uint32_t kWaveFormatExtensibleBytes = 40;

inline bool SameGuid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

} // namespace kyn

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4, "field offset");
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8, "field offset");
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12, "field offset");
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14, "field offset");
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16, "field offset");
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18, "field offset");
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20, "field offset");
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24, "field offset");
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
