#pragma once

#include <string>
#include <vector>

// Splits the text at every occurrence of the separator, left to right, and puts
// the pieces in order into the list (which is emptied first). Empty pieces are
// dropped, so "5..7" gives "5" and "7" and separators at either end give
// nothing; blanks are kept. An empty separator splits nothing: the whole text is
// the one piece. Returns true when the list holds at least one piece.
bool SplitText(const std::wstring& text, const std::wstring& separator,
               std::vector<std::wstring>& pieces);
