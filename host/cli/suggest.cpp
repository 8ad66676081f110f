#include "cli/suggest.h"

#include <algorithm>

namespace zekthost {

namespace {

// Edits between a and b: insertions, deletions, replacements and swaps of
// neighbours (optimal string alignment).
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string closestName(const std::string& word, const std::vector<std::string>& candidates) {
    if (word.empty()) return "";
    std::string best;
    size_t bestDistance = std::min<size_t>(2, word.size() / 3) + 1;
    bool tie = false;
    for (const std::string& c : candidates) {
        // A start of a name counts as one edit away, and a word that goes on
        // from all but the last two letters of a name (another ending) as two.
        size_t distance = editDistance(word, c);
        if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) distance = std::min<size_t>(distance, 1);
        if (c.size() >= 6 && word.size() >= c.size() - 2 && word.compare(0, c.size() - 2, c, 0, c.size() - 2) == 0)
            distance = std::min<size_t>(distance, 2);
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance && c != best) {
            tie = true;
        }
    }
    return tie ? "" : best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string name = closestName(word, candidates);
    return name.empty() ? "" : " (did you mean '" + name + "'?)";
}

}  // namespace zekthost
