#include <windows.h>

#include "Locks.h"

#include <new>

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section storage too small");

CriticalSectionStorage::CriticalSectionStorage()
{
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSectionStorage::~CriticalSectionStorage()
{
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

void CriticalSectionStorage::Enter()
{
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

void CriticalSectionStorage::Leave()
{
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
