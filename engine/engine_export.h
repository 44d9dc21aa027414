#pragma once
#include <QtCore/qglobal.h>

// The engine is a shared library used by both the host and the App library.
#define ENGINE_EXPORT Q_DECL_EXPORT
