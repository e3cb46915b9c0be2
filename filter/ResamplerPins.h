// The two pins of the resampler: thin layers over the transform pins that add no
// data. Both use the filter's state lock m_csFilter.
#pragma once

#include "filter/base/TransformInputPin.h"
#include "filter/base/TransformOutputPin.h"

namespace kyn {

class CKynResamplerFilter;

// "In". The base pin already runs NotifyAllocator entirely under the pin lock, which is
// the filter's m_csFilter, so allocator notification is serialised with connection and
// state changes; a null allocator is refused with E_POINTER and the old one kept.
class CKynResamplerInputPin : public CTransformInputPin {
  public:
    CKynResamplerInputPin(CKynResamplerFilter* pFilter, HRESULT* phr);
};

// "Out". Its type check is the resampler's output check alone: the offered output types
// do not depend on the input, so neither the input connection nor CheckTransform is asked.
class CKynResamplerOutputPin : public CTransformOutputPin {
  public:
    CKynResamplerOutputPin(CKynResamplerFilter* pFilter, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
};

} // namespace kyn
