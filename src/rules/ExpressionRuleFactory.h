#pragma once

#include "IRuleMatch.h"

class OrExpressionRule;

#include <string>

// Makes rule trees from version rule texts such as "[>=]5.0&&[<]8||[==]9.1".
// Stateless; the process's one instance comes from GetExpressionRuleFactory, and
// tests may make their own.
class ExpressionRuleFactory {
public:
    // A new rule tree for the text, owned by the caller and destroyed with
    // Release; null when the text does not parse (after the parse's own log
    // lines). A rule that parsed only in part would admit some versions by
    // accident, so none is handed out. A text without alternatives (empty, blanks
    // or separators only) parses and refuses every value. Running out of memory
    // is not a rule that fails to parse: it reaches the caller as thrown, with
    // every object made so far released.
    IRuleMatch* CreateRule(const std::string& ruleText);

    // The same rule with its own type, for tools that walk the parsed tree
    // (alternatives, conditions, operators and values) to show how a text is read.
    OrExpressionRule* CreateRuleTree(const std::string& ruleText);
};

// The process's factory, made on first use and kept until the process ends;
// throws (out of memory) when it cannot be made.
ExpressionRuleFactory* GetExpressionRuleFactory();
