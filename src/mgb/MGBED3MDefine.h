// `MGBED3MDefine`: one of the TLC MGB builders (see MGBTLCDefine.h).
#pragma once
#include "MGBTLCDefine.h"
