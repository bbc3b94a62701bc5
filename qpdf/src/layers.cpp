// Linked from the widgets and the widget's side of the helper boundary
// alone, without the engine: that it links is the check that none of them
// calls into the engine (an engine function named anywhere there is an
// undefined reference here). The engine in this process, the one way in for
// the widget's side, is left out too. Never run.

#include "session/backend.h"

namespace qpdf::session {

std::unique_ptr<Backend> makeLocalBackend() { return nullptr; }

} // namespace qpdf::session

int main() { return 0; }
