// Version rule texts and values, as they come from the rules file: the input's
// first line is the rule text, every further line a version value it is matched
// with. The parse and every match must end with a result and a log line, never a
// fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/LogMemorySink.h"
#include "rules/ExpressionRuleFactory.h"
#include "rules/IRuleMatch.h"

namespace {

constexpr size_t kMaxValues = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t lineEnd = input.find('\n');
    const std::string ruleText = input.substr(0, lineEnd);

    ExpressionRuleFactory factory;
    OwnedRule rule(factory.CreateRule(ruleText));
    if (rule) {
        size_t values = 0;
        while (lineEnd != std::string::npos && values < kMaxValues) {
            const size_t start = lineEnd + 1;
            lineEnd = input.find('\n', start);
            rule->IsMatch(input.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start));
            ++values;
        }
        if (values == 0) {
            rule->IsMatch("1.0");
        }
    }
    LogMemorySink::Clear();  // the sink keeps every line; one input's lines are enough
    return 0;
}
