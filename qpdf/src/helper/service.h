#ifndef QPDF_HELPER_SERVICE_H
#define QPDF_HELPER_SERVICE_H

namespace qpdf::platform {
class Channel;
}

namespace qpdf::helper {

// Locks the process down, then answers the widget's messages on `channel`
// until it closes; answers the process's exit status.
int serve(platform::Channel &channel);

} // namespace qpdf::helper

#endif
