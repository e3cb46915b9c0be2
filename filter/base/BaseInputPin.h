// An input pin that receives samples through IMemInputPin.
#pragma once

#include "filter/base/BasePin.h"

#include <atomic>

namespace kyn {

class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    KYN_DECLARE_IUNKNOWN
    // IMemInputPin, then the base pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // The allocator upstream notified; without one, a new default memory allocator that
    // the pin keeps. The caller receives a reference.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Keeps pAllocator (referenced) in place of the previous one; E_POINTER for null
    // keeps the previous one.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // No requirements: upstream alone sizes the buffers.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Checks that the pin may stream (CheckStreaming); a derived pin processes the sample
    // after this gives S_OK.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Receive for each sample in turn, stopping at the first that is not S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples,
                                 LONG* pnProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin: flushing refuses samples until EndFlush, which also clears a runtime error.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Decommits the allocator, so that an upstream thread waiting for a buffer returns,
    // and clears a runtime error.
    HRESULT Inactive() override;
    // Releases the allocator with the connection.
    HRESULT BreakConnect() override;

    // Whether a sample may be received now: VFW_E_NOT_CONNECTED, S_FALSE while flushing,
    // VFW_E_WRONG_STATE while stopped, VFW_E_RUNTIME_ERROR after an aborted stream.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }
    // Passes a quality message upstream: to the sink set with SetSink, else to the peer.
    HRESULT PassNotify(const Quality& q);

  protected:
    IMemAllocator* m_pAllocator;       // referenced; null until notified or asked for
    BOOL m_bReadOnly;                  // samples from upstream must not be written to
    std::atomic<bool> m_bFlushing;     // between BeginFlush and EndFlush
    std::atomic<bool> m_bRunTimeError; // stream aborted; samples refused until flush/stop
};

} // namespace kyn
