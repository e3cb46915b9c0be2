#include "filter/base/MediaType.h"

#include "memory/Allocation.h"

#include <cstring>

namespace kyn {

namespace {

// Every block handed across COM comes from the task allocator; the failure hook lets tests
// make any of them fail.
void* TaskAlloc(size_t cb) {
    return ShouldFailAllocation() ? nullptr : CoTaskMemAlloc(cb);
}

// Overwrites the pointers without freeing them, so anything owned must be released first, as Reset
// does.
void InitEmpty(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof mt);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

} // namespace

bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (!IsEqualGUID(a.formattype, b.formattype) || a.cbFormat != b.cbFormat)
        return false;
    return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    InitEmpty(*this);
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt) : AM_MEDIA_TYPE() {
    InitEmpty(*this);
    Set(mt);
}

CMediaType::CMediaType(const CMediaType& mt) : AM_MEDIA_TYPE() {
    InitEmpty(*this);
    Set(mt);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& mt) {
    Set(mt);
    return *this;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
    // For a self-copy, Reset would free the very format block about to be copied.
    if (&mt == this)
        return S_OK;
    Reset();
    const HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr))
        Reset();
    return hr;
}

void CMediaType::Reset() {
    FreeMediaType(*this);
    InitEmpty(*this);
}

BYTE* CMediaType::AllocFormatBuffer(ULONG cb) {
    // A request for 0 bytes still allocates one, so a null result can only mean failure; cbFormat
    // records the 0.
    BYTE* pNew = static_cast<BYTE*>(TaskAlloc(cb ? cb : 1));
    if (!pNew)
        return nullptr;
    std::memset(pNew, 0, cb);
    CoTaskMemFree(pbFormat);
    pbFormat = pNew;
    cbFormat = cb;
    return pNew;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG cb) {
    // CoTaskMemRealloc with size 0 would free the block and return null, which reads as a failure
    // here, hence the minimum of 1.
    BYTE* pNew = ShouldFailAllocation()
                     ? nullptr
                     : static_cast<BYTE*>(CoTaskMemRealloc(pbFormat, cb ? cb : 1));
    if (!pNew)
        return nullptr;
    // Growing from 40 to 48 bytes zeroes the 8 bytes from offset 40; shrinking clears nothing.
    if (cb > cbFormat)
        std::memset(pNew + cbFormat, 0, cb - cbFormat);
    pbFormat = pNew;
    cbFormat = cb;
    return pNew;
}

HRESULT CMediaType::SetFormat(const BYTE* pFormat, ULONG cb) {
    if (!pFormat && cb)
        return E_POINTER;
    BYTE* pNew = static_cast<BYTE*>(TaskAlloc(cb ? cb : 1));
    if (!pNew)
        return E_OUTOFMEMORY;
    if (cb)
        std::memcpy(pNew, pFormat, cb);
    // Freed only after the copy, so pFormat may point into the current block.
    CoTaskMemFree(pbFormat);
    pbFormat = pNew;
    cbFormat = cb;
    return S_OK;
}

bool CMediaType::Equals(const AM_MEDIA_TYPE& mt) const {
    return IsEqualGUID(majortype, mt.majortype) && IsEqualGUID(subtype, mt.subtype) &&
           SameFormat(*this, mt);
}

// A partial type with only majortype set matches every subtype and format of that major type; one
// that names a formattype must also agree in block size and bytes.
bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE& partial) const {
    if (!IsEqualGUID(partial.majortype, GUID_NULL) && !IsEqualGUID(partial.majortype, majortype))
        return false;
    if (!IsEqualGUID(partial.subtype, GUID_NULL) && !IsEqualGUID(partial.subtype, subtype))
        return false;
    return IsEqualGUID(partial.formattype, GUID_NULL) || SameFormat(*this, partial);
}

bool IsCompleteMediaType(const AM_MEDIA_TYPE& mt) {
    return !IsEqualGUID(mt.majortype, GUID_NULL) && !IsEqualGUID(mt.subtype, GUID_NULL) &&
           !IsEqualGUID(mt.formattype, GUID_NULL);
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pDest, const AM_MEDIA_TYPE* pSrc) {
    if (!pDest || !pSrc)
        return E_POINTER;
    *pDest = *pSrc;
    // The struct assignment also copied pSrc's pointer. Clearing it keeps two records from owning
    // one block when there is nothing to copy or the allocation fails.
    pDest->pbFormat = nullptr;
    pDest->cbFormat = 0;
    if (pSrc->cbFormat && pSrc->pbFormat) {
        pDest->pbFormat = static_cast<BYTE*>(TaskAlloc(pSrc->cbFormat));
        if (!pDest->pbFormat) {
            // No reference has been taken yet; if the pointer stayed, a later FreeMediaType would
            // release one that belongs to pSrc.
            pDest->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pDest->pbFormat, pSrc->pbFormat, pSrc->cbFormat);
        pDest->cbFormat = pSrc->cbFormat;
    }
    if (pDest->pUnk)
        pDest->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (!pSrc)
        return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(TaskAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // A failed copy owns neither a format block nor a reference, so freeing the record alone
        // is enough.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

} // namespace kyn
