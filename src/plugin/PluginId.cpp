#include "PluginId.h"

#include "ICollectPlugin.h"

const wchar_t kPluginId[] = TARN_COLLECT_PLUGIN_ID;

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
