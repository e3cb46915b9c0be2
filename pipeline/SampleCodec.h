// Conversion between the interleaved stream formats and 16-bit work samples. Stateless;
// the caller guarantees the buffer sizes (see each function).
#pragma once

#include "pipeline/StreamParams.h"

#include <cstdint>

namespace kyn {

// Decodes nSampleCount interleaved input samples into one work buffer (channels 0 and 1
// averaged). pWork holds at least nCapacity samples and at least nSampleCount / nChannels
// (nSampleCount for 16-bit mono input). Returns the whole input frames.
uint32_t DecodeMono(const CStreamParams& params, const uint8_t* pInput, int16_t* pWork,
                    uint32_t nCapacity, uint32_t nSampleCount);

// As DecodeMono, into one work buffer per output channel (channel 0 left, 1 right).
uint32_t DecodeStereo(const CStreamParams& params, const uint8_t* pInput, int16_t* pWork0,
                      int16_t* pWork1, uint32_t nCapacity, uint32_t nSampleCount);

// Writes the normalised value x as output sample nIndex in the output sample format.
void EncodeSample(const CStreamParams& params, uint8_t* pOutput, int32_t nIndex, float x);

// Writes nFrames work samples, each normalised by 1/32767 in single precision, as sample
// nChannel of frames nFrameStride bytes apart from pOutput: what EncodeSample would write
// for each, with the format chosen once.
void EncodeChannel(const CStreamParams& params, const int16_t* pWork, uint32_t nFrames,
                   uint32_t nChannel, size_t nFrameStride, uint8_t* pOutput);

} // namespace kyn
