#pragma once

#include <cstdint>

// The host that drives this interface was built with Microsoft's compiler, so the
// table handed out must be laid out as that compiler lays out a class with a
// virtual destructor and eight virtual operations:
//   slot 0  scalar deleting destructor (one unsigned flag, returns this)
//   slot 1..8  the operations below, in this order
// every slot thiscall (object pointer in ECX, arguments on the stack, callee pops).
//
// GCC's own ABI gives a virtual destructor two slots (complete and deleting), which
// would shift every operation by one. Under GCC slot 0 is therefore declared as an
// ordinary virtual operation with the Microsoft signature, and the destructor is
// kept out of the table (protected and non-virtual: the host never destroys the
// object through this interface). Under Microsoft's compiler it is a real virtual
// destructor.
#if defined(_MSC_VER)
#define TARN_THISCALL __thiscall
#elif defined(__i386__)
#define TARN_THISCALL __attribute__((thiscall))
#else
#define TARN_THISCALL
#endif

class ICollectPlugin {
public:
#if defined(_MSC_VER)
    virtual ~ICollectPlugin() {}
#else
    // Slot 0: the Microsoft scalar deleting destructor. flags bit 0 asks the
    // callee to free the object's memory after destroying it.
    virtual void* TARN_THISCALL ScalarDeletingDestructor(unsigned int flags) = 0;
#endif

    virtual bool TARN_THISCALL Init(int32_t unused) = 0;
    virtual bool TARN_THISCALL Reserved2() = 0;
    virtual bool TARN_THISCALL CollectInfo(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                           int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                           char** ppResult) = 0;
    virtual bool TARN_THISCALL Reserved4(int32_t a1, int32_t a2) = 0;
    virtual bool TARN_THISCALL ReleaseInfo(char* pBuffer) = 0;
    virtual bool TARN_THISCALL GetFixedValue(int* pValue) = 0;
    virtual bool TARN_THISCALL SetContext(const wchar_t* pKeyName, const void* pValue, int nLen) = 0;
    virtual bool TARN_THISCALL Reserved8(int32_t a1, int32_t a2, int32_t a3) = 0;

#if !defined(_MSC_VER)
protected:
    ~ICollectPlugin() = default;
#endif
};

// The table must hold exactly nine pointers, one per slot.
static_assert(sizeof(void*) != 4 || sizeof(ICollectPlugin) == sizeof(void*),
              "ICollectPlugin must consist of its table pointer only");
