#pragma once
// The task screen's words in one include: tool steps, the status tray, the agent cards and the
// neighbouring panels' small wordings.
#include "taskscreen/wording/CardWords.h"
#include "taskscreen/wording/PanelWords.h"
#include "taskscreen/wording/PlainText.h"
#include "taskscreen/wording/ToolStepWording.h"
#include "taskscreen/wording/TrayWords.h"
