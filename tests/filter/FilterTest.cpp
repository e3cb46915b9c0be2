// The resampler as an object: media-type negotiation, buffer sizing and the transform over
// media samples, without a filter graph. Its interfaces and pins are checked with the
// base layer's contract in BaseContractTest.cpp.
#include "tests/support/dshow/ComTest.h"
#include "tests/support/dshow/ResamplerRig.h"
#include "tests/support/dshow/TestDoubles.h"

#include "pipeline/OutputTypes.h"
#include "pipeline/TransformPipeline.h"

#include <cstring>
#include <string>

namespace kyn::test {
namespace {

// These tests drive the filter's methods directly and compare the results with tables of expected
// values. Type checks and type enumeration mostly need just a bare filter from NewResampler, while
// buffer sizing and Transform need a CRig whose input pin is connected before its output pin.
// OutputType(i) is the yardstick for output types: the pin's enumerator and GetMediaType have to
// agree with it, position by position. Fake allocators and samples stand at the filter's edges,
// supplying figures and recording what the filter asks for or writes. The tests share constant
// tables and small helpers but no changing state, so they can run in any order.
const CFormatDesc kStereo44 = Plain(2, 44100, 16);
const CFormatDesc kMono44 = Plain(1, 44100, 16);

using FilterObjectTest = CComTest;

// CreateInstance is entered with a failure already in hr. It still returns an object and leaves
// the code as it was, and GetPin then answers null for both positions, so a caller has to look at
// hr and not just at the pointer.
TEST_F(FilterObjectTest, StoredFailureCreatesNoPins) {
    HRESULT hr = E_FAIL;
    CUnknown* p = CKynResamplerFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(hr, E_FAIL);
    auto* pFilter = static_cast<CKynResamplerFilter*>(p);
    EXPECT_EQ(pFilter->GetPin(0), nullptr);
    EXPECT_EQ(pFilter->GetPin(1), nullptr);
    // The test has taken no reference on this object, so it ends it with delete. The filters from
    // NewResampler are ended with Release instead.
    delete pFilter;
}

// Fetches the next type of the enumerator, or none.
bool NextType(IEnumMediaTypes* pEnum, CMediaType* pmt) {
    AM_MEDIA_TYPE* p = nullptr;
    ULONG n = 0;
    // With a count of 1, S_OK means that one type was handed over. At the end of the list the
    // enumerator answers S_FALSE and there is nothing to free.
    if (pEnum->Next(1, &p, &n) != S_OK)
        return false;
    EXPECT_EQ(n, 1u);
    pmt->Set(*p);
    // A type fetched from an enumerator belongs to the caller. It is freed after Set, and pmt
    // stays in use beyond this point, so pmt must not share its format block.
    DeleteMediaType(p);
    return true;
}

TEST_F(FilterObjectTest, OutputEnumeratesNothingUnconnectedAnd128TypesInOrderOnceConnected) {
    CRig rig;
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(rig.m_pFilter->GetPin(1)->EnumMediaTypes(&pEnum), S_OK);
    CMediaType mt;
    // Creating the enumerator succeeds even without an input connection; the list is merely empty.
    // A host therefore has to connect the input before it asks the output pin for types.
    EXPECT_FALSE(NextType(pEnum, &mt));
    pEnum->Release();
    ASSERT_EQ(rig.m_pFilter->GetPin(0)->EnumMediaTypes(&pEnum), S_OK);
    EXPECT_FALSE(NextType(pEnum, &mt)) << "the input pin offers no types";
    pEnum->Release();

    ASSERT_EQ(rig.ConnectInput(kStereo44), S_OK);
    // A new enumerator is fetched after connecting, as the one from before was released.
    ASSERT_EQ(rig.m_pFilter->GetPin(1)->EnumMediaTypes(&pEnum), S_OK);
    for (int i = 0; i < kOutputTypeCount; ++i) {
        ASSERT_TRUE(NextType(pEnum, &mt)) << i;
        EXPECT_TRUE(mt.Equals(OutputType(i))) << i;
        // What the pin offers it must also accept, or a host that picks from the list could fail
        // to connect.
        EXPECT_EQ(rig.m_pFilter->GetPin(1)->QueryAccept(&mt), S_OK) << i;
    }
    EXPECT_FALSE(NextType(pEnum, &mt));

    // Several at once, skipping, resetting and cloning.
    EXPECT_EQ(pEnum->Reset(), S_OK);
    // Reset and Skip(10) leave the position at 10, and the clone starts from there. Reading type
    // 10 from the clone must not move the original, which then returns 10, 11 and 12 itself.
    EXPECT_EQ(pEnum->Skip(10), S_OK);
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(pEnum->Clone(&pClone), S_OK);
    ASSERT_TRUE(NextType(pClone, &mt));
    EXPECT_TRUE(mt.Equals(OutputType(10)));
    AM_MEDIA_TYPE* types[3] = {};
    ULONG nFetched = 0;
    ASSERT_EQ(pEnum->Next(3, types, &nFetched), S_OK);
    ASSERT_EQ(nFetched, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(OutputType(10 + i).Equals(*types[i])) << i;
        DeleteMediaType(types[i]);
    }
    // The original stands at 13, so 115 of the 128 types are left and skipping 200 runs past the
    // end. That answers S_FALSE, and the next fetch returns nothing, so there are no types to
    // free.
    EXPECT_EQ(pEnum->Skip(200), S_FALSE);
    EXPECT_EQ(pEnum->Next(3, types, &nFetched), S_FALSE);
    EXPECT_EQ(nFetched, 0u);
    pClone->Release();
    pEnum->Release();
}

// Input blocks with one field changed after the block is built.
struct CInputCase {
    const char* pName;
    CFormatDesc desc;
    uint32_t cbFormat; // 0: the block's own size
    // The expected answer of both CheckInputType and CheckTransform.
    HRESULT hr;
};

// The block is built in full and then cut, so the fields ahead of the cut keep their values and
// the case turns on the length alone.
std::vector<uint8_t> BlockOf(const CInputCase& c) {
    std::vector<uint8_t> block = MakeBlock(c.desc);
    if (c.cbFormat)
        block.resize(c.cbFormat);
    return block;
}

// A braced format lists tag, channels, rate, bits, block align and channel mask. The refused cases
// are otherwise plausible formats with one thing wrong: a 16-byte block, for instance, ends before
// the cbSize field that completes the 18-byte WAVEFORMATEX.
const CInputCase kInputCases[] = {
    {"16-bit stereo", Plain(2, 44100, 16), 0, S_OK},
    {"8-bit mono", Plain(1, 8000, 8), 0, S_OK},
    {"24-bit", Plain(2, 48000, 24), 0, S_OK},
    {"float", Plain(2, 22050, 32), 0, S_OK},
    {"six channels at 96000", Plain(6, 96000, 16), 0, S_OK},
    {"extensible 24-bit, no front speakers",
     {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 0x30},
     0,
     S_OK},
    {"12 bits", {WAVE_FORMAT_PCM, 1, 44100, 12, 2, 0}, 0, S_FALSE},
    {"20 bits", {WAVE_FORMAT_PCM, 1, 44100, 20, 3, 0}, 0, S_FALSE},
    {"tag 2", {2, 1, 44100, 16, 2, 0}, 0, S_FALSE},
    {"16-byte block", Plain(2, 44100, 16), 16, S_FALSE},
    {"extensible in 18 bytes", {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 3}, 18, S_FALSE},
    {"no channels", {WAVE_FORMAT_PCM, 0, 44100, 16, 2, 0}, 0, S_FALSE},
    {"block align below channels", {WAVE_FORMAT_PCM, 2, 44100, 8, 1, 0}, 0, S_FALSE},
    {"block align 0", {WAVE_FORMAT_PCM, 1, 44100, 16, 0, 0}, 0, S_FALSE},
    {"rate 0", {WAVE_FORMAT_PCM, 2, 0, 16, 4, 0}, 0, S_FALSE},
};

TEST_F(FilterObjectTest, InputCheckJudgesTheFormatBlock) {
    CKynResamplerFilter* pFilter = NewResampler();
    // Position 64 is 44100 Hz stereo 16-bit, a valid output, so the result of CheckTransform
    // depends on the input type alone.
    const CMediaType out = OutputType(64);
    for (const CInputCase& c : kInputCases) {
        CMediaType mt = AudioType(BlockOf(c));
        EXPECT_EQ(pFilter->CheckInputType(&mt), c.hr) << c.pName;
        EXPECT_EQ(pFilter->CheckTransform(&mt, &out), c.hr) << c.pName;
        // Neither the major type nor the subtype is examined.
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = GUID_NULL;
        EXPECT_EQ(pFilter->CheckInputType(&mt), c.hr) << c.pName;
    }
    CMediaType mt = AudioType(MakeBlock(kStereo44));
    // The format block is still good here. The format type by itself must cause the refusal,
    // because it says how the block is to be read.
    mt.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(pFilter->CheckInputType(&mt), S_FALSE);
    mt.formattype = FORMAT_WaveFormatEx;
    CoTaskMemFree(mt.pbFormat);
    // cbFormat keeps its old value, so the check has to look at the pointer as well as the length.
    // Clearing the pointer at once also keeps the freed block from being read.
    mt.pbFormat = nullptr;
    EXPECT_EQ(pFilter->CheckInputType(&mt), S_FALSE);
    // A missing type is a caller's error and gives E_POINTER, unlike an unsuitable type, which
    // gives S_FALSE.
    EXPECT_EQ(pFilter->CheckInputType(nullptr), E_POINTER);
    EXPECT_EQ(pFilter->CheckTransform(nullptr, nullptr), E_POINTER);
    pFilter->Release();
}

TEST_F(FilterObjectTest, OutputPinCheckReplacesTheBaseCheck) {
    CKynResamplerFilter* pFilter = NewResampler();
    IPin* pOut = pFilter->GetPin(1);
    // Unconnected input: the output check still judges the type alone.
    for (int i = 0; i < kOutputTypeCount; ++i) {
        const CMediaType mt = OutputType(i);
        EXPECT_EQ(pOut->QueryAccept(&mt), S_OK) << i;
    }
    struct CCase {
        const char* pName;
        CFormatDesc desc;
        uint32_t cbFormat;
        HRESULT hr;
    };
    // The output is narrower than the input: 48000 Hz and 96000 Hz pass the input check but are
    // refused here. The lengths 17 and 39 are one byte short of the 18-byte plain block and the
    // 40-byte extensible one.
    const CCase cases[] = {
        {"44100 stereo 16-bit", Plain(2, 44100, 16), 0, S_OK},
        {"48000", Plain(2, 48000, 16), 0, S_FALSE},
        {"96000", Plain(1, 96000, 16), 0, S_FALSE},
        {"three channels", Plain(3, 44100, 16), 0, S_FALSE},
        {"20 bits", {WAVE_FORMAT_PCM, 1, 44100, 20, 3, 0}, 0, S_FALSE},
        {"tag 2", {2, 1, 44100, 16, 2, 0}, 0, S_FALSE},
        {"17-byte block", Plain(2, 44100, 16), 17, S_FALSE},
        {"extensible in 39 bytes", {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 24, 6, 3}, 39, S_FALSE},
        {"no channels", {WAVE_FORMAT_PCM, 0, 44100, 16, 2, 0}, 0, S_FALSE},
        {"block align below channels", {WAVE_FORMAT_PCM, 2, 44100, 16, 1, 0}, 0, S_FALSE},
    };
    for (const CCase& c : cases) {
        std::vector<uint8_t> block = MakeBlock(c.desc);
        if (c.cbFormat)
            block.resize(c.cbFormat);
        CMediaType mt = AudioType(block);
        // The subtype is not examined, so the good case passes even with GUID_NULL. The major type
        // is: changing it below refuses that same case, where the input check would let it
        // through.
        mt.subtype = GUID_NULL;
        EXPECT_EQ(pOut->QueryAccept(&mt), c.hr) << c.pName;
        mt.majortype = MEDIATYPE_Video;
        EXPECT_EQ(pOut->QueryAccept(&mt), S_FALSE) << c.pName;
    }
    // CheckMediaType is not part of IPin, hence the cast to the base pin.
    EXPECT_EQ(static_cast<CBasePin*>(pFilter->GetPin(1))->CheckMediaType(nullptr), E_POINTER);
    pFilter->Release();
}

TEST_F(FilterObjectTest, GetMediaTypeFillsTheEnumeratedTypes) {
    CKynResamplerFilter* pFilter = NewResampler();
    // Valid positions are 0 to 127. VFW_S_NO_MORE_ITEMS is a success code, so callers must compare
    // with S_OK and not rely on SUCCEEDED.
    for (int nPosition : {-1, -1000, 128, 1000}) {
        CMediaType mt;
        EXPECT_EQ(pFilter->GetMediaType(nPosition, &mt), VFW_S_NO_MORE_ITEMS) << nPosition;
        // The position is judged before the pointer: a null type gives E_POINTER only at a valid
        // position.
        EXPECT_EQ(pFilter->GetMediaType(nPosition, nullptr), VFW_S_NO_MORE_ITEMS) << nPosition;
    }
    EXPECT_EQ(pFilter->GetMediaType(0, nullptr), E_POINTER);

    struct CRow {
        int nPosition;
        WORD nChannels;
        WORD nBits;
        DWORD nRate;
        WORD nTag;
        GUID subtype;
        WORD nBlockAlign;
        ULONG cbFormat;
        // Compared only for the 40-byte blocks; the 18-byte ones have no mask.
        DWORD nMask;
    };
    // In these rows a position is a sum: 64 for stereo, 32 for a null subtype, 8 for each step
    // through 16-bit, 24-bit, float and 8-bit, and then the rate's index. Position 82 is 64 + 16 +
    // 2: stereo, float, 24000 Hz.
    const CRow rows[] = {
        {0, 1, 16, 44100, WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 2, 18, 0},
        {1, 1, 16, 32000, WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 2, 18, 0},
        {9, 1, 24, 32000, WAVE_FORMAT_EXTENSIBLE, MEDIASUBTYPE_PCM, 3, 40, 4},
        {23, 1, 32, 8000, WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT, 4, 18, 0},
        {31, 1, 8, 8000, WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 1, 18, 0},
        {32, 1, 16, 44100, WAVE_FORMAT_PCM, GUID_NULL, 2, 18, 0},
        {40, 1, 24, 44100, WAVE_FORMAT_EXTENSIBLE, GUID_NULL, 3, 40, 4},
        {64, 2, 16, 44100, WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, 4, 18, 0},
        {82, 2, 32, 24000, WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT, 8, 18, 0},
        {96, 2, 16, 44100, WAVE_FORMAT_PCM, GUID_NULL, 4, 18, 0},
        {104, 2, 24, 44100, WAVE_FORMAT_EXTENSIBLE, GUID_NULL, 6, 40, 3},
        {127, 2, 8, 8000, WAVE_FORMAT_PCM, GUID_NULL, 2, 18, 0},
    };
    for (const CRow& r : rows) {
        CMediaType mt;
        ASSERT_EQ(pFilter->GetMediaType(r.nPosition, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, r.subtype)) << r.nPosition;
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(mt.lSampleSize, r.nBlockAlign);
        ASSERT_EQ(mt.cbFormat, r.cbFormat) << r.nPosition;
        // The block may be 18 or 40 bytes long, so it is copied into a zeroed structure of the
        // larger size. The ASSERT on cbFormat above keeps the copy within it.
        WAVEFORMATEXTENSIBLE wfx = {};
        std::memcpy(&wfx, mt.pbFormat, mt.cbFormat);
        EXPECT_EQ(wfx.Format.wFormatTag, r.nTag) << r.nPosition;
        EXPECT_EQ(wfx.Format.nChannels, r.nChannels) << r.nPosition;
        EXPECT_EQ(wfx.Format.nSamplesPerSec, r.nRate) << r.nPosition;
        EXPECT_EQ(wfx.Format.wBitsPerSample, r.nBits) << r.nPosition;
        EXPECT_EQ(wfx.Format.nBlockAlign, r.nBlockAlign) << r.nPosition;
        EXPECT_EQ(wfx.Format.nAvgBytesPerSec, r.nRate * r.nBlockAlign) << r.nPosition;
        // cbSize counts the bytes after the 18-byte header: 0 for a plain block, 22 for an
        // extensible one.
        EXPECT_EQ(wfx.Format.cbSize, r.cbFormat - 18) << r.nPosition;
        if (r.cbFormat == 40) {
            EXPECT_EQ(wfx.Samples.wValidBitsPerSample, 24);
            EXPECT_EQ(wfx.dwChannelMask, r.nMask);
            // The block names PCM even at positions 40 and 104, where the media type's own subtype
            // is null.
            EXPECT_TRUE(IsEqualGUID(wfx.SubFormat, kSubtypePcm));
        }
    }
    pFilter->Release();
}

// Position 64 needs 18 bytes, which the block already has, so the pointer must stay the same.
// Position 72 needs 40 and going back needs 18 again, so cbFormat has to follow in both
// directions.
TEST_F(FilterObjectTest, GetMediaTypeRefillsABlockOfTheRightSizeInPlace) {
    CKynResamplerFilter* pFilter = NewResampler();
    CFakeAllocator unk; // any object will do as pUnk
    CMediaType mt;
    BYTE* pBlock = mt.AllocFormatBuffer(18);
    mt.pUnk = &unk;
    ASSERT_EQ(pFilter->GetMediaType(64, &mt), S_OK);
    EXPECT_EQ(mt.pbFormat, pBlock);
    EXPECT_EQ(mt.pUnk, &unk) << "pUnk is not touched";
    EXPECT_TRUE(mt.Equals(OutputType(64)));
    ASSERT_EQ(pFilter->GetMediaType(72, &mt), S_OK);
    EXPECT_EQ(mt.cbFormat, 40u);
    ASSERT_EQ(pFilter->GetMediaType(64, &mt), S_OK);
    EXPECT_EQ(mt.cbFormat, 18u);
    EXPECT_TRUE(mt.Equals(OutputType(64)));
    // pUnk was set without AddRef, so it is cleared before mt goes, lest a reference be released
    // that was never taken.
    mt.pUnk = nullptr;
    pFilter->Release();
}

struct CBufferCase {
    const char* pName;
    CFormatDesc in;
    int nOutPosition;
    LONG nInBuffer; // the input allocator's cbBuffer
    LONG nExpected; // requested cbBuffer
    // In the table this is the largest power of two that divides the output frame: 4 for 4 bytes,
    // 2 for 6, 1 for 3 and 8 for 8.
    LONG nAlign;    // requested cbAlign
};

// At an unchanged rate 4096 bytes of 16-bit stereo are 1024 frames, and the request is for 1026:
// 4104 bytes at 4 per frame, 6156 at 6, 3078 at 3, 8208 at 8. An input size of 0 still leaves
// those two frames, 8 bytes. Halving the rate needs about 2048 bytes, but the request does not go
// below the input's 4096.
const CBufferCase kBufferCases[] = {
    {"unchanged rate", kStereo44, 64, 4096, 4104, 4},
    {"22050 mono to 44100 stereo", Plain(1, 22050, 16), 64, 4410, 17660, 4},
    {"halving: the input size decides", kStereo44, 67, 4096, 4096, 4},
    {"unset input allocator", kStereo44, 64, 0, 8, 4},
    {"24-bit stereo output", kStereo44, 72, 4096, 6156, 2},
    {"24-bit mono output", kStereo44, 8, 4096, 3078, 1},
    {"float stereo output", kStereo44, 80, 4096, 8208, 8},
    {"8000 to 44100", Plain(1, 8000, 16), 64, 4096, 45180, 4},
    // The estimate's margin falls short by two frames here: the converter's bound decides.
    {"8000 stereo to 44100 mono", Plain(2, 8000, 16), 0, 4096, 11298, 2},
};

TEST_F(FilterObjectTest, DecideBufferSizeRequestsRoomForOneInputBuffer) {
    for (const CBufferCase& c : kBufferCases) {
        // The allocators are declared outside the rig's scope, so they outlive it and their
        // reference counts can be read once it has gone.
        CFakeAllocator inAllocator;
        CFakeAllocator outAllocator;
        {
            CRig rig;
            ASSERT_EQ(rig.ConnectInput(c.in), S_OK) << c.pName;
            ASSERT_EQ(rig.ConnectOutput(c.nOutPosition), S_OK) << c.pName;
            inAllocator.m_bReport = true;
            inAllocator.m_Report.cbBuffer = c.nInBuffer;
            // The allocator is handed over after both pins are connected; the direct call below
            // then works from the size it reports.
            ASSERT_EQ(rig.Input()->NotifyAllocator(&inAllocator, FALSE), S_OK);

            ALLOCATOR_PROPERTIES request = {};
            // An arbitrary prefix that the filter has no reason to change: it must reach the
            // allocator as it came.
            request.cbPrefix = 7;
            ASSERT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, &request), S_OK) << c.pName;
            EXPECT_EQ(outAllocator.m_Requested.cBuffers, 2) << c.pName;
            EXPECT_EQ(outAllocator.m_Requested.cbBuffer, c.nExpected) << c.pName;
            EXPECT_EQ(outAllocator.m_Requested.cbAlign, c.nAlign) << c.pName;
            EXPECT_EQ(outAllocator.m_Requested.cbPrefix, 7) << c.pName;

            // Whatever the figure, one full input buffer's output fits.
            CStreamParams params;
            params.SetInputFormat(AsFormat(MakeBlock(c.in)));
            const CMediaType out = OutputType(c.nOutPosition);
            params.SetOutputFormat(reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat));
            CTransformPipeline pipeline;
            // A separate pipeline with the same two formats gives the bound. This guards the table
            // itself: a figure edited to match a smaller request would fail here if a full input
            // buffer could overrun it.
            ASSERT_TRUE(pipeline.Configure(params));
            EXPECT_GE(static_cast<uint32_t>(c.nExpected),
                      pipeline.MaxOutputBytes(params, static_cast<uint32_t>(c.nInBuffer)))
                << c.pName;
        }
        EXPECT_EQ(inAllocator.m_nRef, 1) << "the input pin released the allocator";
    }
}

