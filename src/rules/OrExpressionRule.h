#pragma once

#include "IRuleMatch.h"

class AndExpressionRule;

#include <string>
#include <vector>

// The root of a version rule: alternatives joined by "||", each an
// AndExpressionRule; "&&" binds tighter and there are no parentheses.
class OrExpressionRule final : public IRuleMatch {
public:
    OrExpressionRule();

    // True at the first alternative that holds; false when none does and when
    // there are none.
    bool IsMatch(std::string value) override;
    // Trims the text, splits it at "||" (empty pieces are skipped) and parses
    // each piece into a new alternative. A text without pieces parses, with no
    // alternatives. Fails, with a log line, at the first piece without an
    // operator or that does not parse; the alternatives parsed before it stay.
    bool ParseExpression(std::string text) override;
    void Release() override;
    // True when any alternative answers true.
    bool IsSupport(const std::string& text) override;
    IRuleMatch* CreateInstance() override;

    // The parsed alternatives, in text order, read-only (see
    // AndExpressionRule::Condition). Null for an index past the last.
    size_t AlternativeCount() const { return children.size(); }
    const AndExpressionRule* Alternative(size_t index) const;

private:
    ~OrExpressionRule() = default;

    std::vector<OwnedRule> children;
    OwnedRule andPrototype;  // recognises and makes the alternatives
};
