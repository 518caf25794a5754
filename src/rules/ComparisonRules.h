#pragma once

#include "CExpressionRuleAbstract.h"

#include <new>
#include <string>

// How one operator reads a comparison. "Greater" means that the value part is the
// greater one, numerically or as text; equal parts always leave the position
// undecided. The three results apply when no position decided: a value with
// extra parts counts as the greater one, a value that stops early as the smaller.
struct ComparisonOperator {
    const char* text;  // the operator string looked for in a condition
    PositionOutcome whenValueGreater;
    PositionOutcome whenValueLess;
    bool longerValueResult;
    bool shorterValueResult;
    bool sameValueResult;
};

// The parts shared by the six operator classes: each class names its operator in
// a static member kOperator and gets every slot from it.
template <typename Rule>
class ComparisonRule : public CExpressionRuleAbstract {
public:
    void Release() override { delete static_cast<Rule*>(this); }

    // Plain substring search, no parsing: the ">" class also answers true for
    // ">=" and the "<" class for "<="; the asker's order decides.
    bool IsSupport(const std::string& text) override
    {
        return text.find(Rule::kOperator.text) != std::string::npos;
    }

    IRuleMatch* CreateInstance() override
    {
        return new Rule();
    }

    PositionOutcome CompareText(const std::wstring& valuePart, const std::wstring& rulePart) override
    {
        return Outcome(CompareIgnoreCase(valuePart, rulePart));
    }

    PositionOutcome CompareNumber(int valueNumber, int ruleNumber) override
    {
        return Outcome(valueNumber < ruleNumber ? -1 : (valueNumber > ruleNumber ? 1 : 0));
    }

    bool LongerValueResult() override { return Rule::kOperator.longerValueResult; }
    bool ShorterValueResult() override { return Rule::kOperator.shorterValueResult; }
    bool SameValueResult() override { return Rule::kOperator.sameValueResult; }

protected:
    ComparisonRule() : CExpressionRuleAbstract(Rule::kOperator.text) {}
    ~ComparisonRule() = default;

private:
    static PositionOutcome Outcome(int order)
    {
        if (order == 0) {
            return PositionOutcome::Undecided;
        }
        return order > 0 ? Rule::kOperator.whenValueGreater : Rule::kOperator.whenValueLess;
    }
};

class GreaterAndEqualExpressionRule final : public ComparisonRule<GreaterAndEqualExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        ">=", PositionOutcome::DecidedTrue, PositionOutcome::DecidedFalse, true, false, true};

private:
    friend class ComparisonRule<GreaterAndEqualExpressionRule>;
    ~GreaterAndEqualExpressionRule() = default;
};

class GreaterExpressionRule final : public ComparisonRule<GreaterExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        ">", PositionOutcome::DecidedTrue, PositionOutcome::DecidedFalse, true, false, false};

private:
    friend class ComparisonRule<GreaterExpressionRule>;
    ~GreaterExpressionRule() = default;
};

class LessAndEqualExpressionRule final : public ComparisonRule<LessAndEqualExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        "<=", PositionOutcome::DecidedFalse, PositionOutcome::DecidedTrue, false, true, true};

private:
    friend class ComparisonRule<LessAndEqualExpressionRule>;
    ~LessAndEqualExpressionRule() = default;
};

class LessExpressionRule final : public ComparisonRule<LessExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        "<", PositionOutcome::DecidedFalse, PositionOutcome::DecidedTrue, false, true, false};

private:
    friend class ComparisonRule<LessExpressionRule>;
    ~LessExpressionRule() = default;
};

class NotExpressionRule final : public ComparisonRule<NotExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        "!=", PositionOutcome::DecidedTrue, PositionOutcome::DecidedTrue, true, true, false};

private:
    friend class ComparisonRule<NotExpressionRule>;
    ~NotExpressionRule() = default;
};

class EqualExpressionRule final : public ComparisonRule<EqualExpressionRule> {
public:
    static constexpr ComparisonOperator kOperator{
        "==", PositionOutcome::DecidedFalse, PositionOutcome::DecidedFalse, false, false, true};

private:
    friend class ComparisonRule<EqualExpressionRule>;
    ~EqualExpressionRule() = default;
};
