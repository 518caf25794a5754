#include "Locks.h"

#include <mutex>
#include <new>

static_assert(sizeof(std::recursive_mutex) <= 64, "critical section storage too small");

CriticalSectionStorage::CriticalSectionStorage()
{
    new (storage_) std::recursive_mutex;
}

CriticalSectionStorage::~CriticalSectionStorage()
{
    reinterpret_cast<std::recursive_mutex*>(storage_)->~recursive_mutex();
}

void CriticalSectionStorage::Enter()
{
    reinterpret_cast<std::recursive_mutex*>(storage_)->lock();
}

void CriticalSectionStorage::Leave()
{
    reinterpret_cast<std::recursive_mutex*>(storage_)->unlock();
}
