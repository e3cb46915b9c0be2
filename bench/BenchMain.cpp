// The benchmark program: a global operator new that counts its calls, and a console
// reporter that, after the run, sets our conversions against each peer's.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace kyn::bench {
// Routes the forms of operator new through two helpers that bump one shared counter before asking
// the C heap for memory, and the forms of delete to free. main registers the cases, lets the
// library take its flags, then runs them with CRatioReporter. As runs arrive the reporter stores
// one set of figures per case name; Finalize then pairs cases by rebuilding names from their
// parts. The tables thus rest on the names and counters chosen where the cases are registered and
// run: change a prefix there and rows vanish here.
std::atomic<long> g_nGlobalNewCount{0};
} // namespace kyn::bench

namespace {

void* CountedAllocate(std::size_t nBytes) noexcept {
    kyn::bench::g_nGlobalNewCount.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which OrThrow would take for a failure, while operator new has to
    // give a real pointer even for zero bytes.
    return std::malloc(nBytes ? nBytes : 1);
}

void* CountedAllocateAligned(std::size_t nBytes, std::align_val_t nAlign) noexcept {
    kyn::bench::g_nGlobalNewCount.fetch_add(1, std::memory_order_relaxed);
    // For 100 bytes at alignment 64 the rounding below gives (100 + 63) / 64 * 64 = 128; a request
    // for 0 bytes counts as 1 and gives 64.
    const auto nA = static_cast<std::size_t>(nAlign);
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(nA, (std::max<std::size_t>(nBytes, 1) + nA - 1) / nA * nA);
}

void* OrThrow(void* p) {
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

// Replaces the standard library's version for the whole program. Memory that C code takes with
// malloc directly does not show in the count.
void* operator new(std::size_t n) {
    return OrThrow(CountedAllocate(n));
}
void* operator new[](std::size_t n) {
    return OrThrow(CountedAllocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAllocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAllocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return OrThrow(CountedAllocateAligned(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return OrThrow(CountedAllocateAligned(n, a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAllocateAligned(n, a);
}
// One free serves all the delete forms because both helpers allocate with malloc or aligned_alloc;
// moving either to another allocator means changing the deletes with it. Null is a no-op.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace kyn::bench {
namespace {

// Keeps each case's figures (the median when repetitions were asked for) and prints the
// comparison tables at the end. Case names are Group/Subject[/Implementation].
class CRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool bMedian =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // run_name lacks the suffix the library adds to aggregates for display, so a median
            // shares its key with the runs it sums up.
            const std::string name = run.run_name.str();
            // The first plain run is kept until a median replaces it. With three repetitions, run
            // 1 is stored, runs 2 and 3 are skipped because the name is present, and the median
            // then overwrites; mean and stddev never pass.
            if (!bMedian && (run.run_type != Run::RT_Iteration || m_Figures.count(name)))
                continue;
            CFigures& f = m_Figures[name];
            // A case sets one of the two rates and Counter gives 0 for the other, so the sum is
            // the one that was set.
            f.m_dRate = Counter(run, "in_frames/s") + Counter(run, "samples/s");
            f.m_dKynAllocs = Counter(run, "kyn_allocs");
            f.m_dNewCalls = Counter(run, "new_calls");
            if (std::find(m_Order.begin(), m_Order.end(), name) == m_Order.end())
                m_Order.push_back(name);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintConversions();
        PrintSilentTail();
    }

  private:
    struct CFigures {
        double m_dRate = 0;
        double m_dKynAllocs = 0;
        double m_dNewCalls = 0;
    };

    static double Counter(const Run& run, const char* pName) {
        const auto it = run.counters.find(pName);
        return it == run.counters.end() ? 0.0 : it->second.value;
    }

    static std::vector<std::string> Split(const std::string& name) {
        std::vector<std::string> parts;
        size_t nStart = 0;
        for (size_t n = name.find('/'); n != std::string::npos; n = name.find('/', nStart)) {
            parts.push_back(name.substr(nStart, n - nStart));
            nStart = n + 1;
        }
        parts.push_back(name.substr(nStart));
        return parts;
    }

    static bool IsOurs(const std::string& impl) { return impl.rfind("kyn", 0) == 0; }

    // Ours per kernel in input frames per second and its allocations in the timed loop,
    // then our rate divided by each peer's (above 1 we are faster), soxr-medium's with the
    // target beside it.
    void PrintConversions() {
        std::vector<std::string> conversions;
        std::vector<std::string> ours;
        std::vector<std::string> peers;
        const auto add = [](std::vector<std::string>& v, const std::string& s) {
            if (std::find(v.begin(), v.end(), s) == v.end())
                v.push_back(s);
        };
        for (const std::string& name : m_Order) {
            const std::vector<std::string> parts = Split(name);
            // CleanPath names have three parts too, so the group must be checked as well as the
            // count.
            if (parts.size() != 3 || parts[0] != "Convert")
                continue;
            add(conversions, parts[1]);
            add(IsOurs(parts[2]) ? ours : peers, parts[2]);
        }
        if (conversions.empty())
            return;
        Print("\nOurs against each peer (input frames/s, ratio = ours / peer)\n");
        Print("%-12s %-16s %9s %7s %17s", "conversion", "ours", "Mfr/s", "allocs",
              "soxr-medium (tgt)");
        for (const std::string& peer : peers)
            Print(" %*s", Width(peer), peer.c_str());
        Print("\n");
        for (const std::string& conversion : conversions)
            for (const std::string& impl : ours)
                PrintConversion(conversion, impl, peers);
        Print("allocs: NewArray calls + global operator new calls in the timed "
              "loop (both should be 0)\n");
    }

    void PrintConversion(const std::string& conversion, const std::string& impl,
                         const std::vector<std::string>& peers) {
        const auto found = m_Figures.find("Convert/" + conversion + "/" + impl);
        if (found == m_Figures.end())
            return;
        const CFigures& f = found->second;
        // 0 stands for no ratio: the peer did not run, failed or has no rate. Otherwise 30 M
        // frames/s against a peer's 20 M gives 1.5.
        const auto ratio = [&](const std::string& peer) {
            const auto it = m_Figures.find("Convert/" + conversion + "/" + peer);
            return it == m_Figures.end() || it->second.m_dRate <= 0
                       ? 0.0
                       : f.m_dRate / it->second.m_dRate;
        };
        const double dMedium = ratio("soxr-medium");
        // The clean quality's target is soxr-medium's speed on every conversion.
        const bool bClean = impl.rfind("kyn-clean-", 0) == 0;
        // A target of 0 is met by any ratio, while a clean case at 0.95 of soxr-medium prints LOW.
        const double dTarget = bClean ? 1.0 : SoxrMediumTarget(conversion);
        Print("%-12s %-16s %9.2f %3.0f+%-3.0f %8.2f (%.1f) %-4s", conversion.c_str(), impl.c_str(),
              f.m_dRate / 1e6, f.m_dKynAllocs, f.m_dNewCalls, dMedium, dTarget,
              dMedium >= dTarget ? "ok" : "LOW");
        for (const std::string& peer : peers) {
            const double d = ratio(peer);
            if (d <= 0)
                Print(" %*s", Width(peer), "-");
            else
                Print(" %*.2f", Width(peer), d);
        }
        Print("\n");
    }

    // Each converter path fed silence after signal, against the same path fed signal.
    void PrintSilentTail() {
        bool bHeader = false;
        for (const std::string& name : m_Order) {
            const std::vector<std::string> parts = Split(name);
            if (parts.size() != 2 || parts[0] != "SilentTail")
                continue;
            const auto signal = m_Figures.find("Path/" + parts[1]);
            if (signal == m_Figures.end())
                continue;
            if (!bHeader) {
                Print("\nSilent tail (samples/s; slowdown = signal / silence)\n");
                Print("%-22s %10s %10s %9s\n", "path", "signal M", "silence M", "slowdown");
                bHeader = true;
            }
            // A name enters m_Order only after ReportRuns has made its entry in m_Figures, so
            // operator[] finds one and adds nothing.
            const double dSilence = m_Figures[name].m_dRate;
            // Signal at 200 M and silence at 100 M print 2.00: above 1, silence costs more than
            // signal.
            Print("%-22s %10.2f %10.2f %9.2f\n", parts[1].c_str(), signal->second.m_dRate / 1e6,
                  dSilence / 1e6, dSilence > 0 ? signal->second.m_dRate / dSilence : 0.0);
        }
    }

    // The attribute counts the implicit this as parameter 1, so the format is 2 and the variable
    // arguments start at 3.
    __attribute__((format(printf, 2, 3))) void Print(const char* pFormat, ...) {
        // vsnprintf cuts its text at 511 characters; rows are built from several calls, so the
        // limit applies to each piece.
        char line[512];
        va_list args;
        va_start(args, pFormat);
        std::vsnprintf(line, sizeof line, pFormat, args);
        va_end(args);
        GetOutputStream() << line;
    }

    // Peer headings and their cells both take their width from here, which keeps those columns
    // aligned.
    static int Width(const std::string& s) { return std::max(6, static_cast<int>(s.size())); }

    std::map<std::string, CFigures> m_Figures;
    // First-seen order for the tables, since the map sorts by name.
    std::vector<std::string> m_Order;
};

} // namespace
} // namespace kyn::bench

int main(int argc, char** argv) {
    kyn::bench::RegisterConversionBenchmarks();
    kyn::bench::RegisterCoreBenchmarks();
    // Initialize removes the flags it knows from argv, so whatever is left for the next check is a
    // mistake on the command line.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kyn::bench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
