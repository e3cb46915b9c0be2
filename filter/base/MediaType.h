// A media type that owns its format block (allocated with CoTaskMemAlloc, as COM hands
// format blocks across interfaces) and its pUnk reference, plus the helpers for plain
// AM_MEDIA_TYPE records received from or handed to other objects.
#pragma once

#include "filter/base/DShow.h"

namespace kyn {

class CMediaType : public AM_MEDIA_TYPE {
  public:
    // Empty: GUID_NULL everywhere, fixed-size samples of 1 byte, no format block.
    CMediaType();
    // Deep copies; if the format block cannot be copied the copy is empty (IsValid false).
    CMediaType(const AM_MEDIA_TYPE& mt);
    CMediaType(const CMediaType& mt);
    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    CMediaType& operator=(const CMediaType& mt);
    ~CMediaType();

    // Deep copy with a result: E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const AM_MEDIA_TYPE& mt);
    // Back to the empty type, freeing the format block and releasing pUnk.
    void Reset();

    // A zeroed format block of cb bytes replacing the current one; null if out of memory.
    BYTE* AllocFormatBuffer(ULONG cb);
    // Resizes the format block keeping its leading bytes; null (and the old block kept)
    // if out of memory.
    BYTE* ReallocFormatBuffer(ULONG cb);
    // Copies cb bytes into a new format block; E_OUTOFMEMORY keeps the old one.
    HRESULT SetFormat(const BYTE* pFormat, ULONG cb);

    bool IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }
    // Same major type, subtype, format type and format bytes.
    bool Equals(const AM_MEDIA_TYPE& mt) const;
    // True when every GUID of partial that is not GUID_NULL matches this type and, if
    // partial names a format type, the format blocks are equal.
    bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;
};

// True when the type names its major type, subtype and format type (a connection may
// then be tried with it alone).
bool IsCompleteMediaType(const AM_MEDIA_TYPE& mt);
// Same format type and format bytes, whatever the major type and subtype.
bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// Frees the format block and releases pUnk of a record the caller owns.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the record itself (from CreateMediaType or an enumerator).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into a record whose previous contents are not freed; E_OUTOFMEMORY leaves
// *pDest without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pDest, const AM_MEDIA_TYPE* pSrc);
// A CoTaskMemAlloc copy that the receiver frees with DeleteMediaType; null if out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);

} // namespace kyn
