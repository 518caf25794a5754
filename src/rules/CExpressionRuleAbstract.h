#pragma once

#include "IRuleMatch.h"

#include <string>
#include <vector>

// What one compared position says about the whole comparison.
enum class PositionOutcome : int {
    DecidedTrue = 1,   // the rule is satisfied; stop
    Undecided = 2,     // the parts are equal; go on with the next position
    DecidedFalse = 3,  // the rule is not satisfied; stop
};

// A single condition such as "[>=]5.7": an operator and a condition value. Values
// and conditions are compared position by position, a position being one
// dot-separated part. A position compares as a number when both parts are all
// decimal digits, and as case-insensitive text otherwise; a rule part "*"
// matches any value part. The operator classes decide what each position and
// each difference in length means.
class CExpressionRuleAbstract : public IRuleMatch {
public:
    // Logs the value and the condition, splits both at "." and compares them.
    bool IsMatch(std::string value) override;
    // Trims the text and keeps what follows its last "]" as the condition value.
    // Everything before that "]" only carries the operator; the value itself is
    // not trimmed again.
    bool ParseExpression(std::string text) override;

    // Compares the value parts with the rule parts, first position first.
    bool ComparePositions(const std::vector<std::wstring>& valueParts,
                          const std::vector<std::wstring>& ruleParts);

    // What a parsed condition holds, for tools that show how a rule text is read
    // (nothing here is used to evaluate). The operator is the one this class
    // recognises (">=", ">", "<=", "<", "!=" or "=="), whatever the condition's
    // text wrote around it; the condition text is the trimmed text that
    // ParseExpression took, and the condition value what followed its last "]".
    // Text and value are empty until ParseExpression succeeds.
    const char* OperatorText() const { return operatorText; }
    const std::string& ConditionText() const { return conditionText; }
    const std::wstring& ConditionValue() const { return conditionValue; }

    // One position whose parts are not both numeric.
    virtual PositionOutcome CompareText(const std::wstring& valuePart, const std::wstring& rulePart) = 0;
    // One position whose parts are both numeric.
    virtual PositionOutcome CompareNumber(int valueNumber, int ruleNumber) = 0;
    // The result when no position decided and the value has more parts.
    virtual bool LongerValueResult() = 0;
    // The result when no position decided and the value has fewer parts.
    virtual bool ShorterValueResult() = 0;
    // The result when no position decided and both have as many parts.
    virtual bool SameValueResult() = 0;

    // A run of decimal digits as a number; digit runs beyond the 32-bit range
    // saturate at 2147483647.
    static int ParsePositionNumber(const std::wstring& digits);
    // Ordinal comparison after folding A-Z to a-z: below, equal or above zero.
    static int CompareIgnoreCase(const std::wstring& left, const std::wstring& right);

protected:
    explicit CExpressionRuleAbstract(const char* operatorText) : operatorText(operatorText) {}
    ~CExpressionRuleAbstract() = default;

    // Replaces the text by what follows its last "]". Fails, with a log line and
    // the text untouched, when there is no "]" or nothing after it.
    static bool ExtractConditionValue(std::string& text);

    std::wstring conditionValue;

private:
    const char* operatorText;   // static text of the operator class
    std::string conditionText;  // set together with conditionValue
};
