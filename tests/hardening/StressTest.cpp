// Load and state changes on the filter as the module hands it out: a source pushing on a
// thread of its own while the graph is run, paused, stopped and seeked at random, with a
// reconnection to another format half-way; and a thousand filters created, connected,
// streamed and released with the process's memory measured around them.
#include "tests/support/Signals.h"
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/GraphRig.h"
#include "tests/support/dshow/WaveTypes.h"

#include <KynRsm.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace kyn::test {
namespace {

using FnGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using FnCanUnloadNow = HRESULT(STDAPICALLTYPE*)();

constexpr size_t kBlockFrames = 1024;
constexpr size_t kBlocks = 32;     // the source's stream, repeated
constexpr size_t kCheckBlocks = 4; // output blocks compared after each restart

struct SFormats {
    const char* pName;
    CMediaType in;
    CMediaType out;
    WORD nInChannels;
};

std::vector<std::vector<BYTE>> SourceBlocks(WORD nChannels) {
    std::vector<std::vector<BYTE>> blocks;
    for (size_t n = 0; n < kBlocks; ++n)
        blocks.push_back(Signal16(kBlockFrames, nChannels, n * kBlockFrames));
    return blocks;
}

// Pushes the blocks in a loop on its own thread, from block 0 after every Resume; a new
// segment asked for goes downstream before the next block, as a parser sends it after a
// seek. A push refused while stopped or flushing is tried again a moment later.
class CPusher {
  public:
    CPusher(CTestSourcePin* pPin, std::vector<std::vector<BYTE>> blocks)
        : m_pPin(pPin), m_blocks(std::move(blocks)), m_thread([this] { Loop(); }) {}
    ~CPusher() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
            m_bHold = false;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // Waits, bounded, until the thread is outside every push, and keeps it there.
    bool Hold() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bHold = true;
        return m_cv.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return m_bHeld; });
    }
    // From block 0 of blocks (the same blocks when empty).
    void Resume(std::vector<std::vector<BYTE>> blocks = {}) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!blocks.empty())
                m_blocks = std::move(blocks);
            m_nNext = 0;
            m_bHold = false;
        }
        m_cv.notify_all();
    }
    void RequestNewSegment() { m_bNewSegment = true; }
    long Delivered() const { return m_nDelivered; }

  private:
    void Loop() {
        for (;;) {
            std::vector<BYTE> block;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bHeld = m_bHold;
                m_cv.notify_all();
                m_cv.wait(lock, [&] { return !m_bHold || m_bQuit; });
                m_bHeld = false;
                if (m_bQuit)
                    return;
                block = m_blocks[m_nNext % m_blocks.size()];
            }
            if (m_bNewSegment.exchange(false))
                m_pPin->DeliverNewSegment(0, CTestSource::kDuration, 1.0);
            STestSample s;
            s.data = std::move(block);
            const HRESULT hr = m_pPin->Push(s);
            if (hr == S_OK) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_nNext;
                ++m_nDelivered;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    CTestSourcePin* m_pPin;
    std::vector<std::vector<BYTE>> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bHold = false;
    bool m_bHeld = false;
    bool m_bQuit = false;
    size_t m_nNext = 0;
    std::atomic<bool> m_bNewSegment{false};
    std::atomic<long> m_nDelivered{0};
    std::thread m_thread;
};

// The module loaded as a host loads it; filters come from its class factory.
class StressTest : public CComTest {
  protected:
    void SetUp() override {
        CComTest::SetUp();
        m_hModule = LoadLibraryW(L"KynRsm.dll");
        ASSERT_NE(m_hModule, nullptr);
        const auto pfnGetClassObject = reinterpret_cast<FnGetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
        m_pfnCanUnloadNow = reinterpret_cast<FnCanUnloadNow>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
        ASSERT_NE(pfnGetClassObject, nullptr);
        ASSERT_NE(m_pfnCanUnloadNow, nullptr);
        ASSERT_EQ(pfnGetClassObject(CLSID_KynResampler, IID_IClassFactory,
                                    reinterpret_cast<void**>(&m_pFactory)),
                  S_OK);
    }
    void TearDown() override {
        if (m_pFactory)
            m_pFactory->Release();
        if (m_pfnCanUnloadNow) {
            EXPECT_EQ(m_pfnCanUnloadNow(), S_OK) << "objects of the module left alive";
        }
        if (m_hModule)
            FreeLibrary(m_hModule);
        CComTest::TearDown();
    }

    IBaseFilter* NewFilter() {
        IBaseFilter* pFilter = nullptr;
        EXPECT_EQ(m_pFactory->CreateInstance(nullptr, IID_IBaseFilter,
                                             reinterpret_cast<void**>(&pFilter)),
                  S_OK);
        return pFilter;
    }

