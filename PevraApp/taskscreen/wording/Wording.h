#pragma once
// The task screen's words in one include: tool steps, the status tray, the agent cards and the
// neighbouring panels' small wordings.
#include "CardWords.h"
#include "PanelWords.h"
#include "PlainText.h"
#include "ToolStepWording.h"
#include "TrayWords.h"
