#include "SplitText.h"

bool SplitText(const std::wstring& text, const std::wstring& separator,
               std::vector<std::wstring>& pieces)
{
    pieces.clear();
    if (separator.empty()) {
        // Searching for an empty separator would find it at every position
        // without ever moving on.
        if (!text.empty()) {
            pieces.push_back(text);
        }
        return !pieces.empty();
    }
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        const size_t end = (found == std::wstring::npos) ? text.size() : found;
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (found == std::wstring::npos) {
            break;
        }
        start = found + separator.size();
    }
    return !pieces.empty();
}
