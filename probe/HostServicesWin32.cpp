// The host API's list of services: the service manager opened for enumeration
// and each service for its configuration only.
#include "HostApiWin32.h"

#include "HostTextWin32.h"
#include "SizedQuery.h"
#include "common/WinHandles.h"

#include <windows.h>

namespace {

// Caps of the exchanges: a service's configuration (an image path of the longest
// text, with the rest), one enumeration batch of services.
constexpr DWORD kServiceConfigCap = 160u * 1024u;
constexpr DWORD kServiceBatchBytes = 64u * 1024u;
constexpr DWORD kServiceBatchCap = 1u << 20;

const char* StartName(DWORD start)
{
    switch (start) {
    case SERVICE_BOOT_START:
        return "boot";
    case SERVICE_SYSTEM_START:
        return "system";
    case SERVICE_AUTO_START:
        return "auto";
    case SERVICE_DEMAND_START:
        return "demand";
    case SERVICE_DISABLED:
        return "disabled";
    default:
        return "unknown";
    }
}

const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start_pending";
    case SERVICE_STOP_PENDING:
        return "stop_pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue_pending";
    case SERVICE_PAUSE_PENDING:
        return "pause_pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "unknown";
    }
}

// A service that went away meanwhile, whose security withholds its configuration
// from this account, whose name the manager refuses or whose configuration is too
// large is left out of the list: one such service elsewhere on the machine must not
// keep every database server from being found.
HostStatus ServiceQueryStatus(IHostApi& host, const wchar_t* name, DWORD error)
{
    switch (error) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return HostStatus::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_MORE_DATA:
    case ERROR_INSUFFICIENT_BUFFER:
        host.Log("left out: the service \"" + ScriptText(name) + "\" cannot be read (error " + ErrorNumber(error) +
                 ")");
        return HostStatus::Missing;
    default:
        return HostStatus::Failed;
    }
}

// The configuration of one service.
HostStatus QueryConfig(IHostApi& host, SC_HANDLE manager, const wchar_t* name, ServiceEntry& entry)
{
    UniqueServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
    if (!service) {
        return ServiceQueryStatus(host, name, GetLastError());
    }
    std::vector<BYTE> data;
    const DWORD status = SizedQuery(data, 4096, kServiceConfigCap, [&](BYTE* buffer, DWORD& size) {
        DWORD needed = 0;
        if (QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), size, &needed)) {
            return static_cast<DWORD>(ERROR_SUCCESS);
        }
        const DWORD error = GetLastError();
        size = needed;
        return error;
    });
    if (status != ERROR_SUCCESS) {
        return ServiceQueryStatus(host, name, status);
    }
    if (data.size() < sizeof(QUERY_SERVICE_CONFIGW)) {
        return HostStatus::Failed;
    }
    // On success the whole capacity belongs to the answer: its strings follow the
    // structure in the same buffer.
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(data.data());
    entry.binary = ScriptText(config->lpBinaryPathName);
    entry.start = StartName(config->dwStartType);
    return HostStatus::Ok;
}

}  // namespace

HostStatus Win32HostApi::Services(std::vector<ServiceEntry>& services)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) {
        Log("the service manager cannot be opened (error " + ErrorNumber(GetLastError()) + ")");
        return HostStatus::Failed;
    }
    DWORD resume = 0;
    DWORD batch = kServiceBatchBytes;
    std::vector<ServiceEntry> found;
    std::size_t bytes = 0;
    for (;;) {
        std::vector<BYTE> data(batch);
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL done = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                SERVICE_STATE_ALL, data.data(), batch, &needed, &count, &resume,
                                                nullptr);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (!done && error != ERROR_MORE_DATA) {
            Log("the services cannot be listed (error " + ErrorNumber(error) + ")");
            return HostStatus::Failed;
        }
        if (count > batch / sizeof(ENUM_SERVICE_STATUS_PROCESSW)) {
            return HostStatus::Failed;
        }
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(data.data());
        for (DWORD i = 0; i < count; ++i) {
            ServiceEntry entry;
            entry.name = ScriptText(entries[i].lpServiceName);
            entry.display = ScriptText(entries[i].lpDisplayName);
            entry.state = StateName(entries[i].ServiceStatusProcess.dwCurrentState);
            const HostStatus config = QueryConfig(*this, manager.get(), entries[i].lpServiceName, entry);
            if (config == HostStatus::Failed) {
                Log("the service \"" + entry.name + "\" cannot be read");
                return config;
            }
            if (config == HostStatus::Ok) {
                bytes += entry.name.size() + entry.display.size() + entry.binary.size() + kEntryOverhead;
                if (bytes > kMaxListBytes) {
                    Log("the services are too many to be read whole");
                    return HostStatus::Failed;
                }
                found.push_back(std::move(entry));
            }
        }
        if (done) {
            break;
        }
        if (count == 0) {
            // Not even one entry fitted: grow the batch to what the manager asks for.
            if (needed <= batch || batch >= kServiceBatchCap) {
                return HostStatus::Failed;
            }
            batch = needed > kServiceBatchCap ? kServiceBatchCap : needed;
        }
    }
    services = std::move(found);
    return HostStatus::Ok;
}
