#pragma once

// Reading a process token, for the side that makes a helper and the helper
// that checks what it was made with.

#include <windows.h>

#include <vector>

namespace qpdf::platform {

// One class of information about `token`, as the system gives it; empty
// when it cannot be read.
inline std::vector<char> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind)
{
    DWORD bytes = 0;
    GetTokenInformation(token, kind, nullptr, 0, &bytes);
    std::vector<char> data(bytes);
    if (!bytes || !GetTokenInformation(token, kind, data.data(), bytes, &bytes))
        data.clear();
    return data;
}

} // namespace qpdf::platform
