#include "commandline.h"

#include <algorithm>
#include <cstring>

namespace qpdf {
namespace {

// The toolkit's options that take the next argument as their value, from
// the application objects and the X11 platform; each also as "--name".
const char *const kWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                  "qwindowicon", "qwindowtitle", "geometry", "title", "icon", "display", "name",
                                  "session", "style", "stylesheet"};
// ... and those that stand alone, or carry their value after '='.
const char *const kAlone[] = {"reverse", "widgetcount", "testability", "sync", "nograb", "dograb"};
const char *const kWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

bool startsWith(const QByteArray &text, const char *prefix)
{
    return std::strncmp(text.constData(), prefix, std::strlen(prefix)) == 0;
}

} // namespace

int argumentAfterToolkitOptions(const QList<QByteArray> &raw, int index)
{
    if (index < 0)
        return -1;
    int left = 0;
    for (int i = 0; i < raw.size(); ++i) {
        QByteArray option = raw.at(i);
        bool taken = false;
        if (i > 0 && option.startsWith('-')) {
            option = option.mid(option.startsWith("--") ? 2 : 1);
            for (const char *name : kWithValue) {
                if (option == name) {
                    i = std::min(i + 1, int(raw.size()) - 1); // its value, if any
                    taken = true;
                    break;
                }
            }
            for (const char *name : kAlone)
                taken = taken || option == name;
            for (const char *prefix : kWithEquals)
                taken = taken || startsWith(option, prefix);
        }
        if (taken)
            continue;
        if (left == index)
            return i;
        ++left;
    }
    return -1;
}

} // namespace qpdf