    // What a fresh filter makes of the first kCheckBlocks blocks, pushed on this thread.
    std::vector<std::vector<BYTE>> Reference(const SFormats& f) {
        const std::vector<std::vector<BYTE>> blocks = SourceBlocks(f.nInChannels);
        IBaseFilter* pFilter = NewFilter();
        std::vector<std::vector<BYTE>> out;
        {
            CGraphRig rig(pFilter, f.in);
            EXPECT_EQ(rig.ConnectBoth(f.in, f.out), S_OK);
            EXPECT_EQ(rig.m_pControl->Run(), S_OK);
            for (size_t n = 0; n < kCheckBlocks; ++n)
                EXPECT_EQ(rig.Push(blocks[n], 0), S_OK);
            rig.StopAll();
            for (const SReceived& r : rig.m_pSink->Samples())
                out.push_back(r.data);
        }
        EXPECT_EQ(pFilter->Release(), 0u);
        return out;
    }

    HMODULE m_hModule = nullptr;
    FnCanUnloadNow m_pfnCanUnloadNow = nullptr;
    IClassFactory* m_pFactory = nullptr;
};

// Ends the process when the loop stops making progress: a deadlock fails the test instead
// of holding CTest until its time-out.
class CWatchdog {
  public:
    CWatchdog()
        : m_thread([this] {
              long nSeen = -1;
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_bDone; })) {
                  if (m_nBeat == nSeen) {
                      std::fprintf(stderr, "no progress for 30 s: deadlock\n");
                      std::_Exit(3);
                  }
                  nSeen = m_nBeat;
              }
          }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Beat() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nBeat;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_nBeat = 0;
    bool m_bDone = false;
    std::thread m_thread;
};

