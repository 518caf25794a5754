#pragma once

#include <cstddef>

// Re-entrant locks, one critical section each, made with the lock and released
// when it is destroyed. Lock enters the critical section, Unlock leaves it.
//   TROLockerCS    the collector's own lock
//   TROLockerCSEx  process-wide locks guarding the creation of shared services
//   TroLockerCSEx  the one process-wide lock guarding the logging loader
// On Windows the critical section is a CRITICAL_SECTION; the native build uses a
// recursive mutex. Both live in storage inside the lock, so making a lock never
// allocates and this header needs no platform header.
class CriticalSectionStorage {
public:
    CriticalSectionStorage();
    ~CriticalSectionStorage();
    CriticalSectionStorage(const CriticalSectionStorage&) = delete;
    CriticalSectionStorage& operator=(const CriticalSectionStorage&) = delete;

    void Enter();
    void Leave();

private:
    alignas(16) unsigned char storage_[64];
};

class ILockerMode {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~ILockerMode() {}
};

class TROLockerCS : public ILockerMode {
public:
    void Lock() override { section_.Enter(); }
    void Unlock() override { section_.Leave(); }

private:
    CriticalSectionStorage section_;
};

class ILockerModeEx {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~ILockerModeEx() = default;
};

class TROLockerCSEx : public ILockerModeEx {
public:
    void Lock() override { section_.Enter(); }
    void Unlock() override { section_.Leave(); }

private:
    CriticalSectionStorage section_;
};

class ILockerModeExPlus {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~ILockerModeExPlus() = default;
};

class TroLockerCSEx : public ILockerModeExPlus {
public:
    void Lock() override { section_.Enter(); }
    void Unlock() override { section_.Leave(); }

private:
    CriticalSectionStorage section_;
};

// Holds a lock of any of the classes above for one scope. A null lock is allowed
// and does nothing.
class ScopedLock {
public:
    explicit ScopedLock(ILockerMode* lock) : mode_(lock) { if (mode_) mode_->Lock(); }
    explicit ScopedLock(ILockerModeEx* lock) : modeEx_(lock) { if (modeEx_) modeEx_->Lock(); }
    explicit ScopedLock(ILockerModeExPlus* lock) : modeExPlus_(lock) { if (modeExPlus_) modeExPlus_->Lock(); }
    ~ScopedLock()
    {
        if (mode_) mode_->Unlock();
        if (modeEx_) modeEx_->Unlock();
        if (modeExPlus_) modeExPlus_->Unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    ILockerMode* mode_ = nullptr;
    ILockerModeEx* modeEx_ = nullptr;
    ILockerModeExPlus* modeExPlus_ = nullptr;
};
