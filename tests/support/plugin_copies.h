// Copies of the built plug-in as tests damage them: cut short within its
// loadable part, or with the ELF class of the other word size.
#ifndef ZEKT_TESTS_SUPPORT_PLUGIN_COPIES_H
#define ZEKT_TESTS_SUPPORT_PLUGIN_COPIES_H

#include <elf.h>
#include <link.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "support/shell.h"

namespace plugintest {

// A copy of the built plug-in: whole, cut to `keep` bytes, or with its ELF
// class byte set to `elfClass`. Cuts are taken within its loadable part.
inline void copyPlugin(const std::string& to, size_t keep, int elfClass = 0) {
    std::string bytes = shelltest::slurp(ZEKT_PLUGIN_PATH);
    ASSERT_GT(bytes.size(), 16u);
    if (keep) bytes.resize(keep);
    if (elfClass) bytes[4] = static_cast<char>(elfClass);
    shelltest::spit(to, bytes);
}

// Where the built plug-in's loadable segments end: past it lie only the
// sections the loader does not map (debug information, in some builds).
inline size_t loadedBytes(const std::string& bytes) {
    ElfW(Ehdr) h;
    memcpy(&h, bytes.data(), sizeof h);
    size_t end = 0;
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        ElfW(Phdr) p;
        memcpy(&p, bytes.data() + h.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == PT_LOAD) end = std::max(end, static_cast<size_t>(p.p_offset + p.p_filesz));
    }
    return end;
}

inline constexpr char kTruncated[] = ": truncated or not a shared library of this architecture";

}  // namespace plugintest

#endif
