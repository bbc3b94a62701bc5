#include "sandbox.h"

namespace qpdf::platform {

void prepareForLockdown() {}

// On Windows the widget puts each helper in a job object that ends it with
// the widget's process; the helper itself runs with the user's token.
Lockdown lockDown(const std::vector<NativeHandle> &, const LockdownLimits &)
{
    Lockdown result;
    result.notes = QStringLiteral("Windows: a child process in a job object that ends with the widget; no "
                                  "restricted token, low integrity level or job limits yet");
    return result;
}

} // namespace qpdf::platform
