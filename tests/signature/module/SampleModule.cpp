// A tiny module for the verifier's Windows tests: signed and altered at build time,
// then checked and loaded.
extern "C" __declspec(dllexport) int SampleModuleAnswer()
{
    return 42;
}
