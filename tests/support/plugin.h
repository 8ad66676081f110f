// The built plug-in as the tests load it, and the bits of its samples.
#ifndef ZEKT_TESTS_PLUGIN_SUPPORT_H
#define ZEKT_TESTS_PLUGIN_SUPPORT_H

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "plugin_host.h"

namespace plugintest {

/// A float's bit pattern.
inline uint32_t bitsOf(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

/// The float of a bit pattern.
inline float floatOf(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

/// The built library as a host loads it with dlopen, once; null when it cannot be.
inline void* library() {
    static void* handle = dlopen(ZEKT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

/// An export of the built library, as a pointer of type T.
template <typename T>
T sym(const char* name) {
    return reinterpret_cast<T>(dlsym(library(), name));
}

/// The built library through the host side's PluginLibrary, opened once; a
/// failure to open fails the test.
inline const zekthost::PluginLibrary& unitLibrary() {
    static zekthost::PluginLibrary plugin;
    static bool opened = false;
    if (!opened) {
        std::string error;
        opened = plugin.open(ZEKT_PLUGIN_PATH, &error);
        if (!opened) ADD_FAILURE() << error;
    }
    return plugin;
}

}  // namespace plugintest

#endif
