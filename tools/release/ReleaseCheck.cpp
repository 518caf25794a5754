// tarn-release-check: the plug-in's own readers applied to the files of a release,
// run under wine by the release script. Not shipped.
//
//   tarn-release-check signer FILE   prints the signer name that the plug-in reads
//                                    from FILE's Authenticode signature (exit 1 if none)
//   tarn-release-check module FILE   exit 0 when the plug-in's module signature
//                                    check accepts FILE, 1 when it refuses it
#include <windows.h>

#include "signature/FileSigner.h"
#include "signature/ModuleVerify.h"

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: tarn-release-check signer|module FILE\n", stderr);
        return 2;
    }
    const std::wstring command = argv[1];
    const std::wstring path = argv[2];
    try {
        if (command == L"signer") {
            const std::string name = Utf8(GetFileSignerName(path));
            if (name.empty()) {
                std::fprintf(stderr, "no signer name found in %s\n", Utf8(path).c_str());
                return 1;
            }
            std::printf("%s\n", name.c_str());
            return 0;
        }
        if (command == L"module") {
            const bool accepted = VerifyModuleFile(path.c_str());
            std::printf("%s %s\n", Utf8(path).c_str(), accepted ? "accepted" : "refused");
            return accepted ? 0 : 1;
        }
    } catch (...) {  // the tool's entry point: nothing thrown leaves it
        std::fputs("tarn-release-check: unexpected failure\n", stderr);
        return 1;
    }
    std::fputs("usage: tarn-release-check signer|module FILE\n", stderr);
    return 2;
}
