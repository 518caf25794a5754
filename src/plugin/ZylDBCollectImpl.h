#pragma once

#include "ICollectPlugin.h"

// The one collector of the module. The host gets its address from CreateObject and
// drives it through ICollectPlugin; the module owns it and destroys it at unload.
class ZylDBCollectImpl final : public ICollectPlugin {
public:
    ZylDBCollectImpl();
    ~ZylDBCollectImpl();

    ZylDBCollectImpl(const ZylDBCollectImpl&) = delete;
    ZylDBCollectImpl& operator=(const ZylDBCollectImpl&) = delete;

#if !defined(_MSC_VER)
    void* TARN_THISCALL ScalarDeletingDestructor(unsigned int flags) override;
#endif
    bool TARN_THISCALL Init(int32_t unused) override;
    bool TARN_THISCALL Reserved2() override;
    bool TARN_THISCALL CollectInfo(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                   int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                   char** ppResult) override;
    bool TARN_THISCALL Reserved4(int32_t a1, int32_t a2) override;
    bool TARN_THISCALL ReleaseInfo(char* pBuffer) override;
    bool TARN_THISCALL GetFixedValue(int* pValue) override;
    bool TARN_THISCALL SetContext(const wchar_t* pKeyName, const void* pValue, int nLen) override;
    bool TARN_THISCALL Reserved8(int32_t a1, int32_t a2, int32_t a3) override;

    // The module's instance, constructed on first use. Returns null when the
    // construction failed; the next call then tries again.
    static ZylDBCollectImpl* Instance();
};
