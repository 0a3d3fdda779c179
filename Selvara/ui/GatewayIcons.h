#pragma once

#include <QIcon>

/// The gateway's own icons, painted in code: the camera and stream images of
/// the camera tree and the window's icon. Call after the application object
/// exists, on its thread.
class GatewayIcons {
public:
    /// A camera of the tree (a body with a lens).
    static QIcon camera();
    /// A stream address of the tree (a play sign).
    static QIcon stream();
    /// The window's big and small icon (a camera on a network tile).
    static QIcon application();
};
