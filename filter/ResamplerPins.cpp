/*
 * Ties the two pins to the transform pin bases, and answers output type checks from the proposed
 * type alone, without consulting the filter or its input connection.
 */
#include "filter/ResamplerPins.h"

#include "filter/MediaTypes.h"
#include "filter/ResamplerFilter.h"

namespace kyn {

CKynResamplerInputPin::CKynResamplerInputPin(CKynResamplerFilter* pFilter, HRESULT* phr)
    : CTransformInputPin(pFilter, phr, kKynResamplerInputPin) {}

CKynResamplerOutputPin::CKynResamplerOutputPin(CKynResamplerFilter* pFilter, HRESULT* phr)
    : CTransformOutputPin(pFilter, phr, kKynResamplerOutputPin) {}

HRESULT CKynResamplerOutputPin::CheckMediaType(const CMediaType* pmt) {
    return CheckOutputMediaType(pmt);
}

} // namespace kyn