TEST_F(FilterObjectTest, DecideBufferSizeChecksTheGrantAndItsArguments) {
    // Declared ahead of the rig and so destroyed after it, since the input pin holds this
    // allocator until the rig goes.
    CFakeAllocator inAllocator;
    CFakeAllocator outAllocator;
    CRig rig;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, &request), E_UNEXPECTED);
    // The missing connection is reported ahead of the null arguments. Once both pins are
    // connected, the same nulls give E_POINTER.
    EXPECT_EQ(rig.m_pFilter->DecideBufferSize(nullptr, nullptr), E_UNEXPECTED);
    ASSERT_EQ(rig.ConnectInput(kStereo44), S_OK);
    ASSERT_EQ(rig.ConnectOutput(64), S_OK);
    inAllocator.m_bReport = true;
    inAllocator.m_Report.cbBuffer = 4096;
    ASSERT_EQ(rig.Input()->NotifyAllocator(&inAllocator, FALSE), S_OK);
    EXPECT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, nullptr), E_POINTER);
    EXPECT_EQ(rig.m_pFilter->DecideBufferSize(nullptr, &request), E_POINTER);

    struct CGrant {
        LONG cBuffers;
        LONG cbBuffer;
        HRESULT hr;
    };
    // The filter asks for two buffers of 4104 bytes. A grant of exactly that or more is accepted;
    // a smaller buffer or fewer than two of them fails, however large the one buffer is.
    for (const CGrant& g : {CGrant{2, 8192, S_OK}, CGrant{2, 4104, S_OK}, CGrant{2, 4000, E_FAIL},
                            CGrant{1, 8192, E_FAIL}, CGrant{0, 8192, E_FAIL}}) {
        outAllocator.m_eGrant = CFakeAllocator::EGrant::Chosen;
        outAllocator.m_Grant.cBuffers = g.cBuffers;
        outAllocator.m_Grant.cbBuffer = g.cbBuffer;
        EXPECT_EQ(rig.m_pFilter->DecideBufferSize(&outAllocator, &request), g.hr) << g.cbBuffer;
    }
}

