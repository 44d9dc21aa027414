#pragma once
// The "lines" tab of the main frame lives in ui/pages/nodes/.
#include "ui/pages/nodes/nodes_page.h"
