#pragma once

#include "IRuleMatch.h"

class CExpressionRuleAbstract;

#include <array>
#include <string>
#include <vector>

// One alternative of a version rule: conditions joined by "&&", all of which must
// hold. Each condition becomes the comparison rule of the first prototype that
// recognises its operator, asked in the fixed order ">=", ">", "<=", "<", "!=",
// "==", so that ">=" is found before ">" and "<=" before "<".
class AndExpressionRule final : public IRuleMatch {
public:
    AndExpressionRule();

    // True when every condition holds (and when there are none); stops at the
    // first condition that does not.
    bool IsMatch(std::string value) override;
    // Trims the text, splits it at "&&" (empty pieces are skipped) and parses
    // each piece into a new condition. Fails, with a log line, at the first
    // piece without a known operator or that does not parse; the conditions
    // parsed before it stay.
    bool ParseExpression(std::string text) override;
    void Release() override;
    // True when the text contains any operator string.
    bool IsSupport(const std::string& text) override;
    IRuleMatch* CreateInstance() override;

    // The parsed conditions, in text order, read-only: what a tool asks to show
    // how the text was read. Null for an index past the last.
    size_t ConditionCount() const { return children.size(); }
    const CExpressionRuleAbstract* Condition(size_t index) const;

private:
    ~AndExpressionRule() = default;

    std::vector<OwnedRule> children;
    std::array<OwnedRule, 6> prototypes;
};
