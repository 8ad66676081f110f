// zekt-bits PLUGIN.so scalar|sse IN OUT LEVEL...
// Runs IN (raw 32-bit floats) through one unit of PLUGIN, on the given path,
// once per LEVEL (each given as the hexadecimal bits of a float), and writes
// the output floats' bits to OUT, level after level. The input goes through in
// blocks of a fixed cycle of lengths, so that the vector routine's 8-sample
// body and its one-sample tail both see every kind of input. Built in each
// architecture's tree: the bit-identity test compares what the two write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

int fail(const std::string& why) {
    fprintf(stderr, "zekt-bits: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return fail("usage: zekt-bits PLUGIN.so scalar|sse IN OUT LEVELBITS...");
    const std::string pathName = argv[2];
    if (pathName != "scalar" && pathName != "sse") return fail("path must be scalar or sse, not " + pathName);
    const zekthost::ProcessingPath path =
        pathName == "sse" ? zekthost::ProcessingPath::Sse : zekthost::ProcessingPath::Scalar;

    FILE* in = fopen(argv[3], "rb");
    if (!in) return fail(std::string(argv[3]) + ": cannot open");
    std::vector<float> input;
    float chunk[4096];
    size_t got;
    while ((got = fread(chunk, sizeof(float), 4096, in)) > 0) input.insert(input.end(), chunk, chunk + got);
    fclose(in);

    zekthost::PluginLibrary library;
    std::string error;
    if (!library.open(argv[1], &error)) return fail(error);
    GlobalRecord global = {};
    zekthost::UnitInstance unit;
    if (!unit.create(library.descriptor(), &global, &error) || !unit.selectPath(path, &error)) return fail(error);

    FILE* out = fopen(argv[4], "wb");
    if (!out) return fail(std::string(argv[4]) + ": cannot create");
    static const unsigned kBlocks[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 64, 4096, 1000};
    std::vector<float> output(input.size());
    for (int a = 5; a < argc; ++a) {
        const unsigned long bits = strtoul(argv[a], nullptr, 16);
        const uint32_t word = static_cast<uint32_t>(bits);
        float level;
        memcpy(&level, &word, sizeof level);
        unit.setParameter(0, level);
        size_t done = 0;
        for (size_t b = 0; done < input.size(); ++b) {
            size_t n = kBlocks[b % (sizeof kBlocks / sizeof kBlocks[0])];
            if (n > input.size() - done) n = input.size() - done;
            unit.read(input.data() + done, output.data() + done, static_cast<unsigned>(n), 1);
            done += n;
        }
        if (fwrite(output.data(), sizeof(float), output.size(), out) != output.size()) {
            fclose(out);
            return fail(std::string(argv[4]) + ": cannot write");
        }
    }
    if (fclose(out) != 0) return fail(std::string(argv[4]) + ": cannot write");
    return 0;
}
