#include "pipeline/ConversionPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kyn {
namespace {

// The probe tone: low enough that its delay is the converter's delay at DC to well within
// a microsecond of the filters' response, long enough that the start has died away.
constexpr int kProbeFrequency = 50;
constexpr double kProbeAmplitude = 16000.0;
constexpr int kProbeBlock = 4096;
// At most this much input (2 s up to about 1 MHz), and at least this many periods measured.
constexpr int64_t kProbeMaxInput = int64_t{1} << 21;
constexpr int64_t kProbeMinPeriods = 4;
constexpr double kPi = 3.14159265358979323846;

// The delay, in seconds, of the probe tone through a fresh converter like converter: the
// phase of the output's second half, in whole periods, against the tone's own. NaN when
// the probe cannot be allocated.
double MeasureLatency(const CRateConverter& converter) {
    const int nIn = converter.GetInRate();
    const int nOut = converter.GetOutRate();
    const int64_t nInput = std::min<int64_t>(int64_t{2} * nIn, kProbeMaxInput);
    // The tone must lie well inside both bands and last long enough to be measured.
    if (std::min(nIn, nOut) < 8 * kProbeFrequency ||
        nInput * kProbeFrequency < 2 * kProbeMinPeriods * int64_t{nIn})
        return std::nan("");
    CRateConverter probe(converter.GetKernel());
    if (!probe.Configure(nIn, nOut))
        return std::nan("");
    const double dOmega = 2.0 * kPi * kProbeFrequency;
    // Room for a whole converted block, so that none is handed on unconverted.
    const int64_t nCapacity = (static_cast<int64_t>(kProbeBlock) * nOut / nIn + 16) * 2;
    std::vector<int16_t> block(static_cast<size_t>(std::max<int64_t>(nCapacity, kProbeBlock)));
    std::vector<int16_t> out;
    for (int64_t nDone = 0; nDone < nInput; nDone += kProbeBlock) {
        for (int i = 0; i < kProbeBlock; ++i)
            block[static_cast<size_t>(i)] = static_cast<int16_t>(
                kProbeAmplitude * std::sin(dOmega * static_cast<double>(nDone + i) / nIn));
        const int n = probe.Process(block.data(), kProbeBlock, static_cast<int>(block.size()));
        if (n < 0)
            return std::nan("");
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    // Whole periods of the tone (as near as samples go) from the middle on.
    const size_t nFirst = out.size() / 2;
    const size_t nPeriods = (out.size() - nFirst) * kProbeFrequency / static_cast<size_t>(nOut);
    const size_t nLast = nFirst + nPeriods * static_cast<size_t>(nOut) / kProbeFrequency;
    double dSin = 0;
    double dCos = 0;
    for (size_t m = nFirst; m < nLast; ++m) {
        const double t = static_cast<double>(m) / nOut;
        dSin += out[m] * std::sin(dOmega * t);
        dCos += out[m] * std::cos(dOmega * t);
    }
    return std::atan2(-dCos, dSin) / dOmega;
}

} // namespace

EPlanPath PathOf(const CRateConverter& converter) {
    const float fRatio = converter.GetRatio();
    if (converter.GetStages() == 0 && fRatio == 1.0f)
        return EPlanPath::PassThrough;
    if (fRatio == 0.5f)
        return EPlanPath::Upsample;
    return fRatio == 1.0f ? EPlanPath::Decimation : EPlanPath::General;
}

CConversionPlan PlanOf(const CRateConverter& converter) {
    CConversionPlan plan;
    plan.m_nInRate = converter.GetInRate();
    plan.m_nOutRate = converter.GetOutRate();
    plan.m_nStages = converter.GetStages();
    plan.m_nStageRate = plan.m_nInRate >> plan.m_nStages;
    plan.m_fRatio = converter.GetRatio();
    plan.m_ePath = PathOf(converter);
    if (plan.m_nInRate > 0 && plan.m_nOutRate > 0)
        plan.m_dLatency = MeasureLatency(converter);
    return plan;
}

const char* DescribePath(EPlanPath ePath) {
    switch (ePath) {
    case EPlanPath::PassThrough:
        return "pass-through";
    case EPlanPath::Upsample:
        return "up-sampling by two";
    case EPlanPath::Decimation:
        return "power-of-two decimation";
    case EPlanPath::General:
        return "general (the fractional interpolator)";
    }
    return "unknown";
}

} // namespace kyn
