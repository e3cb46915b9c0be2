// Conversion between the interleaved stream formats and 16-bit work samples. Stateless;
// the caller guarantees the buffer sizes (see each function).
#pragma once

#include "dsp/Kernel.h"
#include "pipeline/ChannelMix.h"
#include "pipeline/StreamParams.h"
#include "pipeline/TpdfDither.h"

#include <cstdint>

namespace kyn {

// Decodes nSampleCount interleaved input samples into one work buffer (channels 0 and 1
// averaged). pWork holds at least nCapacity samples and at least nSampleCount / nChannels
// (nSampleCount for 16-bit mono input). Returns the whole input frames.
uint32_t DecodeMono(const CStreamParams& params, const uint8_t* pInput, int16_t* pWork,
                    uint32_t nCapacity, uint32_t nSampleCount);

// As DecodeMono, into one work buffer per output channel (channel 0 left, 1 right); 16-bit
// stereo input runs the kernel's loop.
uint32_t DecodeStereo(const CStreamParams& params, const CKernel& kernel, const uint8_t* pInput,
                      int16_t* pWork0, int16_t* pWork1, uint32_t nCapacity, uint32_t nSampleCount);

// Decodes into one work buffer per output channel of mix (pWork[0], and pWork[1] for
// stereo), each sample the mix of its frame's normalised samples taken to a work sample as
// the plain decoders take one channel. Reads no layout's silence. Returns the whole frames.
uint32_t DecodeMixed(const CStreamParams& params, const CChannelMix& mix, const uint8_t* pInput,
                     int16_t* const* pWork, uint32_t nSampleCount);

// Writes the normalised value x as output sample nIndex in the output sample format.
void EncodeSample(const CStreamParams& params, uint8_t* pOutput, int32_t nIndex, float x);

// Writes nFrames work samples, each normalised by 1/32767 in single precision, as sample
// nChannel of frames nFrameStride bytes apart from pOutput: what EncodeSample would write
// for each, with the format chosen once.
void EncodeChannel(const CStreamParams& params, const int16_t* pWork, uint32_t nFrames,
                   uint32_t nChannel, size_t nFrameStride, uint8_t* pOutput);

// EncodeChannel for each output channel, pWork[ch] its work samples; packed 16-bit stereo
// output runs the kernel's loop.
void EncodeFrames(const CStreamParams& params, const CKernel& kernel, const int16_t* const* pWork,
                  uint32_t nFrames, size_t nFrameStride, uint8_t* pOutput);

// As EncodeFrames into 8-bit output, with dither added before each sample is rounded to
// the nearest step; the samples take the dither's values in stream order.
void EncodeDithered8(const CStreamParams& params, const int16_t* const* pWork, uint32_t nFrames,
                     size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither);

// The clean quality's codec: normalised floats with full scale 2^(bits - 1) both ways, so
// that a narrower integer format goes into a wider one exactly.

// Decodes nSampleCount interleaved input samples into interleaved frames of the output's
// one or two channels at pFrames (room for nSampleCount / channels frames): channels 0
// and 1 (their mean for mono), zeros for a silenced stream; or the mix's weights when
// pMix is given, which silence no layout. 8-bit input is read as (v - 128) / 128, a NaN
// or infinite float sample as 0.
// Returns the whole frames.
uint32_t DecodeFloat(const CStreamParams& params, const CChannelMix* pMix, const uint8_t* pInput,
                     float* pFrames, uint32_t nSampleCount);

// Writes nFrames interleaved frames of normalised floats into the output format, frames
// nFrameStride bytes apart: float as it is, integers rounded to the nearest step (halves
// upward) and limited to the format's range, with pDither's TPDF added first when given;
// NaN becomes zero.
void EncodeFloat(const CStreamParams& params, const float* pFrames, uint32_t nFrames,
                 size_t nFrameStride, uint8_t* pOutput, CTpdfDither* pDither);

} // namespace kyn
