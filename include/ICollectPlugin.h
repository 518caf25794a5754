#pragma once

// TarnCollect.dll, the collection plug-in: what its host declares to drive it.
// A 32-bit DLL; the host loads it, resolves the two exports by name and drives the
// collector through the slot table below. This header needs no other header and
// is written for Microsoft's compiler (C++, x86); the plug-in itself is built
// from the same header with GCC.
//
// Exports (undecorated names, C calling convention, caller pops):
//   int CreateObject(const wchar_t* id, void** object)
//       1 when id is TARN_COLLECT_PLUGIN_ID exactly (no braces, no case folding)
//       and *object now holds the collector's ICollectPlugin address; 0 otherwise,
//       *object untouched. Every call hands out the same collector.
//   int ReleaseObject(const wchar_t* id, ICollectPlugin* object)
//       Always 0. The collector belongs to the DLL and lives until it is
//       unloaded: never destroy or free it, not even through slot 0.
//
// The order of use: CreateObject, Init (until it returns true CollectInfo
// fails), optionally SetContext(L"db_runmode", &int, sizeof(int)) with 1 or 0,
// CollectInfo, ReleaseInfo with every buffer CollectInfo returned (never free it
// in any other way), optionally SetContext(L"del_kv_ds_ext_file", &int,
// sizeof(int)) to remove the data file, ReleaseObject.
//
// Slot table, laid out as Microsoft's compiler lays out a class with a virtual
// destructor and eight virtual operations:
//   slot 0     scalar deleting destructor (one unsigned flag, returns this)
//   slot 1..8  the operations below, in this order
// every slot thiscall (object pointer in ECX, arguments on the stack, callee pops).
// bool results come back in AL.
//
// Why the two declarations differ: GCC's own ABI gives a virtual destructor two
// slots (complete and deleting), which would shift every operation by one. Under
// GCC slot 0 is therefore declared as an ordinary virtual operation with the
// Microsoft signature, and the destructor is kept out of the table (protected and
// non-virtual: the host never destroys the object through this interface). Under
// Microsoft's compiler it is a real virtual destructor.

// The plug-in identifier both exports compare with, code unit by code unit: upper-
// case hexadecimal digits except the lower-case "b" of the third group.
#define TARN_COLLECT_PLUGIN_ID L"F01252FD-6B60-43b9-90FE-492D215BC358"

#if defined(_MSC_VER)
#define TARN_THISCALL __thiscall
#elif defined(__i386__)
#define TARN_THISCALL __attribute__((thiscall))
#else
#define TARN_THISCALL
#endif

// Every argument and the int results are 32 bits wide on this platform.
class ICollectPlugin {
public:
#if defined(_MSC_VER)
    virtual ~ICollectPlugin() {}
#else
    // Slot 0: the Microsoft scalar deleting destructor. flags bit 0 asks the
    // callee to free the object's memory after destroying it.
    virtual void* TARN_THISCALL ScalarDeletingDestructor(unsigned int flags) = 0;
#endif

    // Verifies and loads the client's scripting module; the argument is not read.
    // True once that has succeeded; later calls return true at once.
    virtual bool TARN_THISCALL Init(int unused) = 0;
    // Does nothing; true.
    virtual bool TARN_THISCALL Reserved2() = 0;
    // One collection pass; the nine leading arguments are not read. On true,
    // *ppResult holds a NUL-terminated JSON document naming the stored data file
    // (member "file"); give it back through ReleaseInfo.
    virtual bool TARN_THISCALL CollectInfo(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                                           int a9, char** ppResult) = 0;
    // Does nothing; true.
    virtual bool TARN_THISCALL Reserved4(int a1, int a2) = 0;
    // Frees a buffer of CollectInfo; null is accepted. True.
    virtual bool TARN_THISCALL ReleaseInfo(char* pBuffer) = 0;
    // Stores 1 through pValue and returns true; false for null.
    virtual bool TARN_THISCALL GetFixedValue(int* pValue) = 0;
    // The context keys "db_runmode" (collection on or off, persisted) and
    // "del_kv_ds_ext_file" (removes the data file).
    virtual bool TARN_THISCALL SetContext(const wchar_t* pKeyName, const void* pValue, int nLen) = 0;
    // Does nothing; false.
    virtual bool TARN_THISCALL Reserved8(int a1, int a2, int a3) = 0;

#if !defined(_MSC_VER)
protected:
    ~ICollectPlugin() = default;
#endif
};

// The table must hold exactly nine pointers, one per slot.
static_assert(sizeof(void*) != 4 || sizeof(ICollectPlugin) == sizeof(void*),
              "ICollectPlugin must consist of its table pointer only");

// The exports, as declared and as resolved with GetProcAddress(module, "CreateObject")
// and GetProcAddress(module, "ReleaseObject").
extern "C" {
int __cdecl CreateObject(const wchar_t* id, void** object);
int __cdecl ReleaseObject(const wchar_t* id, ICollectPlugin* object);
}
typedef int(__cdecl* CreateObjectFn)(const wchar_t* id, void** object);
typedef int(__cdecl* ReleaseObjectFn)(const wchar_t* id, ICollectPlugin* object);