TEST_F(StressTest, RandomStateChangesWhileStreaming) {
    const SFormats formats[] = {
        {"44100 Hz stereo to 22050 Hz stereo", WaveType(Plain(2, 44100, 16)),
         WaveType(Plain(2, 22050, 16)), 2},
        {"48000 Hz mono to 8000 Hz float stereo", WaveType(Plain(1, 48000, 16)),
         WaveType(Plain(2, 8000, 32)), 1},
    };
    const std::vector<std::vector<BYTE>> references[] = {Reference(formats[0]),
                                                         Reference(formats[1])};
    for (const auto& reference : references)
        ASSERT_EQ(reference.size(), kCheckBlocks);

    constexpr int kTransitions = 1200;
    std::mt19937 rng(20240611);
    IBaseFilter* pFilter = NewFilter();
    int nTransitions = 0;
    int nRestarts = 0;
    long nDelivered = 0;
    {
        CWatchdog watchdog;
        CGraphRig rig(pFilter, formats[0].in);
        ASSERT_EQ(rig.ConnectBoth(formats[0].in, formats[0].out), S_OK);
        size_t nFormat = 0;
        CPusher pusher(rig.m_pSource->Pin(), SourceBlocks(formats[0].nInChannels));
        for (; nTransitions < kTransitions && !HasFatalFailure(); ++nTransitions) {
            SCOPED_TRACE(nTransitions);
            watchdog.Beat();
            if (nTransitions == kTransitions / 2) {
                // Another format in between: stopped, disconnected and connected anew.
                ASSERT_TRUE(pusher.Hold());
                rig.DisconnectAll();
                nFormat = 1;
                ASSERT_EQ(rig.ConnectBoth(formats[1].in, formats[1].out), S_OK);
                pusher.Resume(SourceBlocks(formats[1].nInChannels));
            }
            switch (rng() % 6) {
            case 0:
            case 1:
                EXPECT_TRUE(SUCCEEDED(rig.m_pControl->Run()));
                break;
            case 2:
                EXPECT_TRUE(SUCCEEDED(rig.m_pControl->Pause()));
                break;
            case 3:
                EXPECT_EQ(rig.m_pControl->Stop(), S_OK);
                break;
            case 4: {
                // A seek: the flush comes on this thread, the new segment on the pusher's.
                CTestSourcePin* pPin = rig.m_pSource->Pin();
                EXPECT_EQ(pPin->DeliverBeginFlush(), S_OK);
                EXPECT_EQ(pPin->DeliverEndFlush(), S_OK);
                pusher.RequestNewSegment();
                break;
            }
            case 5: {
                // Stop, run and compare what comes first with a fresh filter's output.
                ASSERT_TRUE(pusher.Hold());
                EXPECT_EQ(rig.m_pControl->Stop(), S_OK);
                rig.m_pSink->ClearSamples();
                EXPECT_TRUE(SUCCEEDED(rig.m_pControl->Run()));
                pusher.Resume();
                ASSERT_TRUE(rig.m_pSink->WaitForSamples(kCheckBlocks, kTimeoutMs));
                const std::vector<SReceived> received = rig.m_pSink->Samples();
                // A restart keeps the interpolator's ring, so once the stream has wrapped
                // it the first outputs read the two slots before slot 0 from the old
                // stream, where a fresh filter reads zeros. Outputs from position 2 on
                // read only new samples.
                const size_t nFrame =
                    reinterpret_cast<const WAVEFORMATEX*>(formats[nFormat].out.pbFormat)
                        ->nBlockAlign;
                const std::vector<BYTE>& first = references[nFormat][0];
                ASSERT_GE(received[0].data.size(), 2 * nFrame);
                EXPECT_TRUE(
                    std::equal(first.begin() + static_cast<ptrdiff_t>(2 * nFrame), first.end(),
                               received[0].data.begin() + static_cast<ptrdiff_t>(2 * nFrame),
                               received[0].data.end()))
                    << formats[nFormat].pName;
                for (size_t n = 1; n < kCheckBlocks; ++n)
                    EXPECT_EQ(references[nFormat][n], received[n].data) << formats[nFormat].pName;
                ++nRestarts;
                break;
            }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        }
        ASSERT_TRUE(pusher.Hold());
        nDelivered = pusher.Delivered();
        rig.StopAll();
    }
    std::printf("%d transitions survived, %d restarts compared, %ld blocks delivered\n",
                nTransitions, nRestarts, nDelivered);
    EXPECT_EQ(nTransitions, kTransitions);
    EXPECT_GT(nRestarts, 0);
    EXPECT_EQ(pFilter->Release(), 0u);
}

// Bytes in use in every heap of the process (Wine reports no private usage through
// GetProcessMemoryInfo): what the filter, COM and the runtime have allocated and kept.
SIZE_T HeapBytesInUse() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    SIZE_T nBytes = 0;
    for (HANDLE hHeap : heaps) {
        if (!HeapLock(hHeap))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(hHeap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                nBytes += entry.cbData;
        HeapUnlock(hHeap);
    }
    return nBytes;
}

SIZE_T PagefileBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

TEST_F(StressTest, AThousandFiltersLeaveMemoryFlat) {
    constexpr int kWarmUp = 50;
    constexpr int kFilters = 1000;
    constexpr SIZE_T kBound = 2u << 20;
    const CMediaType in = WaveType(Plain(2, 44100, 16));
    const CMediaType out = WaveType(Plain(1, 11025, 16));
    const std::vector<BYTE> block = Signal16(kBlockFrames, 2);
    SIZE_T nHeapBefore = 0;
    SIZE_T nPagefileBefore = 0;
    for (int n = 0; n < kWarmUp + kFilters && !HasFailure(); ++n) {
        if (n == kWarmUp) {
            nHeapBefore = HeapBytesInUse();
            nPagefileBefore = PagefileBytes();
        }
        IBaseFilter* pFilter = NewFilter();
        ASSERT_NE(pFilter, nullptr);
        {
            CGraphRig rig(pFilter, in);
            ASSERT_EQ(rig.ConnectBoth(in, out), S_OK);
            ASSERT_EQ(rig.m_pControl->Run(), S_OK);
            for (int nBlock = 0; nBlock < 4; ++nBlock)
                EXPECT_EQ(rig.Push(block, 0), S_OK);
            rig.StopAll();
        }
        EXPECT_EQ(pFilter->Release(), 0u);
    }
    const SIZE_T nHeapAfter = HeapBytesInUse();
    const SIZE_T nPagefileAfter = PagefileBytes();
    std::printf("heap bytes in use after %d warm-up filters: %lu, after %d more: %lu\n", kWarmUp,
                static_cast<unsigned long>(nHeapBefore), kFilters,
                static_cast<unsigned long>(nHeapAfter));
    std::printf("pagefile usage: %lu, then %lu\n", static_cast<unsigned long>(nPagefileBefore),
                static_cast<unsigned long>(nPagefileAfter));
    // Wine's filter graph keeps about 32 bytes for each graph created; the filters keep none.
    ASSERT_GT(nHeapBefore, 0u) << "HeapWalk found nothing";
    EXPECT_LT(nHeapAfter, nHeapBefore + kBound);
    if (nPagefileBefore > 0) {
        EXPECT_LT(nPagefileAfter, nPagefileBefore + kBound);
    }
}

} // namespace
} // namespace kyn::test
