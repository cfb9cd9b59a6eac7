// Qt runs offscreen in the tests unless the caller chose a platform.
#pragma once
#include <QtGlobal>

struct OffscreenPlatform {
    OffscreenPlatform() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};
