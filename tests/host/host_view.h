/*
 * The host's view of the plug-in, in plain C and without any plug-in header: the
 * DLL is loaded with LoadLibraryW, the exports are resolved by name, and the
 * object's slots are called by index through thiscall function pointers with the
 * argument lists of a host built with Microsoft's compiler.
 */
#ifndef TARN_HOST_VIEW_H
#define TARN_HOST_VIEW_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostPlugin {
    HMODULE module;
    int(__cdecl* create)(const wchar_t* id, void** out);
    int(__cdecl* release)(const wchar_t* id, void* object);
} HostPlugin;

extern const wchar_t kHostPluginId[];

/* Loads the DLL at path (or TarnCollect.dll beside this program when path is
 * NULL) and resolves both exports; 0 on failure. */
int host_load(HostPlugin* plugin, const wchar_t* path);
/* CreateObject with the plug-in identifier; the object or NULL. */
void* host_create(const HostPlugin* plugin);

/* The slots, by index; bool results come back as 0 or 1. */
int host_init(void* object, int unused);
int host_reserved2(void* object);
int host_collect_info(void* object, char** buffer);
int host_reserved4(void* object, int a1, int a2);
int host_release_info(void* object, char* buffer);
int host_get_fixed_value(void* object, int* value);
int host_set_context(void* object, const wchar_t* key, const void* value, int length);
int host_reserved8(void* object, int a1, int a2, int a3);

#ifdef __cplusplus
}
#endif

#endif
