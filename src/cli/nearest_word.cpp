// Edit distance written out here: the command-line library offers none, and
// the words compared are a handful of short names. It is the restricted form
// (optimal string alignment): a swap of two neighbours counts as one edit, as
// the commonest typing slip ("--lable") should.
#include "cli/nearest_word.hpp"

#include <algorithm>
#include <numeric>

namespace tallyrig {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the usual table: the one before the previous, the previous, the current.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::vector<std::string_view> nearest_words(std::string_view word,
                                            std::span<const std::string_view> candidates) {
    const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
    const std::size_t cut_off = std::max<std::size_t>(1, (word.size() - dashes) / 3);
    std::vector<std::string_view> nearest;
    std::size_t best = cut_off;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        if (distance == 0 || distance > best) {
            continue;
        }
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        nearest.push_back(candidate);
    }
    return nearest;
}

} // namespace tallyrig