// A connected rig and samples over plain buffers, for Transform called directly.
class CTransformRig {
  public:
    // StartStreaming is called by hand because no graph runs the filter. The checks are EXPECT
    // because a fatal ASSERT returns from its function with a value, which a constructor does not
    // allow; a failure here is recorded and the test goes on.
    CTransformRig(const CFormatDesc& in, int nOutPosition) {
        EXPECT_EQ(m_Rig.ConnectInput(in), S_OK);
        EXPECT_EQ(m_Rig.ConnectOutput(nOutPosition), S_OK);
        EXPECT_EQ(m_Rig.m_pFilter->StartStreaming(), S_OK);
    }
    CRig m_Rig;
};

TEST_F(FilterObjectTest, TransformCopiesDataAndTimes) {
    // Position 0 is 44100 Hz mono 16-bit, the same as the input, so the output must match byte for
    // byte.
    CTransformRig t(kMono44, 0);
    CKynResamplerFilter* pFilter = t.m_Rig.m_pFilter;
    CFakeSample in(4000);
    CFakeSample out(4000);
    for (size_t i = 0; i < in.m_Buffer.size(); ++i)
        in.m_Buffer[i] = static_cast<uint8_t>(i * 7);
    // Half of the buffer is in use: the transform must go by the sample's actual length and not by
    // its capacity.
    in.m_nLength = 2000;

    EXPECT_EQ(pFilter->Transform(nullptr, &out), E_POINTER);
    EXPECT_EQ(pFilter->Transform(&in, nullptr), E_POINTER);
    EXPECT_EQ(out.m_Buffer[0], 0xCD) << "nothing written";

    struct CCase {
        const char* pName;
        int nInTimes;
        REFERENCE_TIME nStart;
        REFERENCE_TIME nStop;
        // With only a start time on the input, the output still gets both, its stop one unit after
        // the start: 1000 gives 1001.
        int nOutTimes; // what the output carries afterwards
        REFERENCE_TIME nOutStop;
    };
    for (const CCase& c :
         {CCase{"start and stop", 2, 1000, 5000, 2, 5000}, CCase{"start only", 1, 1000, 0, 2, 1001},
          CCase{"none: the framework's times stay", 0, 0, 0, 2, 99}}) {
        in.m_nTimes = c.nInTimes;
        in.m_nStart = c.nStart;
        in.m_nStop = c.nStop;
        out.m_nTimes = 2;
        out.m_nStart = 1000;
        // The preset stop of 99 shows whether the times were written: it survives when the input
        // has none and is replaced otherwise.
        out.m_nStop = 99;
        ASSERT_EQ(pFilter->Transform(&in, &out), S_OK) << c.pName;
        EXPECT_EQ(out.m_nLength, 2000) << c.pName;
        EXPECT_EQ(std::memcmp(out.m_Buffer.data(), in.m_Buffer.data(), 2000), 0) << c.pName;
        EXPECT_EQ(out.m_nTimes, c.nOutTimes) << c.pName;
        EXPECT_EQ(out.m_nStart, 1000) << c.pName;
        EXPECT_EQ(out.m_nStop, c.nOutStop) << c.pName;
    }

    in.m_nLength = 0;
    ASSERT_EQ(pFilter->Transform(&in, &out), S_OK);
    // Empty input is a success, and the length of 2000 left by the last pass must be overwritten
    // with 0.
    EXPECT_EQ(out.m_nLength, 0);
}

TEST_F(FilterObjectTest, TransformRefusesAnOutputThatDoesNotFit) {
    CTransformRig t(Plain(1, 22050, 16), 64);
    CFakeSample in(2000);
    in.m_nLength = 2000; // 1000 frames, 2000 at 44100 stereo: 8000 bytes
    // One byte short of the need. The size is checked ahead of the writing, so the sample is
    // refused whole and not filled in part.
    CFakeSample small(7999);
    EXPECT_EQ(t.m_Rig.m_pFilter->Transform(&in, &small), VFW_E_BUFFER_OVERFLOW);
    for (uint8_t b : small.m_Buffer)
        ASSERT_EQ(b, 0xCD) << "nothing written";
    // The exact size is enough for this block, although DecideBufferSize asks for some room beyond
    // it: in the table, 2205 such frames become 17640 bytes and the request is 17660.
    CFakeSample fits(8000);
    EXPECT_EQ(t.m_Rig.m_pFilter->Transform(&in, &fits), S_OK);
    EXPECT_EQ(fits.m_nLength, 8000);
}

} // namespace
} // namespace kyn::test
