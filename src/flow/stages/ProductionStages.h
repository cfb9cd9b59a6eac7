// Binds the stage member functions this library defines into the production stage set.
#pragma once

#include "flow/engine/FlowStages.h"

// Binds every built stage into the set. The station calls it once with FlowStageSet::Production()
// at start-up, before any run; a stage not listed here stops every flow that reaches it ("EF0").
void BindProductionStages(FlowStageSet& set);
