#include "relay/relay_rules.h"

namespace wedge::relay {

Route ChooseRoute(OutputKind output, bool parentTouchesBytes) {
    if (parentTouchesBytes) return Route::Relay;
    switch (output) {
        case OutputKind::Pipe:
        case OutputKind::File:
        case OutputKind::Device:
            return Route::HandDown;
        case OutputKind::Console:
        case OutputKind::HostPipe:
        case OutputKind::Unknown:
            break;
    }
    // Relayed, a missing output fails at the first write, and the run ends
    // as it does when a reader goes.
    return Route::Relay;
}

}  // namespace wedge::relay
