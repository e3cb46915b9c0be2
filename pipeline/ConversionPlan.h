// What a configured converter does to the rate, in the terms a user reads: the half-band
// stages, the path a whole block takes, and how late the output is.
#pragma once

#include "dsp/RateConverter.h"

#include <cstdint>

namespace kyn {

enum class EPlanPath {
    PassThrough, // the rates are equal
    Upsample,    // exactly twice the rate: the half-band filter interpolates
    Decimation,  // a power-of-two fraction of the rate: the stages alone
    General,     // the stages (if any), then the fractional interpolator
};

struct CConversionPlan {
    int32_t m_nInRate = 0;
    int32_t m_nOutRate = 0;
    int m_nStages = 0;        // half-band decimation stages
    int32_t m_nStageRate = 0; // the rate after them
    float m_fRatio = 1.0f;    // that rate over the output rate
    EPlanPath m_ePath = EPlanPath::PassThrough;
    // Delay of a low tone through the converter against the input's time stamps, in
    // seconds, as measured on a fresh converter of the same plan (the interpolator may
    // read ahead of the stages' delay); NaN when that could not be measured.
    double m_dLatency = 0;
};

EPlanPath PathOf(const CRateConverter& converter);

// Runs a probe of two seconds of input through a converter of its own (a few milliseconds).
CConversionPlan PlanOf(const CRateConverter& converter);

// One line, lower case: "power-of-two decimation by 4".
const char* DescribePath(EPlanPath ePath);

} // namespace kyn
