#include "PluginId.h"

const wchar_t kPluginId[] = L"F01252FD-6B60-43b9-90FE-492D215BC358";

bool IsPluginId(const wchar_t* id)
{
    if (id == nullptr) {
        return false;
    }
    const wchar_t* expected = kPluginId;
    while (*expected != L'\0' && *id == *expected) {
        ++id;
        ++expected;
    }
    return *expected == L'\0' && *id == L'\0';
}
