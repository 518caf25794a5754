#pragma once

// Near misses: which valid name an author probably meant.
#include <string>
#include <vector>

// Edits (insertions, deletions, replacements, swaps of two neighbours) between
// two texts, the letters A to Z taken as a to z.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidate nearest to name when it is close enough to be a slip (at most
// two edits, and fewer edits than half the name's length); empty otherwise, and
// when name itself is a candidate.
std::string NearMiss(const std::string& name, const std::vector<std::string>& candidates);

// The nearest candidate, however far; the first of equally near ones.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates);
