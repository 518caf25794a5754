// tarn-rules: the tool for the people who write and ship the rules file.
#include "ToolCommands.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include "common/TextConvert.h"

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(ToNarrowString(argv[i], CP_UTF8));
    }
    return RunTool(arguments);
}
#else
int main(int argc, char** argv)
{
    return RunTool(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
