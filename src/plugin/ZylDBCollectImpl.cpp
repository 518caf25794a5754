#include "ZylDBCollectImpl.h"

#include <new>

ZylDBCollectImpl::ZylDBCollectImpl() = default;

ZylDBCollectImpl::~ZylDBCollectImpl() = default;

ZylDBCollectImpl* ZylDBCollectImpl::Instance()
{
    // A function-local static: constructed by the first call, destroyed once when
    // the module is unloaded. If the constructor throws, the object does not exist
    // and the next call constructs it again.
    try {
        static ZylDBCollectImpl instance;
        return &instance;
    } catch (...) {
        return nullptr;
    }
}

#if !defined(_MSC_VER)
void* ZylDBCollectImpl::ScalarDeletingDestructor(unsigned int /*flags*/)
{
    // The instance has static storage and belongs to the module: it is destroyed
    // at unload, never through the table. A host that calls slot 0 anyway must
    // not free or destroy it, so this only answers as the destructor would.
    return this;
}
#endif

bool ZylDBCollectImpl::Init(int32_t /*unused*/)
{
    // Loading the scripting module is not wired in yet: the collector stays
    // uninitialised.
    return false;
}

bool ZylDBCollectImpl::Reserved2()
{
    return true;
}

bool ZylDBCollectImpl::CollectInfo(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, char** /*ppResult*/)
{
    // No pass can run before Init has succeeded, and Init does not succeed yet.
    return false;
}

bool ZylDBCollectImpl::Reserved4(int32_t, int32_t)
{
    return true;
}

bool ZylDBCollectImpl::ReleaseInfo(char* pBuffer)
{
    // Buffers from CollectInfo are character arrays of this module's allocator.
    delete[] pBuffer;
    return true;
}

bool ZylDBCollectImpl::GetFixedValue(int* pValue)
{
    if (pValue == nullptr) {
        return false;
    }
    *pValue = 1;
    return true;
}

bool ZylDBCollectImpl::SetContext(const wchar_t* /*pKeyName*/, const void* /*pValue*/, int /*nLen*/)
{
    // No context key is handled yet.
    return false;
}

bool ZylDBCollectImpl::Reserved8(int32_t, int32_t, int32_t)
{
    return false;
}
