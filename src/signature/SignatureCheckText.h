#pragma once

// What the result code of the system's Authenticode check means, in a few words
// of English, for the integrators' tools: "verified", "changed after signing",
// "untrusted root". Codes without a text of their own read "check failed"; the
// tools print the code beside the text, so nothing is lost.
#include <string>

std::string SignatureCheckText(long result);

// The result code as the tools print it: "0x80096010".
std::string SignatureCheckCode(long result);
