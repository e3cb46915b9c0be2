/*
 * Turns a setting name into a ready libswresample context. MakeSwr picks the filter values,
 * allocates the context and passes both to Configure, which sets the options and then initialises.
 * A refusal at either stage frees the context, so the caller gets an initialised one or null.
 */
#include "bench/SwrSetup.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kyn::bench {

namespace {

// nFilterSize taps, 2^nPhaseShift phases, a Kaiser window of dKaiserBeta, the cutoff at
// dCutoff of the lower Nyquist; 0 keeps the library's default.
struct CSwrSetting {
    int m_nFilterSize;
    int m_nPhaseShift;
    double m_dKaiserBeta;
    double m_dCutoff;
};

bool Configure(SwrContext* pSwr, const CSwrSetting& setting, int nInRate, int nOutRate,
               int nChannels, AVSampleFormat eFormat) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, nChannels);
    // The chain stops at the first refused option. A zero filter field skips its call, so
    // "swr-default" sets only layouts, rates and formats.
    const bool bSet =
        av_opt_set_chlayout(pSwr, "in_chlayout", &layout, 0) >= 0 &&
        av_opt_set_chlayout(pSwr, "out_chlayout", &layout, 0) >= 0 &&
        av_opt_set_int(pSwr, "in_sample_rate", nInRate, 0) >= 0 &&
        av_opt_set_int(pSwr, "out_sample_rate", nOutRate, 0) >= 0 &&
        av_opt_set_sample_fmt(pSwr, "in_sample_fmt", eFormat, 0) >= 0 &&
        av_opt_set_sample_fmt(pSwr, "out_sample_fmt", eFormat, 0) >= 0 &&
        (!setting.m_nFilterSize ||
         av_opt_set_int(pSwr, "filter_size", setting.m_nFilterSize, 0) >= 0) &&
        (!setting.m_nPhaseShift ||
         av_opt_set_int(pSwr, "phase_shift", setting.m_nPhaseShift, 0) >= 0) &&
        (setting.m_dKaiserBeta == 0.0 ||
         av_opt_set_double(pSwr, "kaiser_beta", setting.m_dKaiserBeta, 0) >= 0) &&
        (setting.m_dCutoff == 0.0 || av_opt_set_double(pSwr, "cutoff", setting.m_dCutoff, 0) >= 0);
    // Reached on failure too, because the result is held in bSet rather than returned early.
    av_channel_layout_uninit(&layout);
    // Options take effect at swr_init, so it comes last.
    return bSet && swr_init(pSwr) >= 0;
}

} // namespace

SwrContext* MakeSwr(const std::string& setting, int nInRate, int nOutRate, int nChannels,
                    AVSampleFormat eFormat) {
    CSwrSetting values{};
    if (setting == "swr-high")
        values = {128, 14, 12.0, 0.94};
    else if (setting != "swr-default")
        return nullptr;
    // Allocated only once the name is known, so the early return has nothing to free.
    SwrContext* pSwr = swr_alloc();
    if (pSwr && !Configure(pSwr, values, nInRate, nOutRate, nChannels, eFormat))
        swr_free(&pSwr);
    // swr_free also nulls the pointer, so a failed Configure returns null here.
    return pSwr;
}

} // namespace kyn::bench
