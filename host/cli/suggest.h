// The name a mistyped word most likely meant, for "did you mean" hints.
#ifndef ZEKT_HOST_CLI_SUGGEST_H
#define ZEKT_HOST_CLI_SUGGEST_H

#include <string>
#include <vector>

namespace zekthost {

/// The one candidate closest to `word` within two edits (an insertion,
/// deletion, replacement or swap of neighbours each, and at most a third of
/// the word's length); a candidate that `word` begins counts as one edit
/// away, one whose all but last two letters `word` begins with as two. ""
/// when none is that close or two are closest.
std::string closestName(const std::string& word, const std::vector<std::string>& candidates);

/// " (did you mean 'NAME'?)" for closestName's answer, or "".
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace zekthost

#endif
