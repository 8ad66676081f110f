// Build-time generator of the bundle's description. Loads the built unit
// library as the adapter does and writes manifest.ttl and the plug-in
// description, taking the unit's name and the level port's name, range,
// default and comment from the unit's own descriptor; the chain's ports
// (drive, output, make-up, mix, oversampling, latency, filter, make-up
// to loudness) follow from
// zektlv2::kChainPorts, which the adapter reads them by. The stereo
// plug-in's audio ports form an input and an output group (port groups,
// left and right), and both plug-ins carry the project's maintainer,
// licence and version. Each preset of zekthost::kPresets becomes an LV2
// preset of both plug-ins (pset:Preset), declared in the manifest and
// described in a file of its own, preset-NAME.ttl; files of that pattern for
// presets no longer in the table are removed.
//
//   zekt-lv2-ttl LIBRARY BUNDLE_DIR
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "plugin_host.h"
#include "zekt_lv2_unit.h"

namespace {

const char kPrefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// A Turtle string literal.
std::string literal(const std::string& text) {
    // Quotes and backslashes get a backslash, and a line break becomes the two characters \n,
    // since a short Turtle literal may not span lines.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            // Other control characters are dropped. The unsigned comparison lets UTF-8 bytes
            // through, which would be negative where char is signed.
            out += c;
        }
    }
    return out + "\"";
}

