/*
 * Turns the name a user typed into the file to load, and finds out afterwards which file the
 * loader took. openPlugin passes the name through pluginFile before the library is opened, while
 * loadedFile needs a plug-in that is already open.
 */
#include "cli/plugin_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace zekthost {

std::string pluginFile(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || access(name.c_str(), F_OK) == 0) return name;
    // LD_LIBRARY_PATH's folders come first, as the loader takes them.
    const char* env = getenv("LD_LIBRARY_PATH");
    for (const char* p = env ? env : ""; *p;) {
        const size_t n = strcspn(p, ":;");
        // An empty entry means the current folder. A hit returns the bare name, which leaves the
        // loader to repeat the search.
        if (access(((n ? std::string(p, n) : std::string(".")) + "/" + name).c_str(), F_OK) == 0) return name;
        // Steps over a separator but not over the closing zero, which ends the loop.
        p += n + (p[n] ? 1 : 0);
    }
    char self[PATH_MAX];
    // readlink adds no closing zero, so the length it returns bounds the string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    const std::string program(self, static_cast<size_t>(n));
    const std::string folder = program.substr(0, program.rfind('/'));
    for (const char* beside : {ZEKT_BUILD_PLUGIN_DIR, ZEKT_INSTALLED_PLUGIN_DIR}) {
        const std::string candidate = folder + "/" + beside + "/" + name;
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    return name;
}

std::string loadedFile(const PluginLibrary& plugin) {
    Dl_info info = {};
    void* export_ = plugin.symbol(kDescriptorExport);
    if (!export_ || !dladdr(export_, &info) || !info.dli_fname) return plugin.path();
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

bool openPlugin(PluginLibrary* plugin, const std::string& name, std::string* error) {
    return plugin->open(pluginFile(name), error);
}

}  // namespace zekthost