// A Turtle decimal that reads back as the same float.
std::string number(float value) {
    char text[64];
    // Nine significant digits are enough to restore any float: 0.1f is written as 0.100000001.
    snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    // A bare 100 would be a Turtle integer, so it becomes 100.0; text with an exponent, such as
    // 1e-05, is already a valid number. An infinity or NaN would give no Turtle number at all,
    // which is why main checks the level's range first.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Stops at the terminator or at the end of the field, whichever comes first, so a name that fills
// its array needs no terminator.
std::string bounded(const char* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

// "lv2:appliesTo <urn:...:mono> , <urn:...:stereo>": a preset is for both
// plug-ins, whose control ports are the same.
std::string appliesToBoth() {
    std::string t = "    lv2:appliesTo ";
    for (const zektlv2::PluginLayout& p : zektlv2::kPlugins)
        t += std::string(&p == zektlv2::kPlugins ? "" : " , ") + "<" + p.uri + ">";
    return t + " ;\n";
}

// The project's version as LV2 has it: no major version (an incompatible
// plug-in takes a new URI), the minor version for compatible additions and the
// micro version for fixes, as the project's own minor and patch numbers are.
std::string version() {
    return "    lv2:minorVersion " + std::to_string(ZEKT_VERSION_MINOR) + " ;\n    lv2:microVersion " +
           std::to_string(ZEKT_VERSION_PATCH) + " ;\n";
}

// The manifest carries the version too, so that a host that finds two
// bundles of the plug-in can pick the newer without reading both.
std::string manifest() {
    std::string t = kPrefixes;
    for (const zektlv2::PluginLayout& p : zektlv2::kPlugins) {
        t += "<" + std::string(p.uri) + ">\n    a lv2:Plugin ;\n";
        t += "    lv2:binary <" + std::string(zektlv2::kAdapterBinary) + "> ;\n";
        t += version();
        t += "    rdfs:seeAlso <" + std::string(zektlv2::kDescriptionFile) + "> .\n\n";
    }
    for (const zekthost::Preset& p : zekthost::kPresets) {
        t += "<" + zektlv2::presetUri(p) + ">\n    a pset:Preset ;\n" + appliesToBoth();
        t += "    rdfs:seeAlso <" + zektlv2::presetFile(p) + "> .\n\n";
    }
    return t;
}

// The stereo plug-in's port groups: one for its inputs, one for its outputs.
std::string groupUri(const zektlv2::PluginLayout& p, bool input) {
    return "<" + std::string(p.uri) + (input ? "#in" : "#out") + ">";
}

std::string groups(const zektlv2::PluginLayout& p) {
    std::string t;
    for (bool input : {true, false}) {
        t += groupUri(p, input) + "\n    a pg:StereoGroup , " + (input ? "pg:InputGroup" : "pg:OutputGroup") + " ;\n";
        t += "    lv2:symbol " + literal(input ? "in" : "out") + " ;\n";
        t += "    rdfs:label " + literal(input ? "Input" : "Output") + " .\n\n";
    }
    return t;
}

// Audio port `channel` of the plug-in's inputs or outputs; in the stereo
// plug-in, a member of its group with its side as designation.
std::string audioPort(const zektlv2::PluginLayout& p, int channel, bool input) {
    std::string t = "    [\n        a lv2:AudioPort , ";
    t += input ? "lv2:InputPort" : "lv2:OutputPort";
    t += " ;\n        lv2:index " + std::to_string(input ? channel : p.channels + channel) + " ;\n";
    t += "        lv2:symbol " + literal(input ? p.inSymbols[channel] : p.outSymbols[channel]) + " ;\n";
    t += "        lv2:name " + literal(input ? p.inNames[channel] : p.outNames[channel]) + " ;\n";
    if (p.channels == 2) {
        t += "        pg:group " + groupUri(p, input) + " ;\n";
        t += std::string("        lv2:designation ") + (channel == 0 ? "pg:left" : "pg:right") + " ;\n";
    }
    return t + "    ]";
}

std::string levelPort(int index, const ParameterDesc& p) {
    const std::string name = bounded(p.mName, sizeof(p.mName));
    std::string t = "    [\n        a lv2:ControlPort , lv2:InputPort ;\n";
    t += "        lv2:index " + std::to_string(index) + " ;\n";
    // The symbol follows the unit's parameter name. Hosts identify ports by symbol, so renaming
    // the parameter changes the port's identity for them.
    t += "        lv2:symbol " + literal(zektlv2::portSymbol(p.mName, sizeof(p.mName))) + " ;\n";
    t += "        lv2:name " + literal(name) + " ;\n";
    if (p.mDescription) t += "        rdfs:comment " + literal(p.mDescription) + " ;\n";
    t += "        lv2:default " + number(p.mDefaultValue) + " ;\n";
    t += "        lv2:minimum " + number(p.mMinimum) + " ;\n";
    t += "        lv2:maximum " + number(p.mMaximum) + " ;\n    ]";
    return t;
}

std::string chainPort(int channels, const zektlv2::ChainPort& c) {
    std::string t = "    [\n        a lv2:ControlPort , ";
    t += c.input ? "lv2:InputPort" : "lv2:OutputPort";
    t += " ;\n        lv2:index " + std::to_string(zektlv2::controlPort(channels, c.port)) + " ;\n";
    t += "        lv2:symbol " + literal(c.symbol) + " ;\n";
    t += "        lv2:name " + literal(c.name) + " ;\n";
    t += "        rdfs:comment " + literal(c.comment) + " ;\n";
    if (!c.input) t += "        lv2:designation lv2:latency ;\n";
    if (c.properties) t += "        lv2:portProperty " + std::string(c.properties) + " ;\n";
    if (c.unit) t += "        units:unit " + std::string(c.unit) + " ;\n";
    if (c.port == zektlv2::kOversamplePort) {
        const char* points[] = {"1", "2", "4", "8"};
        for (size_t i = 0; i < 4; ++i)
            t += std::string(i ? " ,\n" : "        lv2:scalePoint ") + "[ rdfs:label " +
                 literal(std::string(points[i]) + "x") + " ; rdf:value " + points[i] + " ]";
        t += " ;\n";
    }
    if (c.port == zektlv2::kFilterPort)
        t += "        lv2:scalePoint [ rdfs:label \"linear phase\" ; rdf:value 0 ] ,\n"
             "            [ rdfs:label \"minimum phase\" ; rdf:value 1 ] ;\n";
    if (c.port == zektlv2::kDcBlockPort)
        t += "        lv2:scalePoint [ rdfs:label \"off\" ; rdf:value 0 ] ,\n"
             "            [ rdfs:label \"on\" ; rdf:value 1 ] ,\n"
             "            [ rdfs:label \"with the bias\" ; rdf:value 2 ] ;\n";
    if (c.port == zektlv2::kLowCutPort || c.port == zektlv2::kHighCutPort)
        t += "        lv2:scalePoint [ rdfs:label \"off\" ; rdf:value 0 ] ;\n";
    t += "        lv2:default " + number(c.fallback) + " ;\n";
    t += "        lv2:minimum " + number(c.minimum) + " ;\n";
    t += "        lv2:maximum " + number(c.maximum) + " ;\n    ]";
    return t;
}

std::string description(const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d) {
    const std::string unitName = bounded(d.mName, sizeof(d.mName));
    std::string t = kPrefixes;
    for (const zektlv2::PluginLayout& p : zektlv2::kPlugins) {
        if (p.channels == 2) t += groups(p);
        t += "<" + std::string(p.uri) + ">\n    a lv2:Plugin , lv2:DistortionPlugin ;\n";
        t += "    doap:name " + literal(unitName + " (" + p.label + ")") + " ;\n";
        t += "    doap:maintainer [\n        a foaf:Organization ;\n        foaf:name " +
             literal(ZEKT_MAINTAINER_NAME) + " ;\n        foaf:mbox <mailto:" + ZEKT_MAINTAINER_MAIL + ">\n    ] ;\n";
        t += "    doap:license <" + std::string(ZEKT_LICENSE_URI) + "> ;\n";
        t += version();
        t += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
        if (p.channels == 2)
            t += "    pg:mainInput " + groupUri(p, true) + " ;\n    pg:mainOutput " + groupUri(p, false) + " ;\n";
        t += "    lv2:port\n";
        for (int c = 0; c < p.channels; ++c) t += audioPort(p, c, true) + " ,\n";
        for (int c = 0; c < p.channels; ++c) t += audioPort(p, c, false) + " ,\n";
        t += levelPort(zektlv2::levelPort(p.channels), d.mParameters[zektlv2::kLevelParameter]);
        for (const zektlv2::ChainPort& c : zektlv2::kChainPorts) t += " ,\n" + chainPort(p.channels, c);
        t += " .\n\n";
    }
    return t;
}

// One preset: its label and what it is for, and the value of every control
// input port, the level's under the symbol the description gives it.
std::string presetDescription(const zekthost::Preset& p, const ParameterDesc& level) {
    std::string t = kPrefixes;
    t += "<" + zektlv2::presetUri(p) + ">\n    a pset:Preset ;\n" + appliesToBoth();
    t += "    rdfs:label " + literal(p.label) + " ;\n";
    t += "    rdfs:comment " + literal(std::string(p.description)) + " ;\n";
    t += "    lv2:port [\n        lv2:symbol " + literal(zektlv2::portSymbol(level.mName, sizeof(level.mName))) +
         " ;\n        pset:value " + number(p.level) + "\n    ]";
    for (const zektlv2::ChainPort& c : zektlv2::kChainPorts) {
        if (!c.input) continue;
        t += " , [\n        lv2:symbol " + literal(c.symbol) + " ;\n        pset:value " +
             number(zektlv2::presetPortValue(p, c.port)) + "\n    ]";
    }
    return t + " .\n";
}

// Removes preset-*.ttl files in `dir` that no preset of the table writes.
void removeStalePresets(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 7, "preset-") != 0 || name.size() < 11 || name.compare(name.size() - 4, 4, ".ttl") != 0)
            continue;
        bool current = false;
        for (const zekthost::Preset& p : zekthost::kPresets) current = current || zektlv2::presetFile(p) == name;
        if (!current) unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

// Written under a temporary name and renamed, so a failed run leaves no
// half-written file that a build would take as up to date.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) {
        perror(temporary.c_str());
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the stream is closed even after a short write, and because
    // buffered data may fail only there. The rename is tried only when both succeeded; on failure
    // the temporary file is removed and an earlier file at path stays as it was.
    if (fclose(f) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        perror(path.c_str());
        remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zekt-lv2-ttl LIBRARY BUNDLE_DIR\n");
        return 2;
    }
    zekthost::PluginLibrary library;
    std::string error;
    if (!library.open(argv[1], &error) || !zektlv2::checkUnit(library, &error)) {
        fprintf(stderr, "zekt-lv2-ttl: %s\n", error.c_str());
        return 1;
    }
    const ZEKT::ZEKT_DSP_DESCRIPTION_EX& d = library.descriptor();
    const std::string dir = argv[2];
    if (!writeFile(dir + "/manifest.ttl", manifest()) ||
        !writeFile(dir + "/" + zektlv2::kDescriptionFile, description(d)))
        return 1;
    for (const zekthost::Preset& p : zekthost::kPresets)
        if (!writeFile(dir + "/" + zektlv2::presetFile(p),
                       presetDescription(p, d.mParameters[zektlv2::kLevelParameter])))
            return 1;
    removeStalePresets(dir);
    return 0;
}
